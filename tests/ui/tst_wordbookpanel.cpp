// The wordbook window over a real WordbookManager and its file.
#include "lexicon/wordbookmanager.h"
#include "ui/wordbookpanel.h"

#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

namespace {

// Builds an entry with only a word and a definition set. The expected rows in these tests show
// that the panel displays such an entry as the word, two spaces, a dash, two spaces and the
// definition.
WordEntry entry(const QString& word, const QString& definition)
{
    WordEntry e;
    e.word = word;
    e.definition = definition;
    return e;
}

// Collects the text of each row that is not hidden, in list order. The search box hides rows
// rather than removing them, so count() still includes rows that the filter has hidden.
QStringList visibleItems(const WordbookPanel& panel)
{
    QStringList out;
    for (int i = 0; i < panel.list()->count(); ++i)
        if (!panel.list()->item(i)->isHidden())
            out << panel.list()->item(i)->text();
    return out;
}

} // namespace

class TstWordbookPanel : public QObject {
    Q_OBJECT
private slots:
    void withoutWordbookTheListIsEmpty()
    {
        // A null manager is accepted, and the panel then shows no rows at all.
        WordbookPanel panel(nullptr);
        QCOMPARE(panel.windowTitle(), QString("Lumo Dictionary — 生词本"));
        QCOMPARE(panel.list()->count(), 0);
    }

    void searchFilters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        // "clap" matches "APP" only through "applause" in its definition. That is what the second
        // row proves.
        const QString apple = "apple  —  n. 苹果";
        const QString clap = "clap  —  v. 鼓掌 (applause)";
        const QString zeal = "zeal  —  n. 热情";
        // The stars are added as zeal, Apple, clap, yet the rows come out as apple, clap, zeal, so
        // the list is not in the order the words were starred.
        QTest::newRow("empty shows all") << "" << QStringList {apple, clap, zeal};
        QTest::newRow("any case, inside definitions") << "APP" << QStringList {apple, clap};
        QTest::newRow("Chinese") << "热" << QStringList {zeal};
        QTest::newRow("nothing") << "xyz" << QStringList {};
    }
    void searchFilters()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        WordbookManager wordbook;
        wordbook.toggleBookmark("zeal", entry("zeal", "n. 热情"));
        // The bookmark key is "Apple", but the row shows the entry's own word, "apple".
        wordbook.toggleBookmark("Apple", entry("apple", "n. 苹果"));
        wordbook.toggleBookmark("clap", entry("clap", "v. 鼓掌 (applause)"));
        wordbook.toggleBookmark("serveronly"); // no entry: not listed
        WordbookPanel panel(&wordbook);
        panel.searchBox()->setText(text);
        QCOMPARE(visibleItems(panel), shown);
    }

    // Stars added or removed while the window exists show at once; the
    // filter stays.
    void listFollowsTheStars()
    {
        WordbookManager wordbook;
        wordbook.toggleBookmark("apple", entry("apple", "n. 苹果"));
        WordbookPanel panel(&wordbook);
        // The filter is set before banana and kiwi are starred, so rows added later must be
        // filtered as they arrive. kiwi is added but hidden.
        panel.searchBox()->setText("a");
        wordbook.toggleBookmark("banana", entry("banana", "n. 香蕉"));
        wordbook.toggleBookmark("kiwi", entry("kiwi", "n. 猕猴桃"));
        QCOMPARE(visibleItems(panel), (QStringList {"apple  —  n. 苹果", "banana  —  n. 香蕉"}));
        // Toggling a word that is already starred removes it, so no entry is needed.
        wordbook.toggleBookmark("apple");
        QCOMPARE(visibleItems(panel), QStringList {"banana  —  n. 香蕉"});
        // Two rows remain in total: banana, which is shown, and kiwi, which is hidden by the
        // filter. apple is gone.
        QCOMPARE(panel.list()->count(), 2);
    }

    void clickGivesTheWord()
    {
        WordbookManager wordbook;
        wordbook.toggleBookmark("Apple", entry("Apple", "n. 苹果"));
        WordbookPanel panel(&wordbook);
        QSignalSpy clicked(&panel, &WordbookPanel::wordClicked);
        // The slot is called directly with the first row instead of a simulated click. The signal
        // carries the stored word with its case kept.
        panel.onWordClicked(panel.list()->item(0));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), QString("Apple"));
    }

    // Star, end, start again: the word is still in the wordbook window.
    void starredWordIsListedAfterARestart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("wordbook.json");
        {
            WordbookManager wordbook;
            wordbook.setBookmarksFile(file);
            // Loading succeeds even though the file does not exist yet in the fresh temporary
            // folder.
            QVERIFY(wordbook.loadBookmarks());
            WordbookPanel panel(&wordbook);
            wordbook.toggleBookmark("spectator", entry("spectator", "n. 观众"));
            QCOMPARE(visibleItems(panel), QStringList {"spectator  —  n. 观众"});
        }
        WordbookManager wordbook;
        wordbook.setBookmarksFile(file);
        QVERIFY(wordbook.loadBookmarks());
        WordbookPanel panel(&wordbook);
        QCOMPARE(visibleItems(panel), QStringList {"spectator  —  n. 观众"});
        // The bare word is stored under Qt::UserRole, apart from the displayed "word — definition"
        // text.
        QCOMPARE(panel.list()->item(0)->data(Qt::UserRole).toString(), QString("spectator"));
    }
};

// QTEST_MAIN supplies the application object that the panel's widgets need.
QTEST_MAIN(TstWordbookPanel)
#include "tst_wordbookpanel.moc"
