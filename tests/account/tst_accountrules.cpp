/*
 * Checks account::passwordStrengthText against a table of passwords and expected labels. The rows
 * probe length, letters, digits and blanks separately. An empty password must give a null QString
 * rather than any label.
 */
#include "account/accountrules.h"

#include <QtTest>

class TstAccountRules : public QObject {
    Q_OBJECT
private slots:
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
        // An eight-character password with letters is still weak once it contains a blank. Without
        // the blank, "abcd1234" in the row above is strong.
        QTest::newRow("eight letters with blank") << "abcd efg" << weak;
        QTest::newRow("digits with blank") << "1234 5678" << weak;
        QTest::newRow("letters, digit, blank") << "abc 1234" << medium;
    }
    void strength()
    {
        QFETCH(QString, password);
        QFETCH(QString, text);
        QCOMPARE(account::passwordStrengthText(password), text);
    }
};

QTEST_GUILESS_MAIN(TstAccountRules)
#include "tst_accountrules.moc"
