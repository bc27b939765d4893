/*
 * Exercises WordbookManager. Word data is loaded from plain or encrypted JSON into a case-folded
 * lookup; each load returns the number of entries taken or -1, and reports through the loaded or
 * loadFailed signal. Bookmarks can carry the entry a card showed, so words with no local entry can
 * still be listed. Bookmarks are saved to a file that a later manager reads back; saving happens
 * outside the calling step, so tests wait with waitForSaved or QTRY. An unreadable wordbook file
 * is moved aside before anything overwrites it.
 */
#include "lexicon/cryptomanager.h"
#include "lexicon/wordbookmanager.h"

#include <QtTest>

namespace {

// An entry as a card would show it, stored with a star for words that have no local entry.
WordEntry shownEntry(const QString& word, const QString& definition)
{
    WordEntry e;
    e.word = word;
    e.pronunciation = QStringLiteral("/x/");
    e.definition = definition;
    return e;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the full path so it can be passed straight to the loaders.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return f.fileName();
}
} // namespace

class TstWordbookManager : public QObject {
    Q_OBJECT
private slots:
    // Top-level member names are folded to lower case and a later member replaces an earlier one.
    // Members without a headword, and members that are not objects, are skipped. A top level that
    // is not an object, or truncated JSON, gives -1 and an error.
    void loadPlain_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        // The count is of members taken, not of distinct keys: "Go" and "go" both count, giving 2,
        // though the second replaces the first under one folded key; "x" has no word and is not
        // counted.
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
            // The error text is the message prefix followed by the file's path.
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
        // A missing file gives -1 and its own message, and leaves the entries loaded earlier in
        // place.
        QCOMPARE(manager.loadWordData(dir.filePath("missing.json")), -1);
        QCOMPARE(failed.at(0).at(0).toString(), "Cannot open file: " + dir.filePath("missing.json"));
        QVERIFY(manager.localEntry("go")); // earlier words kept
    }

    void loadEncrypted()
    {
        QTemporaryDir dir;
        CryptoManager crypto(QByteArray(32, 'k').toBase64());
        // The same CryptoManager encrypts the good file, so it decrypts; 40 'x' bytes fail
        // decryption, and the failure is reported with a general message.
        const QString good = writeFile(dir, "good.dat", crypto.encrypt(R"({"inspect":{"word":"inspect"}})"));
        const QString broken = writeFile(dir, "bad.dat", QByteArray(40, 'x'));
        WordbookManager manager;
        QCOMPARE(manager.loadEncryptedWordData(good, crypto), 1);
        QSignalSpy failed(&manager, &WordbookManager::loadFailed);
        QTest::ignoreMessage(QtWarningMsg, "CryptoManager: decryption failed");
        QCOMPARE(manager.loadEncryptedWordData(broken, crypto), -1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("Failed to decrypt or parse word data"));
    }

    // Stars are toggled in any case. A word with no local entry can still be starred. Each of the
    // four toggles emits bookmarksChanged once.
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
        // The list uses each local entry's headword spelling; "nolocal" is starred but has no
        // entry, so it is left out.
        QCOMPARE(manager.bookmarkedWords(), (QStringList {"Alpha", "zeta"}));
        manager.toggleBookmark("Zeta");
        QVERIFY(!manager.isBookmarked("zeta"));
        QCOMPARE(changed.count(), 4);
    }

    // Stars survive the manager: the next one reads them back, with the
    // entry the card showed for a word that has no local entry.
    void starsAreKeptAcrossInstances()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("sub/wordbook.json");
        {
            WordbookManager first;
            first.setBookmarksFile(file);
            QVERIFY(first.loadBookmarks()); // no file yet: an empty wordbook
            // "gone" is starred with an entry and then unstarred; "plain" is starred with no
            // entry, so it is kept as a star but never listed.
            first.toggleBookmark("Spectator", shownEntry("spectator", "n. 观众"));
            first.toggleBookmark("gone", shownEntry("gone", "adj. 离去的"));
            first.toggleBookmark("gone");
            first.toggleBookmark("plain");
        }
        WordbookManager second;
        second.setBookmarksFile(file);
        QVERIFY(second.loadBookmarks());
        QVERIFY(second.isBookmarked("SPECTATOR"));
        QVERIFY(second.isBookmarked("plain"));
        QVERIFY(!second.isBookmarked("gone"));
        // "Spectator" is listed under the word of the entry kept with its star.
        QCOMPARE(second.bookmarkedWords(), QStringList {"spectator"});
        QVERIFY(second.listedEntry("spectator"));
        QCOMPARE(second.listedEntry("spectator")->definition, QString("n. 观众"));
    }

    // A local entry wins over the one kept with the star.
    void localEntryIsListedFirst()
    {
        QTemporaryDir dir;
        WordbookManager manager;
        manager.loadWordData(writeFile(dir, "w.json", R"({"go":{"word":"go","definition":"local"}})"));
        manager.toggleBookmark("go", shownEntry("go", "server"));
        QCOMPARE(manager.listedEntry("go")->definition, QString("local"));
    }

    // A wordbook file that cannot be read gives an error and is moved aside
    // whole before anything is saved; the stars of this run are then kept.
    void unreadableWordbookIsKeptAside_data()
    {
        // None of these is a readable wordbook, including the empty file.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"format\":1,\"words\":[{\"key\":\"sp");
        QTest::newRow("not JSON") << QByteArray("\x00\xff garbage");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("words not a list") << QByteArray(R"({"format":1,"words":"spectator"})");
        QTest::newRow("empty file") << QByteArray();
    }
    void unreadableWordbookIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = writeFile(dir, "wordbook.json", content);
        WordbookManager manager;
        manager.setBookmarksFile(file);
        QSignalSpy failed(&manager, &WordbookManager::loadFailed);
        // Load returns false and emits loadFailed once; a byte-identical copy is left as
        // wordbook.json.unreadable-* next to the original path.
        QVERIFY(!manager.loadBookmarks());
        QCOMPARE(failed.count(), 1);
        const QStringList aside = QDir(dir.path()).entryList({"wordbook.json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dir.filePath(aside.first())), content);

        // The next save writes a new file at the original path; waitForSaved waits up to 5 s for
        // it to finish.
        manager.toggleBookmark("spectator", shownEntry("spectator", "n. 观众"));
        QVERIFY(manager.waitForSaved(5000));
        WordbookManager next;
        next.setBookmarksFile(file);
        QVERIFY(next.loadBookmarks());
        QCOMPARE(next.bookmarkedWords(), QStringList {"spectator"});
    }

    // Items of a readable file that make no sense are skipped, the rest kept.
    void oddItemsAreSkipped()
    {
        // The item with an empty key, the number 7 and the item without a key are skipped. "ok" is
        // starred with no entry, so it is not listed, and the entry word "x" of the keyless item
        // gives no star.
        QTemporaryDir dir;
        const QString file = writeFile(dir, "wordbook.json",
                                       R"({"words":[{"key":"ok"},{"key":""},7,{"entry":{"word":"x"}},)"
                                       R"({"key":"kept","entry":{"word":"kept","definition":"d"}}]})");
        WordbookManager manager;
        manager.setBookmarksFile(file);
        QVERIFY(manager.loadBookmarks());
        QVERIFY(manager.isBookmarked("ok"));
        QVERIFY(!manager.isBookmarked("x"));
        QCOMPARE(manager.bookmarkedWords(), QStringList {"kept"});
    }

    // A kept entry of another word than its star is dropped, the star kept:
    // the list finds each entry again by the headword it shows.
    void keptEntryOfAnotherWord()
    {
        // "ran" keeps its star, but its entry for "run" is dropped, so it is not listed. "Apple"
        // folds to its key "apple", so its entry is kept.
        QTemporaryDir dir;
        const QString file = writeFile(dir, "wordbook.json",
                                       R"({"words":[{"key":"ran","entry":{"word":"run","definition":"v. 跑"}},)"
                                       R"({"key":"apple","entry":{"word":"Apple","definition":"n. 苹果"}}]})");
        WordbookManager manager;
        manager.setBookmarksFile(file);
        QVERIFY(manager.loadBookmarks());
        QVERIFY(manager.isBookmarked("ran"));
        QCOMPARE(manager.bookmarkedWords(), QStringList {"Apple"});
        // Each listed word leads back to both its star and its entry.
        for (const QString& word : manager.bookmarkedWords()) {
            QVERIFY(manager.isBookmarked(word));
            QVERIFY(manager.listedEntry(word));
        }
    }

    // A save that cannot be written says so; the stars stay in memory.
    void failedSaveIsReported()
    {
        QTemporaryDir dir;
        // Its folder is a plain file: nothing can be written there.
        QVERIFY(QFile(dir.filePath("blocked")).open(QIODevice::WriteOnly));
        WordbookManager manager;
        // The parent of this path is a plain file, so the save cannot create the file.
        manager.setBookmarksFile(dir.filePath("blocked/wordbook.json"));
        QSignalSpy failed(&manager, &WordbookManager::saveFailed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^WordbookManager: Cannot write the wordbook: "));
        manager.toggleBookmark("spectator");
        // The save fails outside the toggle call, so the test waits for the signal.
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().startsWith("Cannot write the wordbook: " + dir.filePath("blocked")));
        QVERIFY(manager.isBookmarked("spectator"));
    }
};

QTEST_GUILESS_MAIN(TstWordbookManager)
#include "tst_wordbookmanager.moc"
