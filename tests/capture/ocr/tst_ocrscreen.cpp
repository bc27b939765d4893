#include "capture/ocr/ocrengine.h"
#include "capture/ocr/screencapture.h"
#include "capture/routes/ocrroute.h"
#include "tests/capture/capturefakes.h"

#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include "tests/support/screenwords.h"

// Real pixels from the X server: Qt windows and an xterm, read by the real
// engine, and the OCR route driven by a real pointer. Needs the test X
// session (Xvfb + window manager) and the installed runtime and models.
namespace {

using screenwords::inkWords;
using screenwords::run;
using screenwords::windowGeometry;

// The session around the route: one window on the desktop, the real pointer.
class ScreenHost : public capturetest::Host {
public:
    QRect windowRectAt(const QPoint& pos) const override { return window.contains(pos) ? window : QRect(); }
};

} // namespace

class TestOcrScreen : public QObject {
    Q_OBJECT

    OcrEngine engine;
    QTemporaryDir runtimeDir;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("needs the X session: scripts/services/xserver.sh start DIR; source DIR/env");
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
        const QString models = QCoreApplication::applicationDirPath() + "/models/";
        QVERIFY(engine.init(models + "v6_small_det.onnx", models + "v6_small_rec.onnx", models + "v6_dict.txt"));
    }

    void desktopMatchesTheScreen()
    {
        const QRect desktop = capture::virtualScreenRect();
        QCOMPARE(desktop, QGuiApplication::primaryScreen()->virtualGeometry());
    }

    void capturesWindowPixels()
    {
        QWidget w;
        w.setWindowFlag(Qt::FramelessWindowHint);
        w.setAutoFillBackground(true);
        QPalette pal = w.palette();
        pal.setColor(QPalette::Window, QColor(200, 30, 60));
        w.setPalette(pal);
        w.setGeometry(200, 150, 240, 120);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect r(w.mapToGlobal(QPoint(0, 0)), w.size());
        QImage img;
        QTRY_VERIFY_WITH_TIMEOUT((img = capture::captureScreenRect(r.adjusted(10, 10, -10, -10))).pixelColor(5, 5)
                                     == QColor(200, 30, 60),
                                 5000);
        QCOMPARE(img.size(), r.adjusted(10, 10, -10, -10).size());
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QCOMPARE(img.pixelColor(img.width() - 1, img.height() - 1), QColor(200, 30, 60));
        // Reaching past the desktop's edge: cut.
        const QRect desktop = capture::virtualScreenRect();
        const QImage edge = capture::captureScreenRect(QRect(desktop.right() - 9, 0, 40, 20));
        QCOMPARE(edge.size(), QSize(10, 20));
        QVERIFY(capture::captureScreenRect(QRect(desktop.right() + 10, 0, 40, 20)).isNull());
    }

    void readsWordFromScreen()
    {
        // Another program's window: what the X server shows is what is read.
        const QString title = QStringLiteral("lumo-ocr-word-%1").arg(QCoreApplication::applicationPid());
        QProcess xterm;
        xterm.start("xterm",
                    {"-T", title, "-geometry", "30x3+300+300", "-fa", "DejaVu Sans Mono", "-fs", "14", "-bg",
                     "white", "-fg", "black", "-e", "sh", "-c", "printf 'dictionary\\n'; sleep 600"});
        QVERIFY(xterm.waitForStarted());
        auto stop = qScopeGuard([&xterm] {
            xterm.terminate();
            if (!xterm.waitForFinished(3000)) {
                xterm.kill();
                xterm.waitForFinished();
            }
        });
        const QRect window = windowGeometry(title);
        QVERIFY2(window.isValid(), "xterm window not found");
        // Read once the text is painted (ink words are spans, not words).
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(!inkWords(shot = capture::captureScreenRect(window)).isEmpty(), 15000);
        const QList<OcrItem> items = engine.recognize(shot);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().text, QString("dictionary"));
    }

    void restingOnTerminalWordReadsIt()
    {
        // A real terminal showing English text; the pointer rests on the
        // third word; the route reads the window and hands that word on.
        const QString title = QStringLiteral("lumo-ocr-e2e-%1").arg(QCoreApplication::applicationPid());
        QProcess xterm;
        xterm.start("xterm",
                    {"-T", title, "-geometry", "60x8+80+80", "-fa", "DejaVu Sans Mono", "-fs", "12", "-bg", "white",
                     "-fg", "black", "-e", "sh", "-c", "printf 'the quick brown fox jumps\\n'; sleep 600"});
        QVERIFY(xterm.waitForStarted());
        auto stop = qScopeGuard([&xterm] {
            xterm.terminate();
            if (!xterm.waitForFinished(3000)) {
                xterm.kill();
                xterm.waitForFinished();
            }
        });
        const QRect window = windowGeometry(title);
        QVERIFY2(window.isValid(), "xterm window not found");

        QList<QRect> words;
        QTRY_VERIFY_WITH_TIMEOUT((words = inkWords(capture::captureScreenRect(window))).size() >= 5, 10000);
        const QPoint onBrown = window.topLeft() + words[2].center();
        run("xdotool", {"mousemove", QString::number(onBrown.x()), QString::number(onBrown.y())});
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), onBrown, 5000);

        ScreenHost host;
        host.engine = &engine;
        host.window = window;
        OcrRoute route(&host);
        route.startWindowCapture(onBrown);
        QVERIFY(host.stable.captureArmed);
        QTRY_VERIFY_WITH_TIMEOUT(!host.lookups.isEmpty(), 120000);
        QCOMPARE(host.lookups.first().word, QString("brown"));
        QVERIFY(host.lookups.first().rect.contains(onBrown));
        QVERIFY(host.stable.hasCache);

        // Resting there again is answered from the cache while the screen
        // is unchanged.
        const std::optional<OcrItem> cached = route.cacheUsable(onBrown);
        QVERIFY(cached);
        QCOMPARE(cached->text, QString("brown"));
    }
};

QTEST_MAIN(TestOcrScreen)
#include "tst_ocrscreen.moc"
