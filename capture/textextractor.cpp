/*
 * Reads the word under a screen point from another application by trying four text channels in a
 * fixed order through a TextSource, and returns the first result that passes validWord.
 * SystemTextSource forwards each query to platform/ functions, converting between Qt and platform
 * points and rectangles, and gives the accessibility reads a timeout. extractAt sets thread-local
 * request state before the channels run, and a scoped guard clears it on every return. Inside that
 * window elementAt reads the accessibility element once and hands the same copy to the UIA and
 * IAccessible channels. A timed-out read sets t_peerTimedOut, so the IAccessible and UiaDoc
 * channels then return empty without asking the application again.
 */
#include "capture/textextractor.h"

#include "capture/rules/wordrules.h"
#include "core/takewordlog.h"
#include "platform/pointer.h"

#include <QDebug>

namespace {

// Cap on the characters taken from a window's own text or its parent's text, applied before
// trimming and validation.
constexpr int kWindowTextMax = 4095;

// The timeout applies only to elementAt and documentWordAt; the window queries are passed through
// without one.
class SystemTextSource final : public TextSource {
public:
    explicit SystemTextSource(int timeoutMs)
        : m_timeoutMs(timeoutMs)
    {
    }

    platform::AccessibleElement elementAt(const QPoint& pos) override
    {
        return platform::accessibleAt({pos.x(), pos.y()}, m_timeoutMs);
    }
    platform::AccessibleWord documentWordAt(platform::WindowId window, const QPoint& pos) override
    {
        return platform::documentWordAt(window, {pos.x(), pos.y()}, m_timeoutMs);
    }
    platform::WindowId windowAt(const QPoint& pos) override { return platform::windowAtPoint({pos.x(), pos.y()}); }
    platform::WindowId foregroundWindow() override { return platform::foregroundWindow(); }
    platform::WindowId parentWindow(platform::WindowId window) override { return platform::parentWindow(window); }
    bool windowVisible(platform::WindowId window) override { return platform::windowVisible(window); }
    // On failure `out` is left untouched and false is returned, so callers must test the result
    // before using the rectangle.
    bool windowRect(platform::WindowId window, QRect* out) override
    {
        platform::Rect r;
        if (!platform::windowRect(window, &r))
            return false;
        *out = QRect(r.x, r.y, r.width, r.height);
        return true;
    }
    QString windowText(platform::WindowId window) override
    {
        return QString::fromStdString(platform::windowText(window));
    }
    QString windowClassName(platform::WindowId window) override
    {
        return QString::fromStdString(platform::windowClassName(window));
    }

private:
    int m_timeoutMs;
};

// Kinds whose text is window chrome rather than content; uiaChannel returns empty for an element
// of any of these kinds.
bool filteredKind(platform::AccessibleKind kind)
{
    using K = platform::AccessibleKind;
    switch (kind) {
    case K::TabItem:
    case K::Edit:
    case K::ToolBar:
    case K::ScrollBar:
    case K::TitleBar:
    case K::MenuBar:
    case K::Menu:
    case K::Button:
        return true;
    default:
        return false;
    }
}

// The explicit size converts the whole std::string, including any embedded zero bytes, instead of
// stopping at the first one.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// Thread-local, so extractAt calls on different threads never see each other's element or timeout
// flag.
thread_local bool TextExtractor::t_peerTimedOut = false;
thread_local bool TextExtractor::t_inRequest = false;
thread_local bool TextExtractor::t_elementRead = false;
thread_local platform::AccessibleElement TextExtractor::t_element;

std::shared_ptr<TextSource> TextSource::system(int timeoutMs)
{
    return std::make_shared<SystemTextSource>(timeoutMs);
}

TextExtractor::TextExtractor(std::shared_ptr<TextSource> source)
    : m_source(std::move(source))
{
}

bool TextExtractor::validWord(const QString& text)
{
    return ::validWord(text);
}

QString TextExtractor::extractAt(const QPoint& pos)
{
    TakewordLog::write(QStringLiteral("extractAt:enter"), QStringLiteral("pos=(%1,%2)").arg(pos.x()).arg(pos.y()));
    // The timeout flag is reset for each request, so a hang seen on the previous call does not
    // skip channels now.
    t_peerTimedOut = false;
    t_inRequest = true;
    t_elementRead = false;
    // The destructor runs on every return path, so a later elementAt outside a request reads
    // afresh and the next request does not reuse this element.
    struct RequestEnd {
        ~RequestEnd()
        {
            t_inRequest = false;
            t_elementRead = false;
        }
    } requestEnd;
    struct Channel {
        const char* name;
        QString (TextExtractor::*run)(const QPoint&);
    };
    // The first entry whose text is non-empty and valid wins; for example, if UIA yields "" and
    // Win32 yields "hello", "hello" is returned and the last two channels never run.
    static const Channel channels[] = {
        {"UIA", &TextExtractor::uiaChannel},
        {"Win32", &TextExtractor::win32Channel},
        {"IAccessible", &TextExtractor::iaccessibleChannel},
        {"UiaDoc", &TextExtractor::uiaDocChannel},
    };
    for (const Channel& channel : channels) {
        const QString text = (this->*channel.run)(pos);
        const bool valid = validWord(text);
        const QString name = QLatin1String(channel.name);
        if (!text.isEmpty() && valid) {
            TakewordLog::write(QStringLiteral("extractAt:%1-OK").arg(name), text);
            return text;
        }
        TakewordLog::write(QStringLiteral("extractAt:%1-miss").arg(name),
                           QStringLiteral("raw='%1' validWord=%2").arg(text).arg(valid ? 1 : 0));
    }
    TakewordLog::write(QStringLiteral("extractAt:all-miss"),
                       QStringLiteral("four channels returned nothing usable"));
    return {};
}

// Boxes with zero or negative width or height are skipped, and the 2-pixel margin is inclusive on
// every side: a box at x=100 with width 50 accepts x from 98 through 152.
bool TextExtractor::pointInWordBoxes(const std::vector<platform::Rect>& boxes, const QPoint& pos)
{
    const double x = pos.x();
    const double y = pos.y();
    for (const platform::Rect& r : boxes) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        const double left = r.x, top = r.y;
        if (left - 2 <= x && x <= left + r.width + 2 && top - 2 <= y && y <= top + r.height + 2)
            return true;
    }
    return false;
}

// Outside a request every call reads the source; inside one, only the first call reads it and
// later calls get the cached copy.
platform::AccessibleElement TextExtractor::elementAt(const QPoint& pos)
{
    if (!t_inRequest)
        return m_source->elementAt(pos);
    if (!t_elementRead) {
        t_element = m_source->elementAt(pos);
        t_elementRead = true;
    }
    return t_element;
}

QString TextExtractor::uiaChannel(const QPoint& pos)
{
    const platform::AccessibleElement e = elementAt(pos);
    // An unavailable bus returns empty without touching the timeout flag, so the IAccessible
    // channel still runs.
    if (e.status == platform::kA11yUnavailable)
        return {};
    if (e.status != 0) {
        // Only a timed-out status sets the flag; any other failure clears it.
        t_peerTimedOut = e.status == platform::kA11yTimedOut;
        qDebug().nospace() << "TextExtractor: UIA ElementFromPoint failed, hr=" << e.status;
        TakewordLog::write(QStringLiteral("UIA:ElementFromPoint-fail"), QStringLiteral("hr=%1").arg(e.status));
        return {};
    }
    TakewordLog::write(QStringLiteral("UIA:ElementFromPoint-ok"), QStringLiteral("got element"));
    if (e.offscreen)
        return {};
    // Elements under 4 pixels in either dimension are rejected.
    if (e.bounds.width < 4 || e.bounds.height < 4)
        return {};
    if (filteredKind(e.kind)) {
        TakewordLog::write(QStringLiteral("UIA:ControlType-filtered"),
                           QStringLiteral("ctrlType=%1").arg(e.nativeRole));
        return {};
    }

    QString text;
    // A geometry hit keeps the range as read (it is trimmed on return); on a miss the trimmed
    // range is used only if it is one valid word by itself.
    if (e.hasText && e.wordRead) {
        const QString range = fromUtf8(e.wordText);
        if (pointInWordBoxes(e.wordRects, pos)) {
            text = range;
            TakewordLog::write(QStringLiteral("UIA:wordRange-hit"), QStringLiteral("rangeText='%1'").arg(text));
        } else {
            const QString trimmed = range.trimmed();
            if (validWord(trimmed)) {
                text = trimmed;
                TakewordLog::write(QStringLiteral("UIA:wordRange-fallback-hit"),
                                   QStringLiteral("rangeText='%1'").arg(text));
            } else {
                TakewordLog::write(QStringLiteral("UIA:wordRange-miss"),
                                   QStringLiteral("geometry-miss but fallback text invalid (not a single word)"));
            }
        }
    }

    // An empty result, or one longer than kLongTextLimit (200), is replaced by the element's value
    // when that value is non-empty, not flagged too long and under 200 characters. A 250-character
    // range is replaced by a 12-character value, but it stays if the value is also too long.
    if ((text.isEmpty() || text.size() > kLongTextLimit) && (e.contentElement || e.controlElement)) {
        const QString value = fromUtf8(e.value);
        if (!value.isEmpty() && !e.valueTooLong && value.size() < kLongTextLimit)
            text = value;
    }
    // The element's name is used only for content elements, and only if it is a valid word.
    if (text.isEmpty() && e.contentElement) {
        const QString name = fromUtf8(e.name);
        if (validWord(name))
            text = name;
    }
    return text.trimmed();
}

// A failed rectangle read does not reject the window; only a rectangle that was read and is under
// 4 pixels does.
QString TextExtractor::win32Channel(const QPoint& pos)
{
    const platform::WindowId window = m_source->windowAt(pos);
    if (!window || !m_source->windowVisible(window))
        return {};
    QRect rect;
    if (m_source->windowRect(window, &rect) && (rect.width() < 4 || rect.height() < 4))
        return {};
    const QString own = m_source->windowText(window).left(kWindowTextMax);
    // When the window has its own text, that text alone decides the result, and the parent is not
    // consulted even if the text is invalid.
    if (!own.isEmpty()) {
        const QString trimmed = own.trimmed();
        return validWord(trimmed) ? trimmed : QString();
    }
    const platform::WindowId parent = m_source->parentWindow(window);
    if (!parent || !m_source->windowVisible(parent))
        return {};
    // The parent is read only if its class name (first 63 characters, lowercased) contains "edit"
    // or "rich".
    const QString cls = m_source->windowClassName(parent).left(63).toLower();
    if (!cls.contains(QLatin1String("edit")) && !cls.contains(QLatin1String("rich")))
        return {};
    const QString trimmed = m_source->windowText(parent).left(kWindowTextMax).trimmed();
    return !trimmed.isEmpty() && validWord(trimmed) ? trimmed : QString();
}

// Reuses the element cached by uiaChannel; the name is preferred and the value is used only when
// the name is empty. The result is validated by extractAt.
QString TextExtractor::iaccessibleChannel(const QPoint& pos)
{
    if (t_peerTimedOut)
        return {};
    const platform::AccessibleElement e = elementAt(pos);
    if (e.status != 0) {
        t_peerTimedOut = e.status == platform::kA11yTimedOut;
        return {};
    }
    if (e.invisible)
        return {};
    QString text = fromUtf8(e.name);
    if (text.isEmpty())
        text = fromUtf8(e.value);
    return text.trimmed();
}

QString TextExtractor::uiaDocChannel(const QPoint& pos)
{
    if (t_peerTimedOut)
        return {};
    platform::WindowId window = m_source->windowAt(pos);
    // With no window at the point, the foreground window is used only if its rectangle contains
    // the point.
    if (!window) {
        const platform::WindowId fg = m_source->foregroundWindow();
        QRect rect;
        if (!fg || !m_source->windowRect(fg, &rect) || !rect.contains(pos))
            return {};
        window = fg;
    }
    const platform::AccessibleWord word = m_source->documentWordAt(window, pos);
    if (!word.found)
        return {};
    const QString text = fromUtf8(word.text).trimmed();
    TakewordLog::write(QStringLiteral("UiaDoc:word-hit"), text);
    return text;
}
