// Publishing versions of the program and serving them: `lumo_server
// publish` against a running server, the manifest and file routes over real
// TLS.
#include "tests/server/lumoserverprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Writes bytes to path, creating missing parent folders first, and returns false if the file
// cannot be opened or fewer bytes are written. With executable set, the owner execute bits are
// added, which the manifest reports as executable.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return true;
}

// Lower-case hex SHA-256 of bytes, the same form as the manifest's sha256 field.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Finds the manifest entry whose path equals path. If there is none it returns an empty object, so
// later comparisons of its fields fail instead of crashing.
QJsonObject entryFor(const QJsonArray& files, const QString& path)
{
    for (const QJsonValue& v : files)
        if (v.toObject().value(QStringLiteral("path")).toString() == path)
            return v.toObject();
    return QJsonObject();
}

} // namespace

// One server is started in initTestCase and shared by every slot. The slots run in declaration
// order and build on each other: nothing published, then 2.1.2, then 2.2.0, and last a change to
// 2.1.2's stored files.
class TestServerUpdate : public QObject {
    Q_OBJECT

private:
    LumoServerProcess server;
    // Folder holding the three files of the first publication; it is reused as the source for
    // refused publications.
    QTemporaryDir source;

    int publish(const QString& version, const QString& dir, QByteArray* output = nullptr)
    {
        // code starts at -1 and is returned as the command leaves it; output is filled only when a
        // pointer is given.
        int code = -1;
        const QByteArray out = server.command({QStringLiteral("publish"), version, dir}, &code);
        if (output)
            *output = out;
        return code;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Three files: a 300000-byte executable, one in a sub-folder, and one whose name holds a
        // space and a plus, which the file URL has to carry encoded.
        QVERIFY(writeFile(source.filePath(QStringLiteral("Lumo10k")), QByteArray(300000, 'p'), true));
        QVERIFY(writeFile(source.filePath(QStringLiteral("models/v6_dict.txt")), "a\nb\n "));
        QVERIFY(writeFile(source.filePath(QStringLiteral("name with space+plus.txt")), "odd name"));
    }

    void nothingPublishedYet()
    {
        // With nothing published, the info route answers HTTP 200 with code 404, while the file
        // route answers a plain HTTP 404.
        const LumoServerProcess::Reply info = server.get(QStringLiteral("/api/v1/update/info"));
        QCOMPARE(info.httpStatus, 200);
        QCOMPARE(info.code(), 404);
        QCOMPARE(server.raw("GET", QStringLiteral("/api/v1/update/file?name=Lumo10k"), {}).httpStatus, 404);
    }

    // The manifest lists every file with its size, digest, mode and a URL
    // that serves exactly those bytes, sub-folders and odd names included.
    void publishedSetIsServedByteForByte()
    {
        QByteArray out;
        // The command's output must name the version and a count of three files.
        QCOMPARE(publish(QStringLiteral("2.1.2"), source.path(), &out), 0);
        QVERIFY2(out.contains("published 2.1.2: 3 files"), out.constData());
        const LumoServerProcess::Reply info = server.get(QStringLiteral("/api/v1/update/info"));
        QCOMPARE(info.code(), 0);
        QCOMPARE(info.data().value(QStringLiteral("version")).toString(), QStringLiteral("2.1.2"));
        const QJsonArray files = info.data().value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 3);
        for (const QString& path : {QStringLiteral("Lumo10k"), QStringLiteral("models/v6_dict.txt"),
                                    QStringLiteral("name with space+plus.txt")}) {
            QFile f(source.filePath(path));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            const QJsonObject entry = entryFor(files, path);
            // Each entry's size, digest and executable flag are compared with the source file, and
            // only Lumo10k was written executable. The entry's url is then fetched as given and
            // must return the same bytes.
            QCOMPARE(entry.value(QStringLiteral("size")).toVariant().toLongLong(), bytes.size());
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString(), sha(bytes));
            QCOMPARE(entry.value(QStringLiteral("executable")).toBool(), path == QLatin1String("Lumo10k"));
            const LumoServerProcess::Reply file
                = server.raw("GET", entry.value(QStringLiteral("url")).toString(), {});
            QCOMPARE(file.httpStatus, 200);
            QCOMPARE(file.body, bytes);
        }
    }

    // Older versions stay served by version; the current one by name alone.
    void newerVersionSwitchesAndKeepsOlder()
    {
        QTemporaryDir next;
        // 2.2.0 holds a single file, so the current manifest lists one. A name without a version
        // gets 2.2.0's bytes, while version=2.1.2 still gets the 300000 bytes of the first
        // publication.
        QVERIFY(writeFile(next.filePath(QStringLiteral("Lumo10k")), "next program", true));
        QCOMPARE(publish(QStringLiteral("2.2.0"), next.path()), 0);
        const LumoServerProcess::Reply info = server.get(QStringLiteral("/api/v1/update/info"));
        QCOMPARE(info.data().value(QStringLiteral("version")).toString(), QStringLiteral("2.2.0"));
        QCOMPARE(info.data().value(QStringLiteral("files")).toArray().size(), 1);
        QCOMPARE(server.raw("GET", QStringLiteral("/api/v1/update/file?name=Lumo10k"), {}).body,
                 QByteArray("next program"));
        QCOMPARE(server.raw("GET", QStringLiteral("/api/v1/update/file?version=2.1.2&name=Lumo10k"), {}).body,
                 QByteArray(300000, 'p'));
    }

    void refusedPublications_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("what");
        // The folder is source unless what names another: empty uses a fresh empty folder, link
        // uses one with a file and a symbolic link, and missing uses a path inside it that is
        // never created.
        QTest::newRow("same version") << "2.2.0"
                                      << "source";
        QTest::newRow("older version") << "2.1.9"
                                       << "source";
        QTest::newRow("not a version") << "2.3.0-beta"
                                       << "source";
        QTest::newRow("path as version") << "../2.3.0"
                                         << "source";
        QTest::newRow("empty folder") << "2.3.0"
                                      << "empty";
        QTest::newRow("folder with a link") << "2.3.0"
                                            << "link";
        QTest::newRow("missing folder") << "2.3.0"
                                        << "missing";
    }
    // A refused publication changes nothing that clients see.
    void refusedPublications()
    {
        QFETCH(QString, version);
        QFETCH(QString, what);
        QTemporaryDir dir;
        QString folder = source.path();
        if (what == QLatin1String("empty")) {
            folder = dir.path();
        } else if (what == QLatin1String("link")) {
            folder = dir.path();
            QVERIFY(writeFile(dir.filePath(QStringLiteral("Lumo10k")), "x"));
            QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), dir.filePath(QStringLiteral("hostname"))));
        } else if (what == QLatin1String("missing")) {
            folder = dir.filePath(QStringLiteral("nothing-here"));
        }
        // publish must exit with 1, and the current manifest must stay 2.2.0 with one file.
        QCOMPARE(publish(version, folder), 1);
        const LumoServerProcess::Reply info = server.get(QStringLiteral("/api/v1/update/info"));
        QCOMPARE(info.data().value(QStringLiteral("version")).toString(), QStringLiteral("2.2.0"));
        QCOMPARE(info.data().value(QStringLiteral("files")).toArray().size(), 1);
        // No folder may be left under updates for the refused version. 2.2.0 is skipped because
        // its folder holds the published set. For ../2.3.0 the path checked resolves to 2.3.0
        // beside the updates folder.
        if (version != QLatin1String("2.2.0"))
            QVERIFY(!QFileInfo::exists(server.dataDir() + QStringLiteral("/updates/") + version));
    }

    void fileNamesOutsideTheManifest_data()
    {
        QTest::addColumn<QString>("query");
        // Every query must give 404 both as HTTP status and as JSON code. models/v6_dict.txt was
        // published in 2.1.2 but is not part of the current 2.2.0, and version=.. tries to leave
        // the version folders.
        QTest::newRow("no name") << "";
        QTest::newRow("empty name") << "name=";
        QTest::newRow("parent") << "name=../2.1.2/files/Lumo10k";
        QTest::newRow("absolute") << "name=/etc/passwd";
        QTest::newRow("manifest itself") << "name=../manifest.json";
        QTest::newRow("dot segment") << "name=./Lumo10k";
        QTest::newRow("not listed") << "name=models/v6_dict.txt";
        QTest::newRow("version escape") << "version=..&name=current";
        QTest::newRow("unknown version") << "version=9.9&name=Lumo10k";
    }
    void fileNamesOutsideTheManifest()
    {
        QFETCH(QString, query);
        const LumoServerProcess::Reply r = server.raw("GET", QStringLiteral("/api/v1/update/file?") + query, {});
        QCOMPARE(r.httpStatus, 404);
        QCOMPARE(r.code(), 404);
    }

    // A file placed beside the published ones, or swapped for a link after
    // publishing, is not served.
    void linksInTheStoreAreNotFollowed()
    {
        // The published copy of v6_dict.txt in 2.1.2's store is replaced by a symbolic link with
        // the same name. Asking for it by version must give 404 instead of the link target's
        // content.
        const QString files = server.dataDir() + QStringLiteral("/updates/2.1.2/files");
        QVERIFY(QFile::remove(files + QStringLiteral("/models/v6_dict.txt")));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), files + QStringLiteral("/models/v6_dict.txt")));
        const LumoServerProcess::Reply r
            = server.raw("GET", QStringLiteral("/api/v1/update/file?version=2.1.2&name=models/v6_dict.txt"), {});
        QCOMPARE(r.httpStatus, 404);
    }
};

QTEST_GUILESS_MAIN(TestServerUpdate)
#include "tst_server_update.moc"
