/*
 * Pure text and name tests that the capture routes use to decide whether text read from another
 * application is a word to look up. Fixed lists of acronyms, window class names and browser
 * executables live in function-local statics, so each list is built once on first use and then
 * shared. The public tests compare against these lists after case folding, except
 * frameworkClassName, which compares exactly.
 */
#include "capture/rules/wordrules.h"

#include "platform/windows.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

const QSet<QString>& acronymSet()
{
    static const QSet<QString> set = [] {
        const QStringList list {
            "RIP",  "ETF", "GDP", "CEO",  "CFO",  "CTO",  "COO",   "CIO",  "USA",  "UK",   "EU",    "UN",   "UAE",
            "PRC",  "CHN", "AI",  "API",  "HTML", "HTTP", "HTTPS", "URL",  "URI",  "CSS",  "JSON",  "XML",  "SQL",
            "XLS",  "CSV", "PDF", "PPT",  "DOC",  "ZIP",  "RAR",   "GIF",  "PNG",  "JPG",  "MP3",   "MP4",  "USB",
            "WiFi", "GPS", "VPN", "LAN",  "WAN",  "MAC",  "IP",    "TCP",  "UDP",  "DNS",  "SSH",   "FTP",  "SMTP",
            "OK",   "VIP", "ID",  "IQ",   "EQ",   "DJ",   "MC",    "TV",   "PC",   "APP",  "CPU",   "GPU",  "RAM",
            "ROM",  "SSD", "HDD", "WTO",  "NATO", "NASA", "FBI",   "CIA",  "BBC",  "CNN",  "NBA",   "FIFA", "UFO",
            "ICU",  "EMS", "IOU", "RSVP", "ASAP", "FAQ",  "DIY",   "ETA",  "ETC",  "B2B",  "B2C",   "C2C",  "O2O",
            "PV",   "UV",  "KPI", "ROI",  "CRM",  "ERP",  "SaaS",  "PaaS", "IaaS", "ICT",  "MIT",   "PHD",  "MD",
            "MBA",  "MA",  "BA",  "BS",   "MS",   "BSC",  "MSC",   "OECD", "OPEC", "APEC", "BRICS", "G7",   "G20",
            "G8",   "WHO", "IMF", "RMB",  "USD",  "EUR",  "GBP",   "JPY",  "CNY",  "STD"};
        // Keys are compared upper-cased with digits kept, so that entries such
        // as "MP3", "WiFi" and "G20" can match at all.
        QSet<QString> keys;
        for (const QString& a : list)
            keys.insert(a.toUpper());
        return keys;
    }();
    return set;
}

const QSet<QString>& blockedClassNames()
{
    static const QSet<QString> set {"folderview",
                                    "desktopwindowxamlsource",
                                    "mmuirendersubwindowhw",
                                    "mmuirendersubwindow",
                                    "flutterview",
                                    "etfmleditbar",
                                    "syslistview32",
                                    "listview",
                                    "treeview",
                                    "headerctrl",
                                    "rebar",
                                    "tabcontrol",
                                    "scrollbar",
                                    "weixin",
                                    "workbuddy",
                                    "pdfview",
                                    "autoshop"};
    return set;
}

const QSet<QString>& frameworkClassNames()
{
    static const QSet<QString> set {"DocView",   "DocEdit",  "RichEdit", "EditCtrl",
                                    "Scintilla", "AfxFrame", "AfxWnd",   "MSO_UNIT"};
    return set;
}

const QStringList& browserImageNames()
{
    static const QStringList names {"msedge.exe", "chrome.exe", "firefox.exe", "brave.exe", "edge.exe"};
    return names;
}

// Linux executables have no extension and often a suffix ("firefox-esr"),
// so they are matched on the start of the file name.
const QStringList& browserExecutableNames()
{
    static const QStringList names {"chrome", "chromium", "firefox", "msedge", "brave"};
    return names;
}

} // namespace

bool isAllCaps(const QString& text)
{
    bool sawLetter = false;
    for (const QChar c : text) {
        if (!c.isLetter())
            continue;
        if (!c.isUpper())
            return false;
        sawLetter = true;
    }
    // Text with no letters, such as "123", is not all caps.
    return sawLetter;
}

bool isAcronym(const QString& trimmed)
{
    if (isAllCaps(trimmed))
        return true;
    // Acronym keys keep only upper-case letters and digits, so "Wi-Fi" and "wifi" both become WIFI
    // and match the WiFi entry; mixed-case text such as "Ok" becomes OK.
    static const QRegularExpression notKeyChar(QStringLiteral("[^A-Z0-9]"));
    QString key = trimmed.toUpper();
    key.remove(notKeyChar);
    return acronymSet().contains(key);
}

bool blockedClassName(const QString& text)
{
    // The name is compared lower-cased, so any casing of a listed class name is blocked.
    return blockedClassNames().contains(text.toLower());
}

bool frameworkClassName(const QString& text)
{
    return frameworkClassNames().contains(text);
}

bool isBrowserImagePath(const QString& imagePath)
{
    // A listed executable name anywhere in the lower-cased path counts; after that, the part after
    // the last slash is checked for a listed prefix.
    const QString lower = imagePath.toLower();
    for (const QString& name : browserImageNames()) {
        if (lower.contains(name))
            return true;
    }
    const QString fileName = lower.section(QLatin1Char('/'), -1);
    for (const QString& name : browserExecutableNames()) {
        if (fileName.startsWith(name))
            return true;
    }
    return false;
}

bool isBrowserForeground()
{
    const std::string path = platform::foregroundProcessImagePath();
    // An empty path, as when the foreground process is unknown, is never a browser.
    return !path.empty() && isBrowserImagePath(QString::fromStdString(path));
}

bool isOcrEnglish(const QString& text, int maxLength)
{
    // Length is checked first: with kMinWordLength at 2, "a" and anything longer than maxLength
    // fail before the scan.
    if (text.size() < capture::kMinWordLength || text.size() > maxLength)
        return false;
    bool sawLetter = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Any whitespace or non-ASCII code unit rejects the text, so two words or an accented word
        // never pass.
        if (u == ' ' || u == '\t' || u == '\n' || u >= 128)
            return false;
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            sawLetter = true;
        else if (!((u >= '0' && u <= '9') || u == '\'' || u == '-' || u == '.' || u == '/'))
            return false;
    }
    // Digits and the characters ' - . / are allowed but not enough on their own: "don't" and
    // "e.g." pass, while "3.14" has no letter and fails.
    return sawLetter;
}

bool matchesWordPattern(const QString& text)
{
    // The pattern is anchored, so the whole text must be ASCII letters or hyphens; an empty string
    // never matches.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z\\-]+$"));
    return pattern.match(text).hasMatch();
}

bool validWord(const QString& text)
{
    // Both class-name lists are checked before the pattern: "treeview" fits the word pattern but
    // is rejected as a blocked class name, and "x" passes every list but is too short.
    return !text.isEmpty() && !frameworkClassName(text) && !blockedClassName(text) && matchesWordPattern(text)
        && text.size() >= capture::kMinWordLength;
}
