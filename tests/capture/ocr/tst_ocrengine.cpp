/*
 * Tests OcrEngine from start to end with the real runtime library and models. initTestCase loads
 * one shared engine, and most later slots use it, so that slot must run first. The shared engine
 * is checked on rendered text pictures for the expected words, box positions, the number of model
 * runs per picture, concurrent use and degenerate pictures. Separate engines cover each failed
 * load with its exact warning, a reload after a failure, and hand-written models whose output rank
 * the pipeline does not expect.
 */
#include "capture/ocr/ocrengine.h"
#include "onnxwriter.h"
#include "textpicture.h"

#include <QtConcurrent>
#include <QtTest>

// The real runtime library and the real models, installed beside the test
// programs by the setup (scripts/assets/ocr-models.sh).
namespace {

// Ends with a slash, so callers append bare file names.
QString modelDir()
{
    return QCoreApplication::applicationDirPath() + "/models/";
}

// Splits every item's text on runs of anything but ASCII letters and lowercases the parts, so
// "Jumps," matches "jumps". Case and punctuation never fail a match, but a non-ASCII letter splits
// a word in two.
QStringList wordsOf(const QList<OcrItem>& items)
{
    // Static, so the expression is built once and reused on later calls.
    static const QRegularExpression nonLetters("[^A-Za-z]+");
    QStringList words;
    for (const OcrItem& item : items)
        for (const QString& w : item.text.split(nonLetters, Qt::SkipEmptyParts))
            words << w.toLower();
    return words;
}

// Returns an empty path if the file cannot be opened, so that case reaches init as an empty path
// rather than stopping the test here.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

} // namespace

// engine is loaded once in initTestCase and shared by the slots that read text; det, rec and dict
// keep the real paths that failedLoads, reloadReplacesPipeline and unexpectedOutputRank start
// from.
class TestOcrEngine : public QObject {
    Q_OBJECT

    OcrEngine engine;
    QString det, rec, dict;

private slots:
    void initTestCase()
    {
        det = modelDir() + "v6_small_det.onnx";
        rec = modelDir() + "v6_small_rec.onnx";
        dict = modelDir() + "v6_dict.txt";
        // Stops at once with the setup command, rather than letting every later slot fail with a
        // less clear message.
        if (!QFile::exists(det) || !QFile::exists(QCoreApplication::applicationDirPath() + "/libonnxruntime.so.1"))
            QFAIL("runtime or models missing: run scripts/assets/ocr-models.sh BUILD_DIR");
        // Before init the engine reports not ready, and recognize gives an empty list instead of
        // failing.
        QVERIFY(!engine.isReady());
        QVERIFY(engine.recognize(textPicture("table", "DejaVu Sans", 16, false)).isEmpty());
        // Must be registered before init. An ignored message that never arrives fails the test, so
        // this also requires the ready line, with its input names and the pinned count of 6626
        // dictionary entries.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^PaddleOCR: ready \\| det_in=x \\| det_out=\\S+ "
                                                "\\| rec_in=x \\| rec_out=\\S+ \\| dict=6626$"));
        QTest::ignoreMessage(QtDebugMsg, "OcrEngine: PP-OCRv6 loaded");
        QVERIFY(engine.init(det, rec, dict));
        QVERIFY(engine.isReady());
    }

    // Five sizes times light and dark times three texts give 30 rows, plus the two fixed rows at
    // the end.
    void readsRenderedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("expected");
        const QString sentence = "The quick brown fox jumps over the lazy dog";
        // Only these words must be found; the other words of the sentence may be missed or misread
        // without failing the row.
        const QStringList sentenceWords {"quick", "brown", "fox", "jumps"};
        const QString shell = "user@host:~/src$ grep -rn pattern *.cpp";
        for (int px : {11, 12, 13, 14, 16}) {
            for (bool dark : {false, true}) {
                const QByteArray tag = QByteArray::number(px) + (dark ? "px dark" : "px light");
                QTest::newRow("UI " + tag) << sentence << "DejaVu Sans" << px << dark << sentenceWords;
                QTest::newRow("terminal " + tag) << sentence << "DejaVu Sans Mono" << px << dark << sentenceWords;
                QTest::newRow("shell " + tag)
                    << shell << "DejaVu Sans Mono" << px << dark << QStringList {"grep", "pattern"};
            }
        }
        QTest::newRow("UI labels, monospace 16px")
            << "Settings  File  Edit  View  Help"
            << "DejaVu Sans Mono" << 16 << false << QStringList {"settings", "file", "edit", "view", "help"};
        QTest::newRow("one word") << "dictionary"
                                  << "DejaVu Sans" << 14 << false << QStringList {"dictionary"};
    }
    void readsRenderedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, family);
        QFETCH(int, pixelSize);
        QFETCH(bool, dark);
        QFETCH(QStringList, expected);
        const QImage picture = textPicture(text, family, pixelSize, dark);
        // For dark pictures the inversion message is required, not just tolerated, so a dark
        // picture that was not inverted fails the row.
        if (dark)
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^PaddleOCR: dark bg detected \\(avgLuma=[0-9.]+\\), "
                                                    "inverted before OCR$"));
        const QList<OcrItem> items = engine.recognize(picture);
        const QStringList words = wordsOf(items);
        for (const QString& w : expected)
            QVERIFY2(words.contains(w), qPrintable(w + " not in: " + words.join(' ')));
        // No box may reach outside the picture.
        for (const OcrItem& item : items)
            QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(item.rect));
    }

    // The lines are drawn at baselines y 40 and y 160, so the probe points 6 pixels above each
    // baseline fall inside the glyphs of each line.
    void lineBoxesLieOnTheText()
    {
        // Two lines far apart: each item's rectangle covers its own line.
        QImage picture(600, 200, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter p(&picture);
        QFont font("DejaVu Sans");
        font.setPixelSize(16);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPoint(20, 40), "first line of text");
        p.drawText(QPoint(300, 160), "another example");
        p.end();
        const QList<OcrItem> items = engine.recognize(picture);
        // Exactly two items, in top-to-bottom order: the two lines must not merge or split.
        QCOMPARE(items.size(), 2);
        QVERIFY(items[0].text.contains("first"));
        QVERIFY(items[0].rect.contains(QPoint(60, 34)));
        QVERIFY(items[1].text.contains("example"));
        QVERIFY(items[1].rect.contains(QPoint(380, 154)));
    }

    void readsEachLineOnce_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one word") << QStringList {"dictionary"};
        QTest::newRow("two lines far apart") << QStringList {"window", "capture"};
    }
    // lines[i] is drawn at (20 + 300 i, 40 + 100 i), so the two lines share no row and no column
    // span.
    void readsEachLineOnce()
    {
        // A line that joins no other piece is the crop already read: one
        // detection run, then one recognition run per line.
        QFETCH(QStringList, lines);
        QImage picture(600, 200, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter p(&picture);
        QFont font("DejaVu Sans");
        font.setPixelSize(16);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QPoint(20 + 300 * i, 40 + 100 * i), lines[i]);
        p.end();
        // Zeroes the counter so modelRuns counts only this call. For two lines the expected count
        // is 1 + 2 = 3.
        engine.resetModelRunTime();
        const QList<OcrItem> items = engine.recognize(picture);
        QStringList texts;
        for (const OcrItem& item : items)
            texts << item.text;
        // The texts must match exactly and in order, so a line read twice or split would fail here
        // as well as on the count.
        QCOMPARE(texts, lines);
        QCOMPARE(engine.modelRuns(), 1 + int(lines.size()));
    }

    void sharedAcrossThreads()
    {
        // The loaded engine is read by several stage tasks at once.
        QList<QImage> pictures;
        for (const char* word : {"window", "terminal", "capture", "reading"})
            pictures << textPicture(word, "DejaVu Sans", 15, false);
        // blockingMapped keeps the input order, so results[i] belongs to pictures[i] even though
        // the calls run at the same time.
        const QList<QList<OcrItem>> results
            = QtConcurrent::blockingMapped(pictures, [this](const QImage& img) { return engine.recognize(img); });
        QCOMPARE(results.size(), 4);
        for (int i = 0; i < pictures.size(); ++i) {
            // Each picture is read again alone on this thread; the concurrent result must match it
            // in count, text and rectangle.
            const QList<OcrItem> alone = engine.recognize(pictures[i]);
            QCOMPARE(results[i].size(), alone.size());
            QVERIFY(!alone.isEmpty());
            QCOMPARE(results[i].first().text, alone.first().text);
            QCOMPARE(results[i].first().rect, alone.first().rect);
        }
        QCOMPARE(results.first().first().text, QString("window"));
    }

    void degeneratePictures_data()
    {
        QTest::addColumn<QImage>("picture");
        // A 10000 by 10000 white picture tests the size limits with no text present.
        QImage white(10000, 10000, QImage::Format_RGB32);
        white.fill(Qt::white);
        QImage wide(10000, 40, QImage::Format_RGB32);
        wide.fill(Qt::white);
        QImage tiny(1, 1, QImage::Format_RGB32);
        tiny.fill(Qt::black);
        QImage grey = textPicture("grey", "DejaVu Sans", 14, false).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("null") << QImage();
        QTest::newRow("1x1") << tiny;
        QTest::newRow("10000x10000") << white;
        QTest::newRow("10000x40") << wide;
        QTest::newRow("grey format") << grey;
    }
    void degeneratePictures()
    {
        QFETCH(QImage, picture);
        // Any warning fails the row, so none of these inputs may warn.
        QTest::failOnWarning(QRegularExpression("."));
        const QList<OcrItem> items = engine.recognize(picture);
        for (const OcrItem& item : items)
            QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(item.rect));
        // The grey picture holds the word "grey", so it may give items; every other picture is
        // null, tiny or blank and must give none.
        if (picture.format() != QImage::Format_Grayscale8)
            QVERIFY(items.isEmpty());
    }

    // TMP and OLD in the expected warnings stand for paths that are only known at run time;
    // failedLoads substitutes them before matching.
    void failedLoads_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no runtime library")
            << "nolib"
            << "^PaddleOCR: libonnxruntime.so.1 not found; looked for TMP/libonnxruntime.so.1, "
               "TMP/thirdparty/libonnxruntime.so.1$";
        QTest::newRow("not a library") << "garbagelib"
                                       << "^PaddleOCR: LoadLibrary failed, error: .+ library: "
                                          "\"TMP/libonnxruntime.so.1\"$";
        QTest::newRow("library without the entry point")
            << "otherlib"
            << "^PaddleOCR: OrtGetApiBase not found in DLL \"TMP/libonnxruntime.so.1\"$";
        QTest::newRow("runtime too old")
            << "oldlib"
            << "^PaddleOCR: GetApi returned null; API version 27 wanted, runtime 1.12.0 at "
               "\"OLD/libonnxruntime.so.1\"$";
        QTest::newRow("missing detection model")
            << "nodet"
            << "^PaddleOCR: CreateSession\\(det\\) failed: .+ model: \"TMP/missing_det.onnx\"$";
        QTest::newRow("corrupt recognition model")
            << "badrec"
            << "^PaddleOCR: CreateSession\\(rec\\) failed: .+ model: \"TMP/bad_rec.onnx\"$";
        QTest::newRow("missing dictionary") << "nodict"
                                            << "^PaddleOCR: cannot open char dict TMP/missing.txt$";
        QTest::newRow("empty dictionary") << "emptydict"
                                          << "^PaddleOCR: empty char dict \"TMP/empty.txt\"$";
        QTest::newRow("dictionary not UTF-8") << "latin1dict"
                                              << "^PaddleOCR: char dict is not UTF-8 TMP/latin1.txt$";
    }
    void failedLoads()
    {
        QFETCH(QString, setup);
        QFETCH(QString, warning);
        // Deleted with everything in it when the slot ends.
        QTemporaryDir tmp;
        const QString t = tmp.path();
        OcrEngine e;
        QString d = det, r = rec, k = dict;
        // The real runtime directory is the default, so the model and dictionary rows get past the
        // library step and fail only where they are meant to.
        e.setRuntimeDirectory(QCoreApplication::applicationDirPath());
        if (setup == "nolib") {
            e.setRuntimeDirectory(t);
        } else if (setup == "garbagelib") {
            writeFile(t + "/libonnxruntime.so.1", "not a shared object");
            e.setRuntimeDirectory(t);
        } else if (setup == "otherlib") {
            QVERIFY(QFile::copy(QStringLiteral(LUMO_OTHER_LIBRARY), t + "/libonnxruntime.so.1"));
            e.setRuntimeDirectory(t);
        } else if (setup == "oldlib") {
            // LUMO_OLD_RUNTIME_DIR is set by the build; the expected warning says its runtime
            // reports 1.12.0 and refuses API version 27.
            e.setRuntimeDirectory(QStringLiteral(LUMO_OLD_RUNTIME_DIR));
        } else if (setup == "nodet") {
            d = t + "/missing_det.onnx";
        } else if (setup == "badrec") {
            // 4096 repeated bytes: the file exists but is not a model, so session creation fails
            // rather than the file lookup.
            r = writeFile(t + "/bad_rec.onnx", QByteArray(4096, '\x42'));
        } else if (setup == "nodict") {
            k = t + "/missing.txt";
            // A missing file gives two warnings: the cannot-open warning, which is matched below,
            // and this empty-dictionary warning.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^PaddleOCR: empty char dict"));
        } else if (setup == "emptydict") {
            k = writeFile(t + "/empty.txt", "");
        } else if (setup == "latin1dict") {
            k = writeFile(t + "/latin1.txt", "caf\xe9\n");
            // The not-UTF-8 warning is matched below; the empty-dictionary warning follows it and
            // must be ignored as well.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^PaddleOCR: empty char dict"));
        }
        // Escaped because a temporary path may contain regular-expression metacharacters.
        warning.replace("TMP", QRegularExpression::escape(t));
        warning.replace("OLD", QRegularExpression::escape(QStringLiteral(LUMO_OLD_RUNTIME_DIR)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QTest::ignoreMessage(QtDebugMsg, "OcrEngine: PP-OCRv6 failed");
        QVERIFY(!e.init(d, r, k));
        QVERIFY(!e.isReady());
        // A failed engine behaves like one that was never loaded: recognize gives an empty list.
        QVERIFY(e.recognize(textPicture("table", "DejaVu Sans", 16, false)).isEmpty());
    }

    // A failed init must not leave the object stuck: a second init with good paths succeeds on the
    // same engine and reads the word.
    void reloadReplacesPipeline()
    {
        OcrEngine e;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CreateSession\\(det\\) failed"));
        QVERIFY(!e.init(modelDir() + "nope.onnx", rec, dict));
        QVERIFY(e.init(det, rec, dict));
        QCOMPARE(wordsOf(e.recognize(textPicture("reload", "DejaVu Sans", 16, false))), QStringList {"reload"});
    }

    void unexpectedOutputRank_data()
    {
        QTest::addColumn<bool>("flattenDet");
        QTest::newRow("detection output of rank 2") << true;
        QTest::newRow("recognition output of rank 2") << false;
    }
    // The written model takes x with symbolic dims n, c, h, w and returns y = Flatten(x, axis 1),
    // which is rank 2. init accepts it, but recognize must give nothing.
    void unexpectedOutputRank()
    {
        // A valid model whose output is [1, N]: no map, no time steps.
        QFETCH(bool, flattenDet);
        QTemporaryDir tmp;
        const QString flat = writeFile(tmp.filePath("flat.onnx"), onnxwriter::flattenModel());
        OcrEngine e;
        QVERIFY(e.init(flattenDet ? flat : det, flattenDet ? rec : flat, dict));
        // Set after init, so only warnings from recognize fail the test.
        QTest::failOnWarning(QRegularExpression("."));
        QVERIFY(e.recognize(textPicture("rank", "DejaVu Sans", 16, false)).isEmpty());
    }
};

// QTEST_MAIN starts a GUI application, which drawing text with QFont and QPainter needs.
QTEST_MAIN(TestOcrEngine)
#include "tst_ocrengine.moc"
