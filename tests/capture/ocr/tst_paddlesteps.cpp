/*
 * Tests the pure steps of the paddle pipeline on hand-built inputs, with no runtime or model. The
 * steps covered are the detection input size, the background luma, the recognition crop and width,
 * the tensor layout, box extraction from a probability map, CTC decoding, joining pieces, the
 * word-shape check and loading the character dictionary. Map builds row-major probability maps and
 * hands them to extractBoxes. steps builds one-hot score rows for ctcDecode.
 */
#include "capture/ocr/paddleocr.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A rows x cols map of zeros with helpers to paint points.
struct Map {
    int rows, cols;
    // Row-major: rows times cols floats, all zero at first.
    std::vector<float> v;
    Map(int r, int c)
        : rows(r)
        , cols(c)
        , v(size_t(r) * size_t(c), 0.0f)
    {
    }
    // Index y * cols + x. The default of 0.9 is above the 0.3 that boxThresholdAndOrder shows is
    // not text.
    void set(int x, int y, float value = 0.9f) { v[size_t(y) * size_t(cols) + size_t(x)] = value; }
    void block(int x, int y, int w, int h, float value = 0.9f)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                set(i, j, value);
    }
    // Passes rows before cols, which is the order extractBoxes takes.
    QVector<QRect> boxes() const { return paddle::extractBoxes(v.data(), rows, cols); }
};

// One-hot scores for a sequence of class indices.
std::vector<float> steps(const QList<int>& classes, int count)
{
    // classes.size() time steps of count scores each. Every score is 0.01 except 0.9 at the chosen
    // class, so that class wins its step.
    std::vector<float> out(size_t(classes.size()) * size_t(count), 0.01f);
    for (int t = 0; t < classes.size(); ++t)
        out[size_t(t) * size_t(count) + size_t(classes[t])] = 0.9f;
    return out;
}

QString writeFile(QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

} // namespace

class TestPaddleSteps : public QObject {
    Q_OBJECT

private slots:
    // The row names show the boundary: below 1600 wide the long side goes to 1280, and from 1600
    // the picture is doubled. The sides then land on multiples of 32, under the 5000 and pixel
    // caps.
    void detectionSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1599 wide: long side to 1280") << QSize(1599, 100) << QSize(1280, 96);
        QTest::newRow("1600 wide: doubled") << QSize(1600, 100) << QSize(3200, 224);
        QTest::newRow("strip 800x200") << QSize(800, 200) << QSize(1280, 320);
        QTest::newRow("tall narrow") << QSize(100, 1000) << QSize(128, 1280);
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(1280, 1280);
        QTest::newRow("5000 cap, thin") << QSize(10000, 40) << QSize(5024, 32);
        QTest::newRow("pixel cap square") << QSize(10000, 10000) << QSize(3968, 3968);
        // Doubling gives 8000 by 6000. The expected 4608 by 3456 keeps 4:3, divides by 32 and
        // holds 15,925,248 pixels, under the 16,000,000 checked below.
        QTest::newRow("pixel cap 4:3") << QSize(4000, 3000) << QSize(4608, 3456);
    }
    void detectionSize()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, expected);
        const QSize got = paddle::detectionSize(picture.width(), picture.height());
        QCOMPARE(got, expected);
        // Checked on every row, not only through the expected sizes.
        QCOMPARE(got.width() % 32, 0);
        QCOMPARE(got.height() % 32, 0);
        QVERIFY(qint64(got.width()) * got.height() <= 16000000);
    }

    void darkBackground_data()
    {
        QTest::addColumn<QList<int>>("greys");
        QTest::addColumn<double>("luma");
        QTest::addColumn<bool>("dark");
        // 60 is not dark and 59.9 is, so kDarkLuma lies above 59.9 and at or below 60, and the
        // comparison is strict.
        QTest::newRow("exactly 60") << QList<int>(10, 60) << 60.0 << false;
        // Nine pixels of 60 and one of 59: 1797 / 30.
        QList<int> almost(9, 60);
        almost << 59;
        QTest::newRow("59.9") << almost << 59.9 << true;
        QTest::newRow("white") << QList<int>(10, 255) << 255.0 << false;
        QTest::newRow("black") << QList<int>(10, 0) << 0.0 << true;
    }
    void darkBackground()
    {
        QFETCH(QList<int>, greys);
        QFETCH(double, luma);
        QFETCH(bool, dark);
        // One row of grey pixels; the expected luma is their plain mean.
        QImage img(int(greys.size()), 1, QImage::Format_RGB888);
        for (int x = 0; x < greys.size(); ++x)
            img.setPixelColor(x, 0, QColor(greys[x], greys[x], greys[x]));
        const double got = paddle::averageLuma(img);
        QVERIFY2(qAbs(got - luma) < 1e-9, qPrintable(QString::number(got, 'f', 6)));
        QCOMPARE(got < paddle::kDarkLuma, dark);
    }

    void samplingGrid()
    {
        // Only every t-th column of every s-th row counts: a picture whose
        // sampled points are black reads as dark whatever lies between them.
        QImage img(200, 100, QImage::Format_RGB888);
        img.fill(Qt::white);
        // s = 100 / 50 = 2 and t = 20000 / 5000 = 4, so rows 0, 2, 4 and so on and columns 0, 4, 8
        // and so on are the sampled points painted black.
        const int s = 100 / 50, t = (200 * 100) / 5000;
        for (int y = 0; y < 100; y += s)
            for (int x = 0; x < 200; x += t)
                img.setPixelColor(x, y, Qt::black);
        QCOMPARE(paddle::averageLuma(img), 0.0);
        // A null picture gives 255 and so counts as light.
        QCOMPARE(paddle::averageLuma(QImage()), 255.0);
    }

    void recognitionSizes_data()
    {
        QTest::addColumn<QSize>("crop");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<int>("width");
        // 126 by 63 is scaled by 64 / 63 to 128 by 64, and the width is then 128 * 48 / 64 = 96.
        QTest::newRow("63 high is raised to 64") << QSize(126, 63) << QSize(128, 64) << 96;
        QTest::newRow("64 high keeps its size") << QSize(128, 64) << QSize(128, 64) << 96;
        // 40 * 64 / 14 = 182.9 gives 183, and 183 * 48 / 64 = 137.25 gives 137.
        QTest::newRow("small UI word") << QSize(40, 14) << QSize(183, 64) << 137;
        // 3000 * 48 / 64 = 2250 is capped at 1600.
        QTest::newRow("long line capped at 1600") << QSize(3000, 64) << QSize(3000, 64) << 1600;
        // 4 * 48 / 200 = 0.96 is raised to the minimum of 4.
        QTest::newRow("narrow gets at least 4") << QSize(4, 200) << QSize(4, 200) << 4;
    }
    void recognitionSizes()
    {
        QFETCH(QSize, crop);
        QFETCH(QSize, scaled);
        QFETCH(int, width);
        QCOMPARE(paddle::recognitionCropSize(crop), scaled);
        QCOMPARE(paddle::recognitionWidth(scaled), width);
    }

    void tensorLayout()
    {
        // Planes are blue, green, red, each normalised with its own mean/scale.
        QImage img(2, 1, QImage::Format_RGB888);
        img.setPixelColor(0, 0, QColor(255, 0, 0));
        img.setPixelColor(1, 0, QColor(0, 0, 255));
        // Planar layout: the value for plane p at pixel x is at p * 2 + x here, so det[4] is plane
        // 2, pixel 0.
        const std::vector<float> det = paddle::detectionTensor(img, QSize(2, 1));
        QCOMPARE(det.size(), size_t(6));
        QCOMPARE(det[0], (0.0f - 0.485f) / 0.229f); // blue of the red pixel
        QCOMPARE(det[1], (1.0f - 0.485f) / 0.229f); // blue of the blue pixel
        QCOMPARE(det[4], (1.0f - 0.406f) / 0.225f); // red of the red pixel
        // The recognition tensor is 3 planes of 48 rows by the given width 4, with every value in
        // [-1, 1].
        const std::vector<float> rec = paddle::recognitionTensor(img, 4);
        QCOMPARE(rec.size(), size_t(3 * 48 * 4));
        for (float v : rec)
            QVERIFY(v >= -1.0f && v <= 1.0f);
    }

    void boxes_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("boxes");
        QTest::newRow("15 points dropped") << 15 << 0;
        QTest::newRow("16 points kept") << 16 << 1;
    }
    void boxes()
    {
        QFETCH(int, points);
        QFETCH(int, boxes);
        Map m(40, 40);
        // 4 by 4 gives 16 points. Zeroing one corner leaves 15, which the expectations show is one
        // too few for a box.
        m.block(10, 10, 4, 4);
        if (points == 15)
            m.set(13, 13, 0.0f);
        const QVector<QRect> got = m.boxes();
        QCOMPARE(got.size(), boxes);
        if (boxes)
            QCOMPARE(got.first(), QRect(8, 8, 8, 8)); // padded by 2 on every side
    }

    void boxThresholdAndOrder()
    {
        Map m(60, 100);
        m.block(50, 5, 10, 4); // second in reading order... found first (row 5)
        m.block(5, 20, 20, 5); // found second
        m.block(40, 40, 6, 6, 0.3f); // exactly 0.3 is not text
        m.block(70, 40, 8, 8, 0.31f); // just above: text
        // The boxes come in the order of their first scanned row, not left to right, and the 0.3
        // block is dropped.
        const QVector<QRect> got = m.boxes();
        QCOMPARE(got.size(), 3);
        // 10 by 4 = 40 points: sqrt(40) * 0.22 = 1.39, so the padding is the minimum of 2, and x
        // 50..59, y 5..8 becomes x 48..61, y 3..10.
        QCOMPARE(got[0], QRect(48, 3, 14, 8));
        QCOMPARE(got[1], QRect(3, 18, 24, 9)); // pad = max(2, trunc(sqrt(100) * 0.22)) = 2
        QCOMPARE(got[2], QRect(68, 38, 12, 12));
    }

    void boxPaddingGrowsAndClamps()
    {
        Map m(30, 200);
        m.block(0, 0, 150, 30); // 4500 points: pad = trunc(67.08 * 0.22) = 14
        const QVector<QRect> got = m.boxes();
        QCOMPARE(got.size(), 1);
        // Padding 14 would reach x -14..163 and y -14..43. Clamped to the 200 by 30 map, that is x
        // 0..163, width 164, and the full 30 rows.
        QCOMPARE(got.first(), QRect(0, 0, 164, 30));
    }

    void boxScoreRule_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("boxes");
        QTest::newRow("filled bar") << "bar" << 1;
        QTest::newRow("L of thin lines") << "L" << 0;
        QTest::newRow("staircase") << "stairs" << 0;
        QTest::newRow("too thin after padding") << "thin" << 0;
    }
    void boxScoreRule()
    {
        // The score is the mean over the component's bounding rectangle, so
        // sparse shapes whose points alone would pass are dropped.
        QFETCH(QString, shape);
        QFETCH(int, boxes);
        Map m(shape == "thin" ? 3 : 40, shape == "thin" ? 40 : 40);
        if (shape == "bar") {
            m.block(5, 5, 20, 4);
        } else if (shape == "L") {
            // The L has 20 + 20 - 1 = 39 points in a 20 by 20 rectangle, so its mean score is 39 *
            // 0.9 / 400, about 0.09.
            m.block(5, 5, 20, 1);
            m.block(5, 5, 1, 20);
        } else if (shape == "stairs") {
            // Two points per row over 20 rows: 40 points spread over a 21 by 20 rectangle.
            for (int i = 0; i < 20; ++i) {
                m.set(5 + i, 5 + i);
                m.set(6 + i, 5 + i);
            }
        } else {
            // A 40 by 3 block fills the whole 3-row map; even after padding, clamped to the map,
            // the box is still 3 rows high, and the row expects no box.
            m.block(0, 0, 40, 3);
        }
        QCOMPARE(m.boxes().size(), boxes);
    }

    void boxesOnBadMaps()
    {
        // A null map, zero rows, a single point under the 16-point minimum and an all-NaN map must
        // each give an empty list.
        QVERIFY(paddle::extractBoxes(nullptr, 10, 10).isEmpty());
        const float one = 1.0f;
        QVERIFY(paddle::extractBoxes(&one, 0, 1).isEmpty());
        QVERIFY(paddle::extractBoxes(&one, 1, 1).isEmpty());
        std::vector<float> nan(64 * 64, std::numeric_limits<float>::quiet_NaN());
        QVERIFY(paddle::extractBoxes(nan.data(), 64, 64).isEmpty());
    }

    void ctc_data()
    {
        QTest::addColumn<QList<int>>("classes");
        QTest::addColumn<QString>("text");
        // Classes: 0 blank, 1 "a", 2 "b", 3 "" (empty line), 4 " " (space).
        QTest::newRow("repeat collapses") << QList<int> {1, 1, 2, 2, 2} << "ab";
        QTest::newRow("blank separates repeats") << QList<int> {1, 0, 1} << "aa";
        QTest::newRow("space class") << QList<int> {1, 4, 2} << "a b";
        QTest::newRow("outer spaces trimmed") << QList<int> {4, 1, 4} << "a";
        QTest::newRow("empty entry writes nothing") << QList<int> {1, 3, 1} << "aa";
        QTest::newRow("all blank") << QList<int> {0, 0, 0} << "";
        // The scores have 6 classes but the list has 5 entries, so class 5 has no entry and adds
        // nothing.
        QTest::newRow("class past the list ignored") << QList<int> {1, 5, 2} << "ab";
    }
    void ctc()
    {
        QFETCH(QList<int>, classes);
        QFETCH(QString, text);
        const QStringList dict {QString(), "a", "b", QString(), " "};
        // Count 6, one more than the dictionary, so the out-of-range row can be built.
        const std::vector<float> s = steps(classes, 6);
        QCOMPARE(paddle::ctcDecode(s.data(), classes.size(), 6, dict), text);
    }

    void ctcTiesTakeFirst()
    {
        const QStringList dict {QString(), "a", "b"};
        const std::vector<float> s {0.1f, 0.4f, 0.4f};
        // 0.4 for "a" and 0.4 for "b" tie, and the lower index wins.
        QCOMPARE(paddle::ctcDecode(s.data(), 1, 3, dict), QString("a"));
        const std::vector<float> blankTie {0.5f, 0.5f, 0.0f};
        // A tie between blank and "a" goes to blank, so the result is empty.
        QCOMPARE(paddle::ctcDecode(blankTie.data(), 1, 3, dict), QString());
    }

    void join_data()
    {
        QTest::addColumn<QList<OcrItem>>("pieces");
        QTest::addColumn<QStringList>("texts");
        // "ta" ends at 10 + 12 = 22 and "ble" starts at 25, a gap of 3, so they join; at 19 they
        // overlap by 3 and stay apart.
        QTest::newRow("ta ble gap 3") << QList<OcrItem> {{"ta", {10, 10, 12, 16}}, {"ble", {25, 10, 18, 16}}}
                                      << QStringList {"table"};
        QTest::newRow("ta ble gap -3") << QList<OcrItem> {{"ta", {10, 10, 12, 16}}, {"ble", {19, 10, 18, 16}}}
                                       << QStringList {"ta", "ble"};
        // The gap of 29 - 22 = 7 is more than 6, half the narrower width of 12.
        QTest::newRow("gap over half the narrower")
            << QList<OcrItem> {{"ta", {10, 10, 12, 16}}, {"ble", {29, 10, 18, 16}}} << QStringList {"ta", "ble"};
        QTest::newRow("sorted by x first")
            << QList<OcrItem> {{"ble", {25, 10, 18, 16}}, {"ta", {10, 10, 12, 16}}} << QStringList {"table"};
        QTest::newRow("other row") << QList<OcrItem> {{"ta", {10, 10, 12, 16}}, {"ble", {25, 40, 18, 16}}}
                                   << QStringList {"ta", "ble"};
        QTest::newRow("next starts with a digit")
            << QList<OcrItem> {{"ta", {10, 10, 12, 16}}, {"1e", {25, 10, 18, 16}}} << QStringList {"ta", "1e"};
        // "a" and "ble" are 1 pixel apart and join as "able", while "q" and "rst" at the same
        // spacing stay apart; the row names tie this to the vowel.
        QTest::newRow("short pair forming a word")
            << QList<OcrItem> {{"a", {10, 10, 6, 16}}, {"ble", {17, 10, 18, 16}}} << QStringList {"able"};
        QTest::newRow("short pair without vowel")
            << QList<OcrItem> {{"q", {10, 10, 6, 16}}, {"rst", {17, 10, 18, 16}}} << QStringList {"q", "rst"};
        QTest::newRow("single item") << QList<OcrItem> {{"word", {0, 0, 40, 16}}} << QStringList {"word"};
    }
    void join()
    {
        QFETCH(QList<OcrItem>, pieces);
        QFETCH(QStringList, texts);
        const QList<OcrItem> joined = paddle::joinPieces(pieces);
        QStringList got;
        for (const OcrItem& i : joined)
            got << i.text;
        QCOMPARE(got, texts);
        // The joined rectangle spans both pieces: from x 10 to 25 + 18 = 43, a width of 33.
        if (texts == QStringList {"table"})
            QCOMPARE(joined.first().rect, QRect(10, 10, 33, 16));
    }

    void wordShape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        // From the rows: 3 to 18 letters, at most 45 characters in all, at least one vowel with y
        // counted, punctuation allowed around the word, and one inner hyphen or apostrophe but no
        // digits, spaces or doubled joiners.
        QTest::newRow("word") << "table" << true;
        QTest::newRow("surrounding punctuation") << "(table)," << true;
        QTest::newRow("hyphenated") << "well-known" << true;
        QTest::newRow("apostrophe") << "don't" << true;
        QTest::newRow("double hyphen") << "well--known" << false;
        QTest::newRow("hyphen then apostrophe") << "ab-'cd" << false;
        QTest::newRow("digit inside") << "ta6le" << false;
        QTest::newRow("two words") << "big table" << false;
        QTest::newRow("no vowel") << "rhythm" << true; // y counts
        QTest::newRow("no vowel at all") << "pfft" << false;
        QTest::newRow("two letters") << "an" << false;
        QTest::newRow("three letters") << "ant" << true;
        QTest::newRow("18 letters") << QString(17, 'b') + "a" << true;
        QTest::newRow("19 letters") << QString(18, 'b') + "a" << false;
        QTest::newRow("over 45 characters") << QString(46, '.') + "" << false;
        QTest::newRow("only punctuation") << "--..--" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("accented") << "café" << true;
    }
    void wordShape()
    {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QCOMPARE(paddle::hasWordShape(text), passes);
    }

    void charDict_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        // Entry 0 is an empty string for the blank class. LF, CRLF and CR all split lines, lines
        // are trimmed except that a spaces-only line becomes one space, empty lines keep their
        // index, and empty, break-only or non-UTF-8 input gives no entries.
        QTest::newRow("LF") << QByteArray("a\nb\n ") << QStringList {"", "a", "b", " "};
        QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n ") << QStringList {"", "a", "b", " "};
        QTest::newRow("CR") << QByteArray("a\rb\r ") << QStringList {"", "a", "b", " "};
        QTest::newRow("two spaces give one") << QByteArray("a\n  \nb") << QStringList {"", "a", " ", "b"};
        QTest::newRow("empty line keeps numbering") << QByteArray("a\n\nb\n") << QStringList {"", "a", "", "b", ""};
        QTest::newRow("trimmed") << QByteArray(" a \nb") << QStringList {"", "a", "b"};
        QTest::newRow("UTF-8") << QByteArray("\xe4\xb8\x80\n\xc3\xa9") << QStringList {"", "一", "é"};
        QTest::newRow("empty file") << QByteArray() << QStringList {};
        QTest::newRow("only line breaks") << QByteArray("\n\n\r\n") << QStringList {};
        QTest::newRow("not UTF-8") << QByteArray("a\n\xff\xfe\n") << QStringList {};
    }
    void charDict()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "dict.txt", bytes);
        // Only this row warns, so the warning is matched only here and any other warning still
        // fails.
        if (QByteArray(QTest::currentDataTag()) == "not UTF-8")
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^PaddleOCR: char dict is not UTF-8 .*dict.txt$"));
        QCOMPARE(paddle::loadCharDict(path), entries);
    }

    void charDictMissing()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^PaddleOCR: cannot open char dict /nonexistent/dict.txt$"));
        // A missing file gives an empty list along with the cannot-open warning.
        QVERIFY(paddle::loadCharDict("/nonexistent/dict.txt").isEmpty());
    }
};

// No text is drawn with fonts here, so a core application is enough.
QTEST_GUILESS_MAIN(TestPaddleSteps)
#include "tst_paddlesteps.moc"
