// Pieces of the server that are easiest to pin down without a socket: the
// CSV reader, the reference-only rule, password hashing and the
// proof-of-work check. The root splitter has its own suite (tst_wordroots).
#include "server/import/csvimport.h"
#include "server/serverconfig.h"
#include "server/servercrypto.h"

#include <QtTest>

using namespace server;

class TestServerUnits : public QObject {
    Q_OBJECT
private slots:
    void csvRecords_data()
    {
        // Quoted fields may hold commas, doubled quotes and line breaks, and both CRLF and LF end
        // a record. A last record without a newline, or with an unclosed quote, is still returned
        // when the fourth argument is true.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain crlf") << QByteArray("a,b,c\r\n") << QStringList {"a", "b", "c"};
        QTest::newRow("quoted comma") << QByteArray("\"a,b\",c\n") << QStringList {"a,b", "c"};
        QTest::newRow("doubled quote") << QByteArray("\"say \"\"hi\"\"\",x\r\n") << QStringList {"say \"hi\"", "x"};
        QTest::newRow("line break in quotes")
            << QByteArray("\"one\r\ntwo\",x\r\n") << QStringList {"one\r\ntwo", "x"};
        QTest::newRow("empty fields") << QByteArray(",,\n") << QStringList {"", "", ""};
        QTest::newRow("last line without newline") << QByteArray("a,b") << QStringList {"a", "b"};
        QTest::newRow("unterminated quote at end") << QByteArray("\"abc") << QStringList {"abc"};
    }
    void csvRecords()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, fields);
        // With the fourth argument true, the reader may finish a record at the end of the data.
        // pos must then reach text.size(), so the line ending is consumed with the record.
        int pos = 0;
        QList<QByteArray> got;
        bool incomplete = false;
        QVERIFY(nextCsvRecord(text, &pos, &got, true, &incomplete));
        QStringList strings;
        for (const QByteArray& f : got)
            strings << QString::fromUtf8(f);
        QCOMPARE(strings, fields);
        QCOMPARE(pos, text.size());
    }

    void csvRecordCutByBuffer()
    {
        // A record that the read buffer cuts is reported incomplete, not short.
        const QByteArray text("\"one\r\ntw");
        // Here the fourth argument is false and the quoted field is still open at the end of the
        // data. The call returns false, sets incomplete and leaves pos at 0, the start of the
        // record.
        int pos = 0;
        QList<QByteArray> got;
        bool incomplete = false;
        QVERIFY(!nextCsvRecord(text, &pos, &got, false, &incomplete));
        QVERIFY(incomplete);
        QCOMPARE(pos, 0);
    }

    void referenceOnly_data()
    {
        // A meaning is reference-only when it consists only of a pointer to another headword's
        // inflected form, with or without a part-of-speech tag. A line of its own meaning before
        // such a pointer, a plain meaning, and an empty string are not reference-only.
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<bool>("refOnly");
        QTest::newRow("past") << QStringLiteral("go的过去式") << true;
        QTest::newRow("pos tag and two kinds") << QStringLiteral("v. find的过去式和过去分词") << true;
        QTest::newRow("own meaning first") << QStringLiteral("vt. 建立\nfind的过去式和过去分词") << false;
        QTest::newRow("plain meaning") << QStringLiteral("n. 孩子") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void referenceOnly()
    {
        QFETCH(QString, meaning);
        QFETCH(bool, refOnly);
        QCOMPARE(isReferenceOnlyMeaning(meaning), refOnly);
    }

    void passwords()
    {
        // The stored text starts with the scheme name and the iteration count, here 1000, and
        // never contains the plain password. A stored value not in this form verifies as false.
        const QString stored = servercrypto::hashPassword(QStringLiteral("secret123"), 1000);
        QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
        QVERIFY(!stored.contains(QStringLiteral("secret123")));
        QVERIFY(servercrypto::verifyPassword(QStringLiteral("secret123"), stored));
        QVERIFY(!servercrypto::verifyPassword(QStringLiteral("secret124"), stored));
        QVERIFY(!servercrypto::verifyPassword(QStringLiteral("secret123"), QStringLiteral("garbage")));
        QVERIFY(stored != servercrypto::hashPassword(QStringLiteral("secret123"), 1000)); // salted
    }

    void powCheck()
    {
        const QString nonce = QStringLiteral("abc");
        // Tries counters 0, 1, 2 and so on until one solves difficulty 2. Each counter has a 1 in
        // 256 chance of a hash starting with "00", so about 256 tries are expected.
        int i = 0;
        while (!servercrypto::powSolves(nonce, QString::number(i), 2))
            ++i;
        // The digest is recomputed independently over "abc" followed by the counter's decimal
        // digits.
        const QByteArray hex
            = QCryptographicHash::hash("abc" + QByteArray::number(i), QCryptographicHash::Sha256).toHex();
        QVERIFY(hex.startsWith("00"));
        // Difficulty 0 and difficulty 65 are refused even for a solving counter. A SHA-256 hex
        // digest has 64 digits, so 65 could never be met.
        QVERIFY(!servercrypto::powSolves(nonce, QString::number(i), 0));
        QVERIFY(!servercrypto::powSolves(nonce, QString::number(i), 65));
    }

    // The client's built-in address (tst_serverconfig checks that side): a
    // server started without options is the one the client finds.
    void defaultsAreTheClientsBuiltInAddress()
    {
        ServerConfig cfg;
        QStringList positional;
        QString error;
        QVERIFY(parseServerOptions({"--data-dir", QDir::tempPath() + "/lumo-no-config"}, cfg, &positional, &error));
        QCOMPARE(QStringLiteral("https://%1:%2").arg(cfg.listenAddress).arg(cfg.port),
                 QStringLiteral("https://127.0.0.1:8443"));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        // Port 70000 is above 65535. An unknown option, an option without its value, an unknown
        // challenge mode or kind, and a config file that does not exist all fail. --port=9000 is
        // accepted like --port 9000.
        QTest::newRow("defaults") << QStringList() << true;
        QTest::newRow("port") << QStringList {"--port", "9000"} << true;
        QTest::newRow("port=") << QStringList {"--port=9000"} << true;
        QTest::newRow("bad port") << QStringList {"--port", "70000"} << false;
        QTest::newRow("unknown") << QStringList {"--colour", "red"} << false;
        QTest::newRow("missing value") << QStringList {"--port"} << false;
        QTest::newRow("bad challenge") << QStringList {"--challenge", "sometimes"} << false;
        QTest::newRow("slider with pow") << QStringList {"--challenge-kind", "slider-pow"} << true;
        QTest::newRow("unknown challenge kind") << QStringList {"--challenge-kind", "captcha"} << false;
        QTest::newRow("missing config") << QStringList {"--config", "/nonexistent/x.conf"} << false;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        ServerConfig cfg;
        QStringList positional;
        QString error;
        // Each row also gets --data-dir. Parse success must match ok, and an error text must be
        // set exactly when parsing fails.
        QCOMPARE(parseServerOptions(args + QStringList {"--data-dir", QDir::tempPath() + "/lumo-no-config"}, cfg,
                                    &positional, &error),
                 ok);
        QCOMPARE(error.isEmpty(), ok);
    }
};

QTEST_MAIN(TestServerUnits)
#include "tst_server_units.moc"
