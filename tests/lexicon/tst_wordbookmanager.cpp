#include "lexicon/cryptomanager.h"
#include "lexicon/wordbookmanager.h"

#include <QtTest>

namespace {
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return f.fileName();
}
} // namespace

class TstWordbookManager : public QObject
{
    Q_OBJECT
private slots:
    void loadPlain_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        QTest::newRow("case-folded keys, last wins")
            << QByteArray(R"({"Go":{"word":"Go1"},"go":{"word":"go2"},"x":{"definition":"no word"}})") << 2 << "";
        QTest::newRow("no headwords") << QByteArray(R"({"a":{},"b":{"definition":"d"}})") << 0 << "";
        QTest::newRow("array") << QByteArray("[1,2]") << -1 << "Invalid JSON in: ";
        QTest::newRow("truncated") << QByteArray(R"({"go":{"word":)") << -1 << "Invalid JSON in: ";
        QTest::newRow("member not an object") << QByteArray(R"({"go":"text","do":{"word":"do"}})") << 1 << "";
    }
    void loadPlain()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "word_data.json", content);
        WordbookManager manager;
        QSignalSpy loaded(&manager, &WordbookManager::loaded);
        QSignalSpy failed(&manager, &WordbookManager::loadFailed);
        QCOMPARE(manager.loadWordData(path), count);
        if (error.isEmpty()) {
            QCOMPARE(loaded.count(), 1);
            QCOMPARE(loaded.at(0).at(0).toInt(), count);
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), error + path);
        }
    }

    void lastReadWinsAndMissingFile()
    {
        QTemporaryDir dir;
        WordbookManager manager;
        QCOMPARE(manager.loadWordData(writeFile(dir, "a.json", R"({"Go":{"word":"Go1"},"go":{"word":"go2"}})")), 2);
        QVERIFY(manager.localEntry("GO"));
        QCOMPARE(manager.localEntry("gO")->word, QString("go2"));
        QSignalSpy failed(&manager, &WordbookManager::loadFailed);
        QCOMPARE(manager.loadWordData(dir.filePath("missing.json")), -1);
        QCOMPARE(failed.at(0).at(0).toString(), "Cannot open file: " + dir.filePath("missing.json"));
        QVERIFY(manager.localEntry("go")); // earlier words kept
    }

    void loadEncrypted()
    {
        QTemporaryDir dir;
        CryptoManager crypto(QByteArray(32, 'k').toBase64());
        const QString good = writeFile(dir, "good.dat", crypto.encrypt(R"({"inspect":{"word":"inspect"}})"));
        const QString broken = writeFile(dir, "bad.dat", QByteArray(40, 'x'));
        WordbookManager manager;
        QCOMPARE(manager.loadEncryptedWordData(good, crypto), 1);
        QSignalSpy failed(&manager, &WordbookManager::loadFailed);
        QTest::ignoreMessage(QtWarningMsg, "CryptoManager: decryption failed");
        QCOMPARE(manager.loadEncryptedWordData(broken, crypto), -1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("Failed to decrypt or parse word data"));
    }

    void bookmarks()
    {
        QTemporaryDir dir;
        WordbookManager manager;
        manager.loadWordData(writeFile(dir, "w.json", R"({"zeta":{"word":"zeta"},"Alpha":{"word":"Alpha"}})"));
        QSignalSpy changed(&manager, &WordbookManager::bookmarksChanged);
        manager.toggleBookmark("ZETA");
        manager.toggleBookmark("alpha");
        manager.toggleBookmark("nolocal");
        QVERIFY(manager.isBookmarked("nolocal"));
        QCOMPARE(manager.bookmarkedWords(), (QStringList{"Alpha", "zeta"}));
        manager.toggleBookmark("Zeta");
        QVERIFY(!manager.isBookmarked("zeta"));
        QCOMPARE(changed.count(), 4);
    }
};

QTEST_GUILESS_MAIN(TstWordbookManager)
#include "tst_wordbookmanager.moc"
