/*
 * Checks how data locations are found from an executable's directory. appDataDirFrom takes the
 * first directory holding word_data.json, looking in exe/data, then the exe directory and up to
 * three parents, and falls back to the exe directory. findDataPathFrom looks for a relative path
 * under a data directory beside the exe or one of its parents. Each case builds its own tree in a
 * QTemporaryDir.
 */
#include "core/apppaths.h"

#include <QtTest>

namespace {
// Creates an empty file and any missing parent directories; a failing QVERIFY here returns only
// from this helper.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

class TstAppPaths : public QObject {
    Q_OBJECT
private slots:
    void appDataDirSearch_data()
    {
        QTest::addColumn<QString>("wordDataAt"); // relative to the root; exe is root/a/b/c/d
        QTest::addColumn<QString>("expected");
        QTest::newRow("exe/data") << "a/b/c/d/data/word_data.json"
                                  << "a/b/c/d/data";
        QTest::newRow("exe") << "a/b/c/d/word_data.json"
                             << "a/b/c/d";
        QTest::newRow("one up") << "a/b/c/word_data.json"
                                << "a/b/c";
        QTest::newRow("three up") << "a/word_data.json"
                                  << "a";
        // The root is four levels above the exe, one past the search, so the result falls back to
        // the exe directory.
        QTest::newRow("four up: not found") << "word_data.json"
                                            << "a/b/c/d";
        QTest::newRow("none") << ""
                              << "a/b/c/d";
    }
    void appDataDirSearch()
    {
        QFETCH(QString, wordDataAt);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString exe = root.filePath("a/b/c/d");
        QDir().mkpath(exe);
        if (!wordDataAt.isEmpty())
            touch(root.filePath(wordDataAt));
        QCOMPARE(QDir::cleanPath(core::appDataDirFrom(exe)), QDir::cleanPath(root.filePath(expected)));
    }

    void dataDirWithoutWordDataIsSkipped()
    {
        QTemporaryDir root;
        const QString exe = root.filePath("bin");
        // exe/data exists but holds no word_data.json, so it is passed over and the file one level
        // up is chosen.
        QDir().mkpath(exe + "/data");
        touch(root.filePath("word_data.json"));
        QCOMPARE(QDir::cleanPath(core::appDataDirFrom(exe)), QDir::cleanPath(root.path()));
    }

    void findDataPathWalksUp()
    {
        QTemporaryDir root;
        const QString exe = root.filePath("x/y/bin");
        QDir().mkpath(exe);
        QDir().mkpath(root.filePath("x/data/audio"));
        QCOMPARE(core::findDataPathFrom(exe, "audio"), root.filePath("x/data/audio"));
        touch(exe + "/data/models/m.onnx");
        QCOMPARE(core::findDataPathFrom(exe, "models/m.onnx"), exe + "/data/models/m.onnx");
        QCOMPARE(core::findDataPathFrom(exe, "no-such-thing-anywhere.xyz"), QString());
    }

    void programDirWithoutApplication()
    {
        // QTEST_APPLESS_MAIN creates no QCoreApplication, yet programDir must still find the test
        // binary.
        QVERIFY(!QCoreApplication::instance());
        QVERIFY(QFileInfo::exists(core::programDir() + "/tst_apppaths"));
    }
};

QTEST_APPLESS_MAIN(TstAppPaths)
#include "tst_apppaths.moc"
