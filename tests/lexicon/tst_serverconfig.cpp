/*
 * Checks how the server address is chosen. An environment variable comes first, then server.ini in
 * the per-user config location, then server.ini in the per-user data location, and last a built-in
 * loopback address. Plain http is refused with a warning. A refused environment value passes on to
 * the files, but a refused config file value does not pass on to the data file.
 * serverUrlFromIniFile's line rules are checked on their own. XDG variables point both locations
 * into a temporary home.
 */
#include "lexicon/serverconfig.h"

#include <QtTest>

namespace {
// The exact prefix of the warning logged on refusal; it is escaped and matched verbatim, followed
// by the refused address.
const char* kRefused = "ServerConfig: 拒绝非 https 服务器地址(降级明文风险):";

// Creates the parent folders, because the config and data folders do not exist yet in a fresh
// temporary home.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

// Runs without an application object, so the program directory is not
// searched and only the per-user locations below the temporary home count.
class TstServerConfig : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Full paths of the two per-user server.ini files, built in initTestCase.
    QString m_configIni;
    QString m_dataIni;

private slots:
    void initTestCase()
    {
        // The organization and application names make up the AppConfig and AppData paths; the
        // startsWith checks stop the run if those paths did not land below the temporary home.
        QCoreApplication::setOrganizationName("Lumo");
        QCoreApplication::setApplicationName("Dictionary");
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        m_configIni = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/server.ini";
        m_dataIni = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/server.ini";
        QVERIFY(m_configIni.startsWith(m_home.path()));
        QVERIFY(m_dataIni.startsWith(m_home.path()));
    }
    void init()
    {
        // Each test starts with neither file present and neither server variable set.
        QFile::remove(m_configIni);
        QFile::remove(m_dataIni);
        qunsetenv("LUMO10K_SERVER_URL");
        qunsetenv("LUMO10K_SERVER_URL_V2");
    }

    // The reference server's own default address (tst_server_units checks the
    // server side of it): a user who starts both by hand needs no settings.
    void builtInDefaultIsTheReferenceServerOnLoopback()
    {
        QCOMPARE(lexicon::builtInServerUrl(), QString("https://127.0.0.1:8443"));
        QCOMPARE(lexicon::serverUrl(), lexicon::builtInServerUrl());
        QCOMPARE(lexicon::serverUrlV2(), lexicon::builtInServerUrl());
    }

    // Keys are matched without regard to case and values are trimmed and unquoted. A blank before
    // '=' means the line is not the key. An empty value lets a later line supply the value.
    // Section lines, ';' comments and CRLF endings are handled. Unreadable bytes give an empty
    // result.
    void iniLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("server_url=https://a.example\n") << "https://a.example";
        QTest::newRow("capital key, padded")
            << QByteArray("  SERVER_URL=  https://b.example  \n") << "https://b.example";
        QTest::newRow("blank before =") << QByteArray("server_url =https://c.example\n") << "";
        QTest::newRow("quoted") << QByteArray("server_url=\"https://d.example\"\n") << "https://d.example";
        QTest::newRow("empty then next")
            << QByteArray("server_url=\nserver_url=https://e.example\n") << "https://e.example";
        QTest::newRow("sections and comments ignored")
            << QByteArray("[net]\n; server_url=x\nserver_url=https://f\n") << "https://f";
        QTest::newRow("binary junk") << QByteArray("\xff\xfe\x00\x01garbage\n\x80\x81") << "";
        QTest::newRow("CRLF") << QByteArray("server_url=https://g.example\r\n") << "https://g.example";
    }
    void iniLines()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        writeFile(dir.filePath("server.ini"), content);
        QTEST(lexicon::serverUrlFromIniFile(dir.filePath("server.ini")), "value");
    }

    void environmentFirst()
    {
        // The environment value is trimmed but keeps its case; an upper-case HTTPS scheme is
        // accepted.
        qputenv("LUMO10K_SERVER_URL", "  HTTPS://env.example  ");
        writeFile(m_configIni, "server_url=https://file.example\n");
        QCOMPARE(lexicon::serverUrl(), QString("HTTPS://env.example"));
        // The v2 kind ignores the primary variable.
        QCOMPARE(lexicon::serverUrlV2(), QString("https://file.example"));
        qputenv("LUMO10K_SERVER_URL_V2", "https://v2.example");
        QCOMPARE(lexicon::serverUrlV2(), QString("https://v2.example"));
    }

    void plainHttpRefused()
    {
        qputenv("LUMO10K_SERVER_URL", "http://plain.example");
        writeFile(m_dataIni, "server_url=https://data.example\n");
        // The warning must end with the refused address; after that, the data file supplies the
        // address.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^" + QRegularExpression::escape(QString::fromUtf8(kRefused))
                                                + " http://plain.example$"));
        QCOMPARE(lexicon::serverUrl(), QString("https://data.example"));
    }

    void blankEnvironmentIsUnset()
    {
        qputenv("LUMO10K_SERVER_URL", "   ");
        // Any warning fails the test, so a value of only blanks counts as unset and not as a
        // refused address.
        QTest::failOnWarning(QRegularExpression(".*"));
        QCOMPARE(lexicon::serverUrl(), lexicon::builtInServerUrl());
    }

    void refusedFileValueIsNotReplaced()
    {
        // The config file is read first; its refused value ends the search, so the valid data file
        // is not used and the built-in address wins.
        writeFile(m_configIni, "server_url=http://first.example\n");
        writeFile(m_dataIni, "server_url=https://second.example\n");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*first.example"));
        QCOMPARE(lexicon::serverUrl(), lexicon::builtInServerUrl());
    }
};

QTEST_APPLESS_MAIN(TstServerConfig)
#include "tst_serverconfig.moc"
