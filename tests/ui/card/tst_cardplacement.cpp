/*
 * Tests the pure geometry rules behind card placement against a fixed work area and card size.
 * placeNear puts a card beside the pointer, keepOnScreen pulls an already placed rectangle back
 * inside the work area, and cardWidth bounds a wanted width between a minimum and a share of the
 * screen width. Every case is table driven and no window is created.
 */
#include "ui/card/placement.h"

#include <QtTest>

// A 1920 × 1040 work area whose top-left corner is not the origin, so a rule
// that forgets the screen's offset shows.
static const QRect kScreen(100, 40, 1920, 1040);
static const QSize kCard(400, 300);

class TstCardPlacement : public QObject {
    Q_OBJECT
private slots:
    void placeNear_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("card");
        QTest::addColumn<QPoint>("topLeft");
        // The card goes 16 px right of and below the pointer, so (500, 300) gives (516, 316). It
        // flips to the left once x + width passes right(), 2019: at pointer 1800, 1816 + 400 =
        // 2216, so x = 1800 − 400 − 16 = 1384. Below flips to above the same way against bottom(),
        // 1079.
        QTest::newRow("free space: right, below") << QPoint(500, 300) << kCard << QPoint(516, 316);
        QTest::newRow("right edge: left of the pointer") << QPoint(1800, 300) << kCard << QPoint(1384, 316);
        QTest::newRow("bottom edge: above the pointer") << QPoint(500, 900) << kCard << QPoint(516, 584);
        QTest::newRow("corner: left and above") << QPoint(1800, 900) << kCard << QPoint(1384, 584);
        // The rule compares x + width with the screen's last column.
        QTest::newRow("x + width at the last column") << QPoint(1603, 300) << kCard << QPoint(1619, 316);
        // Pointer 1604 gives x 1620 and x + width 2020, one past 2019, so the card flips to 1604 −
        // 416 = 1188; pointer 1603 keeps x at 1619.
        QTest::newRow("x + width past the last column") << QPoint(1604, 300) << kCard << QPoint(1188, 316);
        // At 1900 wide neither side fits (316 + 1900 ends past 2019 and 300 − 1916 starts before
        // 100), so the card is pushed to left() + 4 = 104; the tall row ends at top() + 4 = 44 the
        // same way.
        QTest::newRow("too wide both ways: pushed inside the left")
            << QPoint(300, 300) << QSize(1900, 300) << QPoint(104, 316);
        QTest::newRow("too tall both ways: pushed inside the top")
            << QPoint(500, 200) << QSize(400, 1000) << QPoint(516, 44);
    }
    void placeNear()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QSize, card);
        QFETCH(QPoint, topLeft);
        QCOMPARE(card::placeNear(pointer, card, kScreen), QRect(topLeft, card));
    }

    // A 4 px margin is kept on each side: right 2019 − 4 − 400 = 1615, bottom 1079 − 4 − 300 =
    // 775, left 100 + 4 = 104, top 40 + 4 = 44. A card wider than the area ends at the left
    // margin, so the left bound is applied after the right one.
    void keepOnScreen_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("inside stays") << QRect(QPoint(500, 300), kCard) << QPoint(500, 300);
        QTest::newRow("over the right edge") << QRect(QPoint(1800, 300), kCard) << QPoint(1615, 300);
        QTest::newRow("over the bottom edge") << QRect(QPoint(500, 900), kCard) << QPoint(500, 775);
        QTest::newRow("over the left edge") << QRect(QPoint(50, 300), kCard) << QPoint(104, 300);
        QTest::newRow("over the top edge") << QRect(QPoint(500, 0), kCard) << QPoint(500, 44);
        QTest::newRow("wider than the screen: left edge wins")
            << QRect(QPoint(500, 300), QSize(2000, 300)) << QPoint(104, 300);
    }
    void keepOnScreen()
    {
        QFETCH(QRect, card);
        QFETCH(QPoint, topLeft);
        QCOMPARE(card::keepOnScreen(card, kScreen), QRect(topLeft, card.size()));
    }

    // Wanted widths are clamped to the range from 330 to 80 % of the screen width: 0.8 × 1920 =
    // 1536. On a 400 px screen 80 % is 320, below the minimum, so 330 wins.
    void cardWidth_data()
    {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("width");
        QTest::newRow("wanted") << 500 << 1920 << 500;
        QTest::newRow("at least the minimum") << 100 << 1920 << 330;
        QTest::newRow("at most 80 % of the screen") << 3000 << 1920 << 1536;
        QTest::newRow("narrow screen keeps the minimum") << 680 << 400 << 330;
    }
    void cardWidth()
    {
        QFETCH(int, wanted);
        QFETCH(int, screenWidth);
        QFETCH(int, width);
        // Only the screen width varies between rows; the rectangle sits at the origin with a
        // height of 700.
        QCOMPARE(card::cardWidth(wanted, QRect(0, 0, screenWidth, 700)), width);
    }
};

QTEST_APPLESS_MAIN(TstCardPlacement)
#include "tst_cardplacement.moc"
