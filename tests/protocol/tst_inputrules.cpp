/*
 * Tests the shared input rules for e-mail addresses and passwords with data-driven rows. Each
 * e-mail row is first normalised and then validated, so trimming and lower-casing are part of
 * every check. The password rows go straight to isCompletePassword.
 */
#include "protocol/inputrules.h"

#include <QtTest>

// One table for both sides: the dialogs refuse exactly what the server would.
class TstInputRules : public QObject {
    Q_OBJECT
private slots:
    void email_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("only blanks") << "   " << false;
        // A blank inside, a second at sign, an empty local part, a missing at sign and a domain
        // without an inner dot are each refused.
        QTest::newRow("blank inside") << "a b@example.com" << false;
        QTest::newRow("two at signs") << "a@b@example.com" << false;
        QTest::newRow("starts with at") << "@example.com" << false;
        QTest::newRow("no at") << "example.com" << false;
        QTest::newRow("domain without dot") << "a@example" << false;
        QTest::newRow("domain ends with dot") << "a@example." << false;
        QTest::newRow("domain starts with dot") << "a@.com" << false;
        // Surrounding blanks and upper case pass only because normalizedEmail trims and
        // lower-cases before the check.
        QTest::newRow("mixed case, surrounding blanks") << "  Learner@Example.COM " << true;
        QTest::newRow("subdomain") << "a@mail.example.cn" << true;
        QTest::newRow("plus and dots") << "first.last+tag@example.io" << true;
        // Quotes, braces and a colon, non-ASCII letters, the full-width at sign, and newline or
        // tab are all refused, so only a narrow ASCII set gets through.
        QTest::newRow("json-looking") << "\"a\":1}@x.io" << false;
        QTest::newRow("unicode local part") << QString::fromUtf8("学习者@example.com") << false;
        QTest::newRow("full-width at sign") << QString::fromUtf8("a＠example.com") << false;
        QTest::newRow("newline inside") << "a\n@example.com" << false;
        QTest::newRow("tab inside") << "a\t@example.com" << false;
        // Characters that separate addresses or header parts, such as <, ; and ",", are refused
        // even inside the local part.
        QTest::newRow("mail header breaker <") << "a<b@example.com" << false;
        QTest::newRow("mail header breaker ;") << "a;b@example.com" << false;
        QTest::newRow("mail header breaker ,") << "a,b@example.com" << false;
        // The limit is 254 characters: 249 a's plus "@x.io" (5) make 254 and pass, and one more a
        // makes 255 and fails; the 10000-character row shows a very long input is simply refused.
        QTest::newRow("254 characters") << QString(249, QLatin1Char('a')) + "@x.io" << true;
        QTest::newRow("255 characters") << QString(250, QLatin1Char('a')) + "@x.io" << false;
        QTest::newRow("10000 characters") << QString(10000, QLatin1Char('a')) + "@x.io" << false;
    }
    void email()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        // Validation is applied to normalizedEmail's output, so every row tests both steps
        // together.
        QCOMPARE(protocol::isValidEmail(protocol::normalizedEmail(typed)), valid);
    }

    void normalizedEmailIsTrimmedAndLowerCased()
    {
        // A trailing tab is trimmed as well as spaces.
        QCOMPARE(protocol::normalizedEmail("  Learner@Example.COM \t"), QStringLiteral("learner@example.com"));
    }

    void completePassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("complete");
        // A complete password has at least eight characters, with both a letter and a digit and no
        // blank or tab; the case of the letters does not matter.
        QTest::newRow("lower + digit") << "abcdefg1" << true;
        QTest::newRow("upper + digit") << "ABCDEFG1" << true;
        QTest::newRow("mixed + digit") << "AbCdEfG1" << true;
        QTest::newRow("eight letters") << "abcdefgh" << false;
        QTest::newRow("eight digits") << "12345678" << false;
        QTest::newRow("blank among them") << "abcd 1234" << false;
        QTest::newRow("tab among them") << "abcd\t1234" << false;
        QTest::newRow("seven") << "abcdef1" << false;
        // Punctuation counts toward the eight characters but stands in for neither the letter nor
        // the digit.
        QTest::newRow("punctuation counts toward the length") << "a1!!!!!!" << true;
        // Chinese characters count as letters, one each: seven of them plus a digit make eight.
        QTest::newRow("unicode letters") << QString::fromUtf8("密码密码密码密1") << true;
        // The upper bound is 256 characters: 255 a's plus a digit pass, and 256 plus a digit fail.
        QTest::newRow("256 characters") << QString(255, QLatin1Char('a')) + "1" << true;
        QTest::newRow("257 characters") << QString(256, QLatin1Char('a')) + "1" << false;
    }
    void completePassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, complete);
        QCOMPARE(protocol::isCompletePassword(password), complete);
    }
};

QTEST_APPLESS_MAIN(TstInputRules)
#include "tst_inputrules.moc"
