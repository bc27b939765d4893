/*
 * Table-driven checks of the free word-rule functions: acronym and all-caps detection, blocked
 * class names and the valid-word test, the OCR English check with a length limit from the caller,
 * and the test for browser executable paths. Each slot pairs with a _data table of inputs and
 * expected booleans, fetches the row and compares every function's result through QTEST against
 * the column of that name. QTEST_APPLESS_MAIN creates no QCoreApplication, so these functions are
 * exercised without any application object or event loop.
 */
#include "capture/rules/wordrules.h"

#include <QtTest>

class TstWordRules : public QObject {
    Q_OBJECT
private slots:
    // Acronym is the wider test. "Nasa", "Saas", "WiFi" and mixes of letters and digits such as
    // "mp3" and "g20" count as acronyms without being all caps. Dotted "U.S.A" is both, while
    // "e.g." is neither. Digits alone and the empty string are neither, and "ΑΒΓ" checks capitals
    // outside ASCII.
    void acronyms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allCaps");
        QTest::addColumn<bool>("acronym");
        QTest::newRow("USA") << "USA" << true << true;
        QTest::newRow("Nasa via list") << "Nasa" << false << true;
        QTest::newRow("Paris") << "Paris" << false << false;
        QTest::newRow("U.S.A") << "U.S.A" << true << true;
        QTest::newRow("e.g.") << "e.g." << false << false;
        QTest::newRow("digits only") << "2024" << false << false;
        QTest::newRow("WiFi with digits kept") << "WiFi" << false << true;
        QTest::newRow("mp3") << "mp3" << false << true;
        QTest::newRow("g20") << "g20" << false << true;
        QTest::newRow("Saas") << "Saas" << false << true;
        QTest::newRow("Greek caps") << QString::fromUtf8("ΑΒΓ") << true << true;
        QTest::newRow("empty") << "" << false << false;
    }
    // Both predicates are checked on the same row, so a row pins down how the two agree or differ
    // for one text.
    void acronyms()
    {
        QFETCH(QString, text);
        QTEST(isAllCaps(text), "allCaps");
        QTEST(isAcronym(text), "acronym");
    }

    // "ListView" is blocked in any case and so is not a valid word, but one extra letter
    // ("ListViews") escapes the block. "Scintilla" is rejected only with its capital, so that
    // match is case-sensitive, unlike the class-name block. Valid words need at least two letters,
    // may hold a hyphen, and fail on an apostrophe, blank, leading space or accent.
    void classNamesAndValidWord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ListView") << "ListView" << true << false;
        QTest::newRow("LISTVIEW") << "LISTVIEW" << true << false;
        QTest::newRow("ListViews") << "ListViews" << false << true;
        QTest::newRow("framework name") << "Scintilla" << false << false;
        QTest::newRow("framework name other case") << "scintilla" << false << true;
        QTest::newRow("hyphenated") << "well-known" << false << true;
        QTest::newRow("one letter") << "a" << false << false;
        QTest::newRow("two letters") << "an" << false << true;
        QTest::newRow("apostrophe") << "it's" << false << false;
        QTest::newRow("blank inside") << "two words" << false << false;
        QTest::newRow("untrimmed") << " word" << false << false;
        QTest::newRow("accented") << QString::fromUtf8("naïve") << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void classNamesAndValidWord()
    {
        QFETCH(QString, text);
        QTEST(blockedClassName(text), "blocked");
        QTEST(validWord(text), "valid");
    }

    // The OCR check is looser than the valid-word test: it takes digits, hyphens, apostrophes,
    // slashes and dots. It still rejects accents, blanks or tabs, commas, a single character and
    // text without a letter. The limit is inclusive: 31 letters pass with 35 but fail with 30, and
    // 30 pass with 30.
    void ocrEnglish_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("expected");
        QTest::newRow("x2") << "x2" << 35 << true;
        QTest::newRow("e-mail") << "e-mail" << 35 << true;
        QTest::newRow("it's") << "it's" << 35 << true;
        QTest::newRow("path-like") << "a/b.c" << 35 << true;
        QTest::newRow("naive accented") << QString::fromUtf8("naïve") << 35 << false;
        QTest::newRow("two words") << "two words" << 35 << false;
        QTest::newRow("tab") << "a\tb" << 35 << false;
        QTest::newRow("no letter") << "--" << 35 << false;
        QTest::newRow("one char") << "a" << 35 << false;
        QTest::newRow("comma") << "a,b" << 35 << false;
        const QString w31(31, QLatin1Char('w'));
        QTest::newRow("31 main route") << w31 << 35 << true;
        QTest::newRow("31 alternate route") << w31 << 30 << false;
        QTest::newRow("30 alternate route") << QString(30, QLatin1Char('w')) << 30 << true;
    }
    void ocrEnglish()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QTEST(isOcrEnglish(text, maxLength), "expected");
    }

    // Windows paths match without regard to case ("CHROME.EXE") and even through a folder name
    // ("chrome.exe.d"). On the Linux rows a folder named like a browser is not enough when the
    // file itself is "notes", and an empty path is no browser.
    void browserImagePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("browser");
        QTest::newRow("edge") << R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)" << true;
        QTest::newRow("upper case") << R"(C:\APPS\CHROME.EXE)" << true;
        QTest::newRow("chrome.exe in a folder name") << R"(C:\tools\chrome.exe.d\app.exe)" << true;
        QTest::newRow("notepad") << R"(C:\Windows\notepad.exe)" << false;
        QTest::newRow("linux chromium") << "/usr/lib/chromium/chromium" << true;
        QTest::newRow("linux firefox-esr") << "/usr/lib/firefox-esr/firefox-esr" << true;
        QTest::newRow("linux chrome") << "/opt/google/chrome/chrome" << true;
        QTest::newRow("linux yad") << "/usr/bin/yad" << false;
        QTest::newRow("linux folder named like a browser") << "/home/u/firefox/notes" << false;
        QTest::newRow("empty") << "" << false;
    }
    void browserImagePaths()
    {
        QFETCH(QString, path);
        QTEST(isBrowserImagePath(path), "browser");
    }
};

QTEST_APPLESS_MAIN(TstWordRules)
#include "tst_wordrules.moc"
