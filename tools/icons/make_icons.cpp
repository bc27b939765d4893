// Paints the program's icons (tray and window) and writes them as .ico files
// into the folder given as the first argument. Re-run after changing a design.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

namespace {

// Paints a rounded card in `face`, outlined in `ink`, with `mark` centred; a non-empty `sub`
// shrinks the mark and lifts it to make room for a second line below.
QImage paintIcon(int size, const QColor& face, const QColor& ink, const QString& mark, const QString& sub)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // At size 64 the 6% margin is 3.84 px, so the card spans 56.32 px with a 12.8 px corner
    // radius.
    const qreal m = size * 0.06;
    card.addRoundedRect(QRectF(m, m, size - 2 * m, size - 2 * m), size * 0.2, size * 0.2);
    p.fillPath(card, face);
    p.setPen(QPen(ink, size * 0.03));
    p.drawPath(card);

    QFont big(QStringLiteral("DejaVu Serif"));
    big.setBold(true);
    // With a subtitle the mark drops from 62% to 50% of the side (39 to 32 px at 64), and its box
    // ends at 70% of the height instead of 96%.
    big.setPixelSize(int(size * (sub.isEmpty() ? 0.62 : 0.5)));
    p.setFont(big);
    p.setPen(ink);
    const QRectF top(0, size * 0.04, size, size * (sub.isEmpty() ? 0.92 : 0.66));
    p.drawText(top, Qt::AlignCenter, mark);
    if (!sub.isEmpty()) {
        QFont small(QStringLiteral("DejaVu Sans"));
        small.setBold(true);
        small.setPixelSize(int(size * 0.24));
        p.setFont(small);
        // The subtitle band runs from 60% to 90% of the height.
        p.drawText(QRectF(0, size * 0.6, size, size * 0.3), Qt::AlignCenter, sub);
    }
    return image;
}

bool save(const QImage& image, const QString& path)
{
    QImageWriter writer(path, "ico");
    return writer.write(image);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QColor paper("#F4F0E7"), gold("#8B6914"), grey("#9A9A9A"), paleGrey("#E6E6E6");
    const int size = 64;
    // `&=` lets every icon be tried after a failure; exit code 1 then reports it, while 2 means no
    // folder was given.
    bool ok = save(paintIcon(size, paper, gold, QStringLiteral("L"), QString()), dir + "/lumo.ico");
    ok &= save(paintIcon(size, paper, gold, QStringLiteral("L"), QStringLiteral("10k")), dir + "/lumo10k.ico");
    ok &= save(paintIcon(size, paleGrey, grey, QStringLiteral("L"), QStringLiteral("10k")),
               dir + "/lumo10k_gray.ico");
    ok &= save(paintIcon(size, paper, gold, QStringLiteral("L"), QStringLiteral("EN·中")),
               dir + "/lumo_bilingual.ico");
    return ok ? 0 : 1;
}
