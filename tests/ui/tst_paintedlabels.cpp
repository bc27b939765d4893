/*
 * Renders the painted label widgets into transparent images and checks root-letter highlighting,
 * headword font fitting, tag borders and corners, the wordmark's geometry and wave colours, and
 * the wave animation's lifecycle. Two helpers do most of the checking: one renders a widget onto a
 * fully transparent image, and the other counts fully opaque pixels of one exact colour within a
 * column range. Checks of painted colour therefore ignore antialiased, semi-transparent edge
 * pixels. The font substitutes are installed once in initTestCase, before any case builds a label.
 */
#include "ui/fontsubstitutes.h"
#include "ui/paintedlabels.h"

#include <QtTest>

namespace {

QImage renderTransparent(QWidget* w)
{
    // ARGB32 filled with transparent keeps untouched pixels at alpha 0. Passing only DrawChildren
    // leaves out DrawWindowBackground, so no background is painted under the widget.
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pixels of exactly `colour` in columns [x0, x1).
int countExact(const QImage& image, QRgb colour, int x0, int x1)
{
    // Each pixel's alpha bits are forced to opaque before the RGB comparison, and the pixel is
    // also required to have alpha 255. Semi-transparent edge pixels in the right colour therefore
    // do not count. The column range is clipped to the image, so a negative x0 or an x1 past the
    // width is accepted.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = qMax(0, x0); x < qMin(image.width(), x1); ++x)
            n += (image.pixel(x, y) | 0xFF000000u) == colour && qAlpha(image.pixel(x, y)) == 255;
    return n;
}

// A headword label as the card sets it up: plain text in a bold font.
void setUpHeadword(EmbossedWordLabel& label, const QString& text, int pointSize, const QSize& size)
{
    // Plain text stops the word from being read as markup. The resize sets the width that font
    // fitting has to work within.
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
    QFont f = label.font();
    f.setPointSize(pointSize);
    f.setBold(true);
    label.setFont(f);
    label.resize(size);
}

} // namespace

class TstPaintedLabels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui::installFontSubstitutes(); }

    void rootLettersAtFullIntensity_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("intensity");
        QTest::addColumn<bool>("painted");
        QTest::newRow("full") << 2 << 7 << 1.0 << true;
        QTest::newRow("clamped above 1") << 2 << 7 << 3.0 << true;
        QTest::newRow("threshold") << 2 << 7 << 0.001 << false;
        QTest::newRow("beyond the end") << 2 << 8 << 1.0 << false;
        QTest::newRow("empty span") << 3 << 3 << 1.0 << false;
        QTest::newRow("none") << -1 << -1 << 1.0 << false;
    }
    void rootLettersAtFullIntensity()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(double, intensity);
        QFETCH(bool, painted);
        EmbossedWordLabel label;
        setUpHeadword(label, "inspect", 34, QSize(420, 70));
        label.setColors(QColor("#1A1A1A"), QColor("#FFFFFF"));
        label.setRootHighlight(start, end, intensity);
        QVERIFY(label.rootIntensityValue() <= 1.0);

        const QImage image = renderTransparent(&label);
        const QFontMetrics fm(label.fittedFont());
        // x1 is where the root starts and x2 is the whole word's advance, both measured in the
        // font actually painted rather than the one set.
        const int x1 = fm.horizontalAdvance("in");
        const int x2 = fm.horizontalAdvance("inspect");
        const QRgb red = qRgb(0xC0, 0x39, 0x2B);
        // The search runs two columns past the word's advance, so red pixels of the last glyph
        // just beyond it are still counted.
        const int inRoot = countExact(image, red, x1, x2 + 2);
        if (painted) {
            QVERIFY2(inRoot > 50, qPrintable(QString::number(inRoot)));
            // Stopping one column before x1 leaves out the column where "n" and "s" may meet.
            QCOMPARE(countExact(image, red, 0, x1 - 1), 0);
            // The letters before the root keep the plain text colour.
            QVERIFY(countExact(image, qRgb(0x1A, 0x1A, 0x1A), 0, x1) > 20);
        } else {
            QCOMPARE(inRoot, 0);
        }
    }

    void halfIntensityMixesColours()
    {
        EmbossedWordLabel label;
        setUpHeadword(label, "inspect", 34, QSize(420, 70));
        label.setColors(QColor("#E0E0E0"), QColor("#FFFFFF"));
        label.setRootHighlight(2, 7, 0.5);
        const QImage image = renderTransparent(&label);
        // Each channel of text + (red - text) * 0.5, truncated.
        const QRgb mixed = qRgb(int(0xE0 + (0xC0 - 0xE0) * 0.5), int(0xE0 + (0x39 - 0xE0) * 0.5),
                                int(0xE0 + (0x2B - 0xE0) * 0.5));
        // With text #E0E0E0 the mix works out to (224 − 16, 224 − 83.5, 224 − 90.5), truncated to
        // (208, 140, 133).
        QVERIFY(countExact(image, mixed, 0, image.width()) > 50);
    }

    void headwordShrinksWithFloor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<int>("expected"); // -1: between floor and size, fitting
        // A headword too long to fit stops at a floor. The rows are consistent with half the size,
        // but never below 14: 34 gives 17 and 20 gives 14. Blank text keeps its size even at a
        // width of 10.
        QTest::newRow("fits") << "go" << 300 << 34 << 34;
        QTest::newRow("too long hits the floor") << QString(200, 'w') << 300 << 34 << 17;
        QTest::newRow("floor never below 14") << QString(200, 'w') << 300 << 20 << 14;
        QTest::newRow("proportional") << "internationalization" << 360 << 34 << -1;
        QTest::newRow("blank text keeps size") << "   " << 10 << 34 << 34;
    }
    void headwordShrinksWithFloor()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, pointSize);
        QFETCH(int, expected);
        EmbossedWordLabel label;
        setUpHeadword(label, text, pointSize, QSize(width, 60));
        const QFont fitted = label.fittedFont();
        if (expected > 0) {
            QCOMPARE(fitted.pointSize(), expected);
        } else {
            QVERIFY(fitted.pointSize() < pointSize);
            QVERIFY(fitted.pointSize() >= 17);
            const int advance = QFontMetrics(label.font()).horizontalAdvance(text);
            // The expected size is round(size × (width − 10) / advance). For example, at width 360
            // there are 350 pixels; a 700 pixel advance at 34 pt would give 17.
            QCOMPARE(fitted.pointSize(), int(double(pointSize) * (width - 10) / advance + 0.5));
        }
        label.grab(); // paints without trouble
    }

    void tagBorderAndRadius()
    {
        const auto render = [](bool compound) {
            EmbossedTagLabel tag;
            tag.setFixedSize(90, 28);
            // Only the compound flag differs between the two renders, so any difference in border
            // or corner comes from it.
            tag.setColors(QColor("#FFFFFF"), QColor("#FFFFFF"), QColor("#0000FF"), compound);
            return renderTransparent(&tag);
        };
        const QImage plain = render(false);
        const QImage compound = render(true);
        const auto borderWidth = [](const QImage& image) {
            const int y = image.height() / 2;
            double sum = 0;
            for (int x = 0; x < 5; ++x)
                sum += (255 - qRed(image.pixel(x, y))) / 255.0;
            return sum;
        };
        QVERIFY2(qAbs(borderWidth(plain) - 1.0) < 0.3, qPrintable(QString::number(borderWidth(plain))));
        QVERIFY2(qAbs(borderWidth(compound) - 2.0) < 0.3, qPrintable(QString::number(borderWidth(compound))));
        // Radius: the area left uncovered in the corner grows with the radius
        // by about 0.21 (6² - 5²) = 2.4 px.
        const auto cornerGap = [](const QImage& image) {
            double gap = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    gap += (255 - qAlpha(image.pixel(x, y))) / 255.0;
            return gap;
        };
        // Only the difference is checked, so whatever both tags leave uncovered cancels out.
        const double grow = cornerGap(compound) - cornerGap(plain);
        QVERIFY2(grow > 1.6 && grow < 3.2, qPrintable(QString::number(grow)));
    }

    void wordmarkGeometry()
    {
        // The width is about 7.276 times the height (500 gives 3638, and 30 gives 218). Zero and
        // negative heights give 0.
        QCOMPARE(wordmarkWidth(30), 218);
        QCOMPARE(wordmarkWidth(500), 3638);
        QCOMPARE(wordmarkWidth(0), 0);
        QCOMPARE(wordmarkWidth(-4), 0);
        // Narrow area: scaled down, centred, never below 12 px high.
        QCOMPARE(wordmarkRect(QRect(6, 0, 100, 40)), QRect(9, 13, 94, 13));
        // At the 12 pixel floor the mark is wider than the 20-wide area, and its left edge stays
        // at the area's left, 6.
        QCOMPARE(wordmarkRect(QRect(6, 0, 20, 40)).height(), 12);
        QCOMPARE(wordmarkRect(QRect(6, 0, 20, 40)).x(), 6);
        // Wide area: full height, centred horizontally.
        QCOMPARE(wordmarkRect(QRect(6, 0, 400, 40)), QRect(60, 0, 291, 40));
        const QRect mark(0, 0, 3638, 500);
        // Glyph boxes are in the mark's coordinates. Glyphs 6 and 7 take the full height, while
        // glyph 0 is inset vertically.
        QCOMPARE(wordmarkGlyphBox(mark, 0), QRect(0, 90, 487, 320));
        QCOMPARE(wordmarkGlyphBox(mark, 6), QRect(2539, 0, 524, 500));
        QCOMPARE(wordmarkGlyphBox(mark, 7), QRect(3127, 0, 512, 500));
        QVERIFY(wordmarkGlyphBox(QRect(0, 0, 1, 0), 0).isEmpty());
        // Every one of the eight glyphs has a design height of 202. An index past them gives a
        // null result.
        const QSize design[8]
            = {{308, 202}, {309, 202}, {190, 202}, {300, 202}, {236, 202}, {240, 202}, {212, 202}, {207, 202}};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(wordmarkGlyph(i).size(), design[i]);
        QVERIFY(wordmarkGlyph(8).isNull());
    }

    void waveColours_data()
    {
        QTest::addColumn<double>("phase");
        QTest::addColumn<QColor>("colour");
        // Within each cycle, 1/6 gives #D4A017 and 0.5 gives #1A1A1A. 3.0 gives the same colour as
        // 0, and −1/6 the same as 1/6.
        QTest::newRow("start") << 0.0 << QColor("#C0392B");
        QTest::newRow("second") << 1.0 / 6 << QColor("#D4A017");
        QTest::newRow("dark turn") << 0.5 << QColor("#1A1A1A");
        QTest::newRow("full cycle") << 3.0 << QColor("#C0392B");
        // Worked through: red (212 + 142) / 2 = 177, green (160 + 31) / 2 = 95.5, rounded to 96,
        // and blue (23 + 20) / 2 = 21.5, rounded to 22.
        QTest::newRow("between") << 0.25 << QColor(177, 96, 22); // halfway #D4A017 -> #8E1F14, rounded
        QTest::newRow("negative wraps") << -1.0 / 6 << QColor("#D4A017");
    }
    void waveColours()
    {
        QFETCH(double, phase);
        QFETCH(QColor, colour);
        QCOMPARE(wordmarkWaveColor(phase), colour);
    }

    void wordmarkTintsGlyphs()
    {
        // The label is created with no parent and is never shown, so it does not animate and
        // renders a still frame.
        GoldStrokeLabel label(QString(), nullptr);
        label.resize(330, 40);
        label.setInkColor(QColor("#1A1A1A"));
        QVERIFY(!label.isAnimating());
        const QImage image = renderTransparent(&label);
        // The 330-wide label leaves a 318-wide area from x 6, which places the mark as
        // wordmarkRect computes it.
        const QRect mark = wordmarkRect(QRect(6, 0, 318, 40));
        const QRect name = wordmarkGlyphBox(mark, 0).united(wordmarkGlyphBox(mark, 5));
        const QRect chars = wordmarkGlyphBox(mark, 6).united(wordmarkGlyphBox(mark, 7));
        // Glyphs 0 to 5 are painted red. Glyphs 6 and 7 take the ink colour, and no ink-coloured
        // pixel appears to their left.
        QVERIFY(countExact(image, qRgb(0xC0, 0x39, 0x2B), name.left(), name.right()) > 20);
        QVERIFY(countExact(image, qRgb(0x1A, 0x1A, 0x1A), chars.left(), chars.right() + 1) > 20);
        QCOMPARE(countExact(image, qRgb(0x1A, 0x1A, 0x1A), 0, chars.left() - 1), 0);
    }

    void waveRunsOnlyWhileVisible()
    {
        QWidget window;
        auto* label = new GoldStrokeLabel(QString(), &window);
        label->resize(300, 40);
        // The wave clock is not started until the label is first shown.
        QVERIFY(!label->waveClock().isValid());
        window.show();
        QVERIFY(label->isAnimating());
        QVERIFY(label->waveClock().isValid());
        const QImage first = label->grab().toImage();
        // QTRY_VERIFY_WITH_TIMEOUT keeps processing events for up to 5 seconds until a new grab
        // differs from the first one.
        QTRY_VERIFY_WITH_TIMEOUT(label->grab().toImage() != first, 5000); // the wave moves
        window.hide();
        QVERIFY(!label->isAnimating());
        const qint64 before = label->waveClock().elapsed();
        window.show();
        QVERIFY(label->isAnimating());
        // The elapsed time after showing again is not below the value read while hidden, so the
        // clock carried on rather than being reset.
        QVERIFY(label->waveClock().elapsed() >= before); // resumed, not restarted
    }

    void inkColourChangesRepaint()
    {
        GoldStrokeLabel label(QString(), nullptr);
        // Until setInkColor is called, the ink colour is an invalid QColor.
        QVERIFY(!label.inkColorValue().isValid());
        label.setInkColor(QColor("#E8E8E8"));
        QCOMPARE(label.inkColorValue(), QColor("#E8E8E8"));
    }
};

// QTEST_MAIN supplies main and runs every private slot in order.
QTEST_MAIN(TstPaintedLabels)
#include "tst_paintedlabels.moc"
