// The wordbook as a user meets it on the test desktop: a word captured from
// a GTK text view, its card's star clicked through the X server, the program
// ended and started again; the word is then listed in the wordbook window
// opened from the tray menu, and its card shows the star filled. The card,
// the menu and the list are found through the accessibility bus.
#include "lumoprogram.h"
#include "tests/server/lumoserverprocess.h"
#include "tests/support/desktopapps.h"

#include <QFile>
#include <QTest>

namespace {

constexpr int kLookupTimeoutMs = 20000;
constexpr QPoint kAway {1150, 120};

// The first element along a sweep of `area` (columns `step` apart, rows
// `step` apart) whose accessible name passes `match`; its box, else empty.
template<typename Match> QRect findByName(const QRect& area, int step, Match match, QString* name = nullptr)
{
    for (int y = area.top() + step / 2; y < area.bottom(); y += step) {
        for (int x = area.left() + step / 2; x < area.right(); x += step) {
            const platform::AccessibleElement e = platform::accessibleAt({x, y}, 2000);
            const QString text = QString::fromStdString(e.name);
            if (e.status == 0 && match(text)) {
                if (name)
                    *name = text;
                return QRect(e.bounds.x, e.bounds.y, e.bounds.width, e.bounds.height);
            }
        }
    }
    return QRect();
}

bool click(const QPoint& at, int button = 1)
{
    return e2e::movePointer(at)
        && e2e::tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
}

} // namespace

class TestE2eWordbook : public QObject {
    Q_OBJECT
private:
    e2e::Home m_home;
    LumoServerProcess m_server;
    e2e::Program m_program {m_home};
    desktoptest::App m_yad;
    QPoint m_word;

    // The program's windows of a size, newest last.
    QList<QRect> windowsSized(const std::function<bool(const QRect&)>& fits) const
    {
        QList<QRect> found;
        for (const QRect& r : e2e::visibleWindowsOf(m_program.pid()))
            if (fits(r))
                found << r;
        return found;
    }

    // Captures the word under m_word and waits for its card.
    QRect showCard()
    {
        if (!e2e::movePointer(m_word))
            return QRect();
        if (!m_program.waitForLine(e2e::shownLine(QStringLiteral("spectator")), kLookupTimeoutMs))
            return QRect();
        QRect card;
        (void)QTest::qWaitFor([&] { return !(card = m_program.cardNear(m_word)).isNull(); }, 10000);
        return card;
    }

    // The card's star: a button named by its glyph.
    QRect starOn(const QRect& card, QString* glyph)
    {
        auto isStar = [](const QString& n) { return n == QStringLiteral("☆") || n == QStringLiteral("★"); };
        return findByName(card.adjusted(card.width() / 2, 0, 0, -card.height() / 2), 10, isStar, glyph);
    }

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_home.isValid());
        const QString failed
            = e2e::startSignedIn(m_home, m_server, m_program, QStringLiteral("stars@example.com"), kAway);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        const QString file = m_home.path("home") + QStringLiteral("/text.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("The happy spectator went home early\n");
        f.close();
        QVERIFY(
            m_yad.start(QStringLiteral("yad"),
                        {QStringLiteral("--text-info"), QStringLiteral("--no-buttons"),
                         QStringLiteral("--filename=") + file, QStringLiteral("--title=Reading practice window"),
                         QStringLiteral("--geometry=640x300+40+460"), QStringLiteral("--fontname=Sans 22")}));
        const platform::WindowId window = m_yad.waitForForeground();
        QVERIFY(window);
        const QRect rect = e2e::windowRect(window);
        std::map<QString, QRect> words;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int y = rect.top() + 8; y < rect.top() + 90 && !words.count(QStringLiteral("spectator"));
                     y += 6)
                    words = e2e::wordsAlongRow(rect.left() + 4, rect.right() - 4, y);
                return words.count(QStringLiteral("spectator")) > 0;
            },
            15000));
        m_word = words.at(QStringLiteral("spectator")).center();
    }

    void starredWordIsListedAfterARestart()
    {
        m_program.clearSeen();
        QVERIFY(e2e::pressKey(QStringLiteral("F2")));
        QRect card = showCard();
        QVERIFY2(!card.isNull(), qPrintable(m_program.seen().join('\n')));
        QString glyph;
        const QRect star = starOn(card, &glyph);
        QVERIFY2(!star.isNull(),
                 qPrintable(QStringLiteral("no star on the card at (%1,%2 %3x%4)")
                                .arg(card.x())
                                .arg(card.y())
                                .arg(card.width())
                                .arg(card.height())));
        QCOMPARE(glyph, QStringLiteral("☆"));
        QVERIFY(click(star.center()));
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromStdString(platform::accessibleAt({star.center().x(), star.center().y()}, 2000).name),
            QStringLiteral("★"), 5000);

        // Ended as the desktop ends it, then started again.
        QVERIFY(e2e::movePointer(kAway));
        QVERIFY(m_program.stop());
        QVERIFY(m_program.start(m_server.baseUrl()));
        QVERIFY2(m_program.waitUntilSignedIn(), qPrintable(m_program.output()));

        // The tray menu's "生词本" (after the capture switch, "显示面板" and
        // "设置") opens the wordbook window.
        const QList<QRect> icons = windowsSized([](const QRect& r) { return r.width() <= 48 && r.height() <= 48; });
        QVERIFY2(!icons.isEmpty(), qPrintable(m_program.windowList()));
        QVERIFY(click(icons.last().center(), 3));
        QList<QRect> menus;
        QVERIFY(QTest::qWaitFor(
            [&] {
                menus = windowsSized(
                    [](const QRect& r) { return r.width() > 60 && r.height() > 60 && r.width() < 400; });
                return !menus.isEmpty();
            },
            5000));
        // The menu is not on the accessibility bus; its fourth entry is
        // chosen with the keyboard, as a user may.
        for (int i = 0; i < 4; ++i)
            QVERIFY(e2e::pressKey(QStringLiteral("Down")));
        QVERIFY(e2e::pressKey(QStringLiteral("Return")));
        QList<QRect> panels;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         panels = windowsSized([](const QRect& r) { return r.size() == QSize(320, 500); });
                         return !panels.isEmpty();
                     },
                     5000),
                 qPrintable(m_program.windowList()));
        QString item;
        const QRect listed = findByName(
            panels.first().adjusted(0, 60, 0, 0), 8,
            [](const QString& n) { return n.startsWith(QStringLiteral("spectator  —  ")); }, &item);
        QVERIFY2(!listed.isNull(), "the starred word is not in the wordbook window");
        QVERIFY2(item.contains(QStringLiteral("观众")), qPrintable(item));

        // Its card shows the star filled.
        QVERIFY(e2e::pressKey(QStringLiteral("Escape")));
        QVERIFY(e2e::pressKey(QStringLiteral("F2")));
        m_program.clearSeen();
        card = showCard();
        QVERIFY2(!card.isNull(), qPrintable(m_program.seen().join('\n')));
        QVERIFY(!starOn(card, &glyph).isNull());
        QCOMPARE(glyph, QStringLiteral("★"));
    }

    void cleanupTestCase()
    {
        e2e::movePointer(kAway);
        m_yad.stop();
        m_program.stop();
    }
};

QTEST_GUILESS_MAIN(TestE2eWordbook)
#include "tst_e2e_wordbook.moc"
