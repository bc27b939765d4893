// Draws the eight wordmark glyphs of the card title (the product name in six
// pieces, then 词 and 典) from installed fonts and writes them as base64 PNG
// text into a C++ source file. Re-run after changing the design:
//   make_wordmark <output .cpp> [folder for the PNG files]
#include <QByteArray>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

struct Glyph
{
    QString text;
    int width;   // design size; the height is 202 for all
    int xUnits;  // placement in the mark (500 units = full height)
    int hUnits;
    bool latin;
};

constexpr int kHeight = 202;
constexpr int kMarkWidthUnits = 3638;

const Glyph kGlyphs[8] = {
    {QStringLiteral("Lu"), 308, 0, 320, true},
    {QStringLiteral("m"), 309, 352, 320, true},
    {QStringLiteral("o"), 190, 861, 320, true},
    {QStringLiteral("1"), 300, 1172, 320, true},
    {QStringLiteral("0"), 236, 1681, 320, true},
    {QStringLiteral("k"), 240, 2089, 320, true},
    {QStringLiteral("词"), 212, 2539, 500, false},
    {QStringLiteral("典"), 207, 3127, 500, false},
};

// Width of the glyph image that is not covered by the next glyph: the first
// glyph's box reaches under the second one, so its ink stays left of it.
int visibleWidth(int i)
{
    const Glyph& g = kGlyphs[i];
    const int nextX = i + 1 < 8 ? kGlyphs[i + 1].xUnits : kMarkWidthUnits;
    const int room = int((nextX - g.xUnits) * double(kHeight) / g.hUnits);
    return std::min(g.width, room);
}

QPainterPath outline(const QFont& font, const QString& text)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    return path;
}

QFont requireFont(const QString& family, bool bold)
{
    QFont font(family);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoFontMerging);
    if (!QFontInfo(font).exactMatch() && QFontInfo(font).family() != family) {
        std::fprintf(stderr, "make_wordmark: font \"%s\" is not installed\n", qPrintable(family));
        std::exit(3);
    }
    return font;
}

QImage render(const QPainterPath& path, int width, const QPointF& offset, qreal scaleX, qreal scaleY)
{
    QImage image(width, kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(offset);
    p.scale(scaleX, scaleY);
    p.fillPath(path, Qt::black);
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 9);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_wordmark <output.cpp> [png folder]\n");
        return 2;
    }
    QFont latin = requireFont(QStringLiteral("DejaVu Serif"), true);
    latin.setPixelSize(400);
    QFont kai = requireFont(QStringLiteral("AR PL UKai CN"), false);
    kai.setPixelSize(400);

    // The Latin pieces share one size and one baseline so the name reads as
    // a word; the largest size at which every piece fits its box wins.
    const QFontMetricsF lm(latin);
    const qreal capTop = -lm.capHeight();
    const qreal margin = 14;
    qreal scale = (kHeight - 2 * margin) / lm.capHeight();
    for (int i = 0; i < 6; ++i) {
        const QRectF ink = outline(latin, kGlyphs[i].text).boundingRect();
        scale = std::min(scale, (visibleWidth(i) - 2 * margin) / ink.width());
    }
    const qreal baseline = (kHeight - (0 - capTop) * scale) / 2 + (0 - capTop) * scale;

    QStringList images;
    for (int i = 0; i < 8; ++i) {
        const Glyph& g = kGlyphs[i];
        QImage image;
        if (g.latin) {
            const QPainterPath path = outline(latin, g.text);
            const QRectF ink = path.boundingRect();
            const qreal left = (visibleWidth(i) - ink.width() * scale) / 2 - ink.left() * scale;
            image = render(path, g.width, QPointF(left, baseline), scale, scale);
        } else {
            const QPainterPath path = outline(kai, g.text);
            const QRectF ink = path.boundingRect();
            const qreal s = std::min((g.width - 2.0 * 6) / ink.width(), (kHeight - 2.0 * 6) / ink.height());
            const QPointF offset((g.width - ink.width() * s) / 2 - ink.left() * s,
                                 (kHeight - ink.height() * s) / 2 - ink.top() * s);
            image = render(path, g.width, offset, s, s);
        }
        if (argc > 2)
            image.save(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("glyph%1.png").arg(i + 1)));
        images << QString::fromLatin1(png(image).toBase64());
    }

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "make_wordmark: cannot write %s\n", argv[1]);
        return 1;
    }
    QTextStream ts(&out);
    ts << "// Generated by tools/wordmark/make_wordmark; do not edit by hand.\n"
          "// Glyphs drawn from DejaVu Serif Bold and AR PL UKai CN (see its README).\n"
          "#include \"ui/wordmarkglyphs.h\"\n\n"
          "const char* const kWordmarkGlyphPng[8] = {\n";
    for (const QString& text : images) {
        ts << "    \"";
        for (int pos = 0; pos < text.size(); pos += 100) {
            if (pos > 0)
                ts << "\"\n    \"";
            ts << text.mid(pos, 100);
        }
        ts << "\",\n";
    }
    ts << "};\n";
    return 0;
}
