/*
 * Tests screen capture against a fake desktop whose grab function records each requested area and
 * paints every pixel in the colour of the monitor it lies on, leaving black where no monitor is.
 * Each test builds a source from that fake, calls a capture function, and checks both the picture
 * and the list of grabs it caused. The same monitor list also drives the checks on monitor choice.
 * The fingerprint checks use hand-built images and rendered text, comparing characters or counting
 * how many differ.
 */
#include "capture/ocr/screencapture.h"

#include <QPainter>
#include <QtTest>

// The capture logic over synthetic monitors (the display's own layout is
// tested under X11 in tst_ocrscreen), and the fingerprint.
namespace {

// A fake desktop: monitors and colours are parallel lists, desktop is the rect reported as the
// whole desktop, grabs records every requested area, and failGrabs makes each grab return a null
// image.
struct SyntheticDesktop {
    QList<QRect> monitors;
    QList<QColor> colours;
    QRect desktop;
    QList<QRect> grabs;
    bool failGrabs = false;

    capture::ScreenSource source()
    {
        capture::ScreenSource s;
        // The lambdas capture this, so the source sees later changes to the fields and must not
        // outlive the SyntheticDesktop it came from.
        s.monitors = [this] { return monitors; };
        s.desktop = [this] { return desktop; };
        s.grab = [this](const QRect& area) {
            // Failed grabs are recorded too, so a test can count every try the capture makes.
            grabs << area;
            if (failGrabs)
                return QImage();
            // Each pixel takes the colour of the monitor it lies on.
            QImage img(area.size(), QImage::Format_ARGB32);
            // Black stays wherever no monitor covers the area.
            img.fill(Qt::black);
            for (int i = 0; i < monitors.size(); ++i) {
                // A monitor the area misses gives an empty QRect whose bottom() is below top(), so
                // both loops run zero times.
                const QRect part = monitors[i] & area;
                for (int y = part.top(); y <= part.bottom(); ++y)
                    for (int x = part.left(); x <= part.right(); ++x)
                        img.setPixelColor(x - area.x(), y - area.y(), colours[i]);
            }
            return img;
        };
        return s;
    }
};

// Two monitors side by side: red 0..99, blue 100..219 (taller), 220 x 80.
SyntheticDesktop twoMonitors()
{
    SyntheticDesktop d;
    // The left monitor is only 60 high, so for x below 100 the rows 60..79 lie on no monitor.
    d.monitors = {QRect(0, 0, 100, 60), QRect(100, 0, 120, 80)};
    d.colours = {Qt::red, Qt::blue};
    d.desktop = QRect(0, 0, 220, 80);
    return d;
}

} // namespace

class TestScreenCapture : public QObject {
    Q_OBJECT

private slots:
    void singleMonitorGrabsOnlyTheRect()
    {
        SyntheticDesktop d = twoMonitors();
        // The rect covers x 110..159 and y 10..29, wholly on the blue monitor, so one grab of
        // exactly that rect is expected.
        const QImage img = capture::captureScreenRect(d.source(), QRect(110, 10, 50, 20));
        QCOMPARE(img.size(), QSize(50, 20));
        QCOMPARE(d.grabs, QList<QRect> {QRect(110, 10, 50, 20)});
        QCOMPARE(img.pixelColor(0, 0), QColor(Qt::blue));
    }

    void straddlingRectIsComposed()
    {
        SyntheticDesktop d = twoMonitors();
        // The rect covers x 90..109 and y 50..69: pixel (0,0) is screen (90,50) on red, (19,0) is
        // (109,50) on blue, and (0,15) is (90,65), below the red monitor's last row 59.
        const QImage img = capture::captureScreenRect(d.source(), QRect(90, 50, 20, 20));
        QCOMPARE(img.size(), QSize(20, 20));
        // Both monitors' pixels, whole monitors grabbed, and black where no
        // monitor is (below the shorter left one).
        QCOMPARE(d.grabs, (QList<QRect> {QRect(0, 0, 100, 60), QRect(100, 0, 120, 80)}));
        QCOMPARE(img.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(img.pixelColor(19, 0), QColor(Qt::blue));
        QCOMPARE(img.pixelColor(0, 15), QColor(Qt::black));
        QCOMPARE(img.pixelColor(19, 19), QColor(Qt::blue));
    }

    void cutToDesktop_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QSize>("size");
        // Cut to the 220 x 80 desktop: x 200..219 and y 70..79 leave 20 x 10; the next row keeps x
        // 0..19 of -30..19.
        QTest::newRow("past the right and bottom") << QRect(200, 70, 50, 50) << QSize(20, 10);
        QTest::newRow("past the left") << QRect(-30, 10, 50, 10) << QSize(20, 10);
        QTest::newRow("wholly outside") << QRect(300, 10, 50, 10) << QSize();
        QTest::newRow("empty") << QRect(10, 10, 0, 10) << QSize();
    }
    void cutToDesktop()
    {
        QFETCH(QRect, rect);
        QFETCH(QSize, size);
        SyntheticDesktop d = twoMonitors();
        const QImage img = capture::captureScreenRect(d.source(), rect);
        // A null image is expected exactly when the cut leaves nothing.
        QCOMPARE(img.isNull(), size.isEmpty());
        if (!size.isEmpty())
            QCOMPARE(img.size(), size);
    }

    void virtualDesktopWithOffsetOrigin()
    {
        // A monitor left of the primary one: the desktop starts at x = -100.
        SyntheticDesktop d;
        d.monitors = {QRect(0, 0, 100, 50), QRect(-100, 0, 100, 50)};
        d.colours = {Qt::red, Qt::green};
        d.desktop = QRect(-100, 0, 200, 50);
        // The rect is in virtual desktop coordinates: picture column 0 is screen x -10 on the
        // green monitor, column 19 is x 9 on the red one.
        const QImage img = capture::captureVirtualScreenRect(d.source(), QRect(-10, 0, 20, 5));
        QCOMPARE(img.size(), QSize(20, 5));
        QCOMPARE(img.pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(img.pixelColor(19, 0), QColor(Qt::red));
    }

    void failedGrabFallsBackAndEndsNull()
    {
        SyntheticDesktop d = twoMonitors();
        d.failGrabs = true;
        const QImage img = capture::captureScreenRect(d.source(), QRect(10, 10, 20, 20));
        // One try on the monitor, then the composed desktop (all black).
        QCOMPARE(d.grabs.size(), 3);
        // The fallback result keeps the rect's size; with every grab failing, nothing but black is
        // painted.
        QCOMPARE(img.size(), QSize(20, 20));
        QCOMPARE(img.pixelColor(5, 5), QColor(Qt::black));
        // With an empty desktop rect the test expects no image at all.
        d.desktop = QRect();
        QVERIFY(capture::captureScreenRect(d.source(), QRect(10, 10, 20, 20)).isNull());
    }

    void monitorOfRect_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("monitor");
        QTest::addColumn<bool>("liesOn");
        QTest::newRow("inside the right one") << QRect(150, 10, 20, 20) << 1 << true;
        // The centre x (60 + 109) / 2 = 84 falls on the left monitor, but right() 109 passes its
        // last column 99, so the rect does not lie on it.
        QTest::newRow("centre on the left, crossing") << QRect(60, 10, 50, 20) << 0 << false;
        // right() == 100 equals the left monitor's reported right edge.
        QTest::newRow("right() on the reported edge") << QRect(51, 0, 50, 20) << 0 << true;
        // bottom() is 60, one past the left monitor's bottom() 59 and equal to its y + height,
        // which still counts as lying on it.
        QTest::newRow("bottom() on the reported edge") << QRect(0, 40, 20, 21) << 0 << true;
        // right() is 101, two past the monitor's last column, which no longer counts.
        QTest::newRow("one past") << QRect(52, 0, 50, 20) << 0 << false;
        // No monitor holds this rect; the right one is expected as the nearer.
        QTest::newRow("outside: nearest") << QRect(300, 10, 10, 10) << 1 << false;
    }
    void monitorOfRect()
    {
        QFETCH(QRect, rect);
        QFETCH(int, monitor);
        QFETCH(bool, liesOn);
        const QList<QRect> monitors = twoMonitors().monitors;
        QCOMPARE(capture::monitorForRect(monitors, rect), monitor);
        QCOMPARE(capture::liesOnMonitor(rect, monitors[monitor]), liesOn);
    }

    void fingerprint_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("hash");
        QImage uniform(40, 30, QImage::Format_ARGB32);
        uniform.fill(QColor(10, 200, 30));
        QImage half(32, 32, QImage::Format_RGB32);
        half.fill(Qt::white);
        for (int y = 16; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                half.setPixelColor(x, y, Qt::black);
        QImage tiny(1, 1, QImage::Format_RGB32);
        tiny.fill(Qt::white);
        QImage line(10, 1, QImage::Format_RGB32);
        line.fill(Qt::white);
        // A flat image gives all '1's; in the half image the first 128 characters stand for its
        // white upper half.
        QTest::newRow("uniform: all ones") << uniform << QString(256, '1');
        QTest::newRow("upper half light") << half << QString(128, '1') + QString(128, '0');
        // Images one pixel high, including 1 x 1, and a null image give an empty string.
        QTest::newRow("1x1") << tiny << QString();
        QTest::newRow("1 high") << line << QString();
        QTest::newRow("null") << QImage() << QString();
    }
    void fingerprint()
    {
        QFETCH(QImage, image);
        QFETCH(QString, hash);
        QCOMPARE(capture::imageHash(image), hash);
    }

    void fingerprintStability()
    {
        // The same text drawn twice gives the same fingerprint, a pixel's
        // shift changes little, text moved to another line changes much.
        auto picture = [](const QString& text, int shift, int baseline = 120) {
            QImage img(800, 200, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            QFont f("DejaVu Sans");
            f.setPixelSize(40);
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(20 + shift, baseline, text);
            return img;
        };
        const QString a = capture::imageHash(picture("resting pointer", 0));
        QCOMPARE(a.size(), 256);
        QCOMPARE(capture::imageHash(picture("resting pointer", 0)), a);
        // Counts differing characters over x's length; both fingerprints here are 256 long.
        auto distance = [](const QString& x, const QString& y) {
            int d = 0;
            for (int i = 0; i < x.size(); ++i)
                d += x[i] != y[i];
            return d;
        };
        // A one-pixel shift must change fewer than 20 of the 256 characters, while moving the
        // baseline from 120 to 190 must change more than 20.
        QVERIFY(distance(a, capture::imageHash(picture("resting pointer", 1))) < 20);
        const int moved = distance(a, capture::imageHash(picture("resting pointer", 0, 190)));
        QVERIFY2(moved > 20, qPrintable(QString::number(moved)));
        // An opaque capture whose alpha byte came back zero still has a
        // fingerprint of its content (the capture sets the byte).
        QImage transparent = picture("resting pointer", 0);
        // Format_ARGB32 pixels read as 0xAARRGGBB words, so the mask clears alpha and keeps red,
        // green and blue.
        for (int y = 0; y < transparent.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(transparent.scanLine(y));
            for (int x = 0; x < transparent.width(); ++x)
                row[x] &= 0x00ffffffu;
        }
        QCOMPARE(capture::imageHash(transparent), QString(256, '1'));
    }
};

QTEST_MAIN(TestScreenCapture)
#include "tst_screencapture.moc"
