#include "account/accountrules.h"

#include <QtTest>

class TstAccountRules : public QObject
{
    Q_OBJECT
private slots:
    void email_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank inside") << "a b@example.com" << false;
        QTest::newRow("two at signs") << "a@b@example.com" << false;
        QTest::newRow("starts with at") << "@example.com" << false;
        QTest::newRow("domain without dot") << "a@example" << false;
        QTest::newRow("domain ends with dot") << "a@example." << false;
        QTest::newRow("domain starts with dot") << "a@.com" << false;
        QTest::newRow("mixed case, surrounding blanks") << "  Learner@Example.COM " << true;
        QTest::newRow("subdomain") << "a@mail.example.cn" << true;
        QTest::newRow("json-looking") << "\"a\":1}@x.io" << true;
        QTest::newRow("unicode local part") << QString::fromUtf8("学习者@example.com") << true;
        QTest::newRow("10000 characters") << QString(10000, QLatin1Char('a')) + "@x.io" << true;
    }
    void email()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QCOMPARE(isValidEmail(normalizedEmail(typed)), valid);
    }

    void normalizedEmailIsTrimmedAndLowerCased()
    {
        QCOMPARE(normalizedEmail("  Learner@Example.COM \t"), QStringLiteral("learner@example.com"));
    }

    void completePassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("complete");
        QTest::newRow("lower + digit") << "abcdefg1" << true;
        QTest::newRow("upper + digit") << "ABCDEFG1" << true;
        QTest::newRow("mixed + digit") << "AbCdEfG1" << true;
        QTest::newRow("eight letters") << "abcdefgh" << false;
        QTest::newRow("eight digits") << "12345678" << false;
        QTest::newRow("blank among them") << "abcd 1234" << false;
        QTest::newRow("tab among them") << "abcd\t1234" << false;
        QTest::newRow("seven") << "abcdef1" << false;
        QTest::newRow("unicode letters") << QString::fromUtf8("密码密码密码密1") << true;
    }
    void completePassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, complete);
        QCOMPARE(isCompletePassword(password), complete);
    }

    void strength_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        const QString weak = QStringLiteral("密码强度：弱（需≥8位且含字母与数字）");
        const QString medium = QStringLiteral("密码强度：中");
        const QString strong = QStringLiteral("密码强度：强（含字母+数字）");
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("five letters and digits") << "ab123" << weak;
        QTest::newRow("six letters and digits") << "abc123" << medium;
        QTest::newRow("eight letters and digits") << "abcd1234" << strong;
        QTest::newRow("six blanks") << "      " << weak;
        QTest::newRow("six letters only") << "abcdef" << medium; // letter + no blank
        QTest::newRow("eight letters with blank") << "abcd efg" << weak;
        QTest::newRow("digits with blank") << "1234 5678" << weak;
        QTest::newRow("letters, digit, blank") << "abc 1234" << medium;
    }
    void strength()
    {
        QFETCH(QString, password);
        QFETCH(QString, text);
        QCOMPARE(passwordStrengthText(password), text);
    }
};

QTEST_GUILESS_MAIN(TstAccountRules)
#include "tst_accountrules.moc"
