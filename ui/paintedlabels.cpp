/*
 * Paints three custom labels. EmbossedWordLabel draws the headword with a one-pixel emboss,
 * shrinks its font to fit and can tint a character range toward kRootRed. GoldStrokeLabel lays
 * eight embedded PNG glyphs out in a 3638×500 design space and, while shown and animated,
 * recolours the first six every 33 ms with a travelling wave. EmbossedTagLabel draws a gradient
 * pill with shadowed text.
 */
#include "ui/paintedlabels.h"
#include "ui/wordmarkglyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <array>
#include <cmath>

namespace {

// One glyph's place in the 500-unit-tall design space: its image's own size, which sets the aspect
// ratio, its left edge in units and its height in units.
struct GlyphPlace {
    int designWidth;
    int designHeight;
    int xUnits;
    int heightUnits;
};

constexpr std::array<GlyphPlace, 8> kPlaces {{
    {308, 202, 0, 320},
    {309, 202, 352, 320},
    {190, 202, 861, 320},
    {300, 202, 1172, 320},
    {236, 202, 1681, 320},
    {240, 202, 2089, 320},
    {212, 202, 2539, 500},
    {207, 202, 3127, 500},
}};

const QColor kRootRed(0xC0, 0x39, 0x2B);

QString trimmedText(const QLabel* label)
{
    return label->text().trimmed();
}

} // namespace

int wordmarkWidth(int height)
{
    // Height 50 gives int(3638·50/500) = int(363.8) = 363 px.
    return height > 0 ? int(3638.0 * height / 500.0) : 0;
}

QRect wordmarkRect(const QRect& area)
{
    int h = area.height();
    int w = wordmarkWidth(h);
    // A mark too wide for the area is scaled down by height, never below 12 px. Example: an area
    // of 200×50 wants 363 px, so h = int(50·200/363) = 27 and w = 196.
    if (area.width() > 0 && area.width() < w) {
        h = qMax(12, int(double(h) * area.width() / w));
        w = wordmarkWidth(h);
    }
    // Centred both ways, but pinned to the left or top edge when larger; in the example x0 = x + 2
    // and y0 = y + 11.
    const int x0 = qMax(area.x(), area.x() + (area.width() - w) / 2);
    const int y0 = h < area.height() ? area.y() + (area.height() - h) / 2 : area.y();
    return QRect(x0, y0, w, h);
}

QRect wordmarkGlyphBox(const QRect& mark, int index)
{
    if (index < 0 || index >= int(kPlaces.size()))
        return {};
    const GlyphPlace& g = kPlaces[std::size_t(index)];
    const int H = mark.height();
    const double scale = H / 500.0;
    // With H = 27, glyph 0 is round(17.28) = 17 tall and int(308·17/202) = 25 wide; shorter glyphs
    // are centred vertically, and one under a pixel yields an empty box that paintEvent skips.
    const int gh = int(g.heightUnits * H / 500.0 + 0.5);
    if (gh < 1)
        return {};
    const int gw = int(double(g.designWidth) * gh / g.designHeight);
    return QRect(int(g.xUnits * scale + 0.5) + mark.x(), mark.y() + (H - gh) / 2, gw, gh);
}

QColor wordmarkWaveColor(double phase)
{
    static const std::array<QColor, 4> colours {QColor(192, 57, 43), QColor(212, 160, 23), QColor(142, 31, 20),
                                                QColor(26, 26, 26)};
    // The phase runs forward through the four colours and back, so one cycle's end meets the next
    // one's start without a jump.
    static const std::array<int, 7> visit {0, 1, 2, 3, 2, 1, 0};
    double frac = phase - std::floor(phase);
    if (frac < 0)
        frac = 0;
    // Six segments per cycle: phase 0.25 gives q = 1.5, so k = 1 and the colour is halfway between
    // colours[1] and colours[2]. The bound keeps k at 0..5 even if rounding lets frac reach 1.
    const double q = frac * 6;
    const int k = qBound(0, int(q), 5);
    const double f = q - k;
    const QColor& a = colours[std::size_t(visit[std::size_t(k)])];
    const QColor& b = colours[std::size_t(visit[std::size_t(k + 1)])];
    auto mix = [f](int x, int y) { return int(std::lround(x + (y - x) * f)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), 255);
}

const QImage& wordmarkGlyph(int index)
{
    // Decoded once on first use; a glyph that fails stays a null image, is logged, and every
    // painter skips it.
    static const std::array<QImage, 8> glyphs = [] {
        std::array<QImage, 8> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const QByteArray png = QByteArray::fromBase64(QByteArray(kWordmarkGlyphPng[i]));
            if (!out[i].loadFromData(png, "PNG"))
                qWarning("GoldStrokeLabel: wordmark glyph %d failed to decode", int(i) + 1);
        }
        return out;
    }();
    static const QImage none;
    return index >= 0 && index < 8 ? glyphs[std::size_t(index)] : none;
}

// ---------------------------------------------------------------- headword

void EmbossedWordLabel::setColors(const QColor& text, const QColor& emboss)
{
    textColor = text;
    m_embossColor = emboss;
    update();
}

void EmbossedWordLabel::setRootHighlight(int start, int end, double intensity)
{
    m_rootStart = start;
    m_rootEnd = end;
    m_rootIntensity = qBound(0.0, intensity, 1.0);
    update();
}

QFont EmbossedWordLabel::fittedFont() const
{
    QFont f = font();
    const QString t = trimmedText(this);
    const int available = qMax(40, width() - 10);
    int size = f.pointSize() > 0 ? f.pointSize() : (f.pixelSize() > 0 ? f.pixelSize() : 34);
    // The font only shrinks, in proportion to the overflow, to no less than half its size or 14,
    // and the result is set as a point size. Example: 34 with 300 px of text in 200 px gives
    // int(34·200/300 + 0.5) = 23, above the floor of 17.
    const int floor = qMax(14, int(size * 0.5 + 0.5));
    if (!t.isEmpty() && available > 0) {
        const int a = QFontMetrics(f).horizontalAdvance(t);
        int shrunk = size;
        if (a > available && a > 0)
            shrunk = int(double(size) * available / a + 0.5);
        f.setPointSize(qBound(floor, shrunk, size));
    }
    return f;
}

void EmbossedWordLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QString t = trimmedText(this);
    const QFont f = fittedFont();
    p.setFont(f);
    const int flags = int(alignment()) | Qt::TextWordWrap;
    const QRect r = rect();

    // The range must be non-empty and inside the trimmed text, with some intensity; otherwise the
    // plain two-draw emboss below is used.
    const bool highlight = m_rootStart >= 0 && m_rootStart < m_rootEnd && m_rootIntensity > 0.001
        && m_rootStart < t.size() && m_rootEnd <= t.size();
    if (highlight) {
        // Blends each channel from the text colour toward kRootRed: intensity 0.5 lands halfway, 1
        // gives the full red.
        const auto lerp = [this](int from, int to) { return int(from + (to - from) * m_rootIntensity); };
        const QColor hi(lerp(textColor.red(), kRootRed.red()), lerp(textColor.green(), kRootRed.green()),
                        lerp(textColor.blue(), kRootRed.blue()), 255);
        const QFontMetrics fm(f);
        const int x1 = fm.horizontalAdvance(t.left(m_rootStart));
        const int x2 = fm.horizontalAdvance(t.left(m_rootEnd));
        const QString pieces[3]
            = {t.left(m_rootStart), t.mid(m_rootStart, m_rootEnd - m_rootStart), t.mid(m_rootEnd)};
        const int shifts[3] = {0, x1, x2};
        // Each piece is shifted right by the advance of the text before it, so the three read as
        // one string. Pass 0 draws all of them in the emboss colour one pixel up-left; pass 1
        // draws them on top, the root in the blended colour.
        for (int pass = 0; pass < 2; ++pass) {
            const QRect base = pass == 0 ? r.translated(-1, -1) : r;
            for (int i = 0; i < 3; ++i) {
                p.setPen(pass == 0 ? m_embossColor : (i == 1 ? hi : textColor));
                p.drawText(base.translated(shifts[i], 0), flags, pieces[i]);
            }
        }
        return;
    }
    p.setPen(m_embossColor);
    p.drawText(r.translated(-1, -1), flags, t);
    p.setPen(textColor);
    p.drawText(r, flags, t);
}

// ---------------------------------------------------------------- wordmark

GoldStrokeLabel::GoldStrokeLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    m_frameTimer = new QTimer(this);
    m_frameTimer->setInterval(33);
    // Each tick, about 30 a second, only repaints; paintEvent reads the phase from m_clock.
    connect(m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void GoldStrokeLabel::setInkColor(const QColor& color)
{
    if (color == m_inkColor)
        return;
    m_inkColor = color;
    update();
}

bool GoldStrokeLabel::isAnimating() const
{
    return m_animated && m_frameTimer->isActive();
}

void GoldStrokeLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    if (m_animated) {
        // The clock starts on the first show only and keeps running while hidden, so the wave does
        // not restart when shown again.
        if (!m_clock.isValid())
            m_clock.start();
        if (!m_frameTimer->isActive())
            m_frameTimer->start();
    }
}

void GoldStrokeLabel::hideEvent(QHideEvent* event)
{
    if (m_frameTimer->isActive())
        m_frameTimer->stop();
    QLabel::hideEvent(event);
}

void GoldStrokeLabel::drawTinted(QPainter& painter, int index, const QRect& box, const QColor& color)
{
    const QImage& glyph = wordmarkGlyph(index);
    if (glyph.isNull() || !color.isValid() || box.isEmpty())
        return;
    QImage& scaled = m_scaledGlyphs[std::size_t(index)];
    // Each glyph's scaled copy is cached and rebuilt only when its box size changes.
    if (scaled.size() != box.size())
        scaled = glyph.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The shared tint buffer only grows; just its top-left box-sized area is written and copied
    // out, so older pixels beyond it never show.
    if (m_tintBuffer.width() < box.width() || m_tintBuffer.height() < box.height())
        m_tintBuffer = QImage(box.size().expandedTo(m_tintBuffer.size()), QImage::Format_ARGB32_Premultiplied);
    const QRect area(QPoint(0, 0), box.size());
    {
        QPainter tp(&m_tintBuffer);
        // Source copies the glyph with its alpha over what the buffer held; SourceIn then fills
        // the colour only where the glyph has alpha, leaving a solid silhouette in that colour.
        tp.setCompositionMode(QPainter::CompositionMode_Source);
        tp.drawImage(0, 0, scaled);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(area, color);
    }
    painter.drawImage(box.topLeft(), m_tintBuffer, area);
}

void GoldStrokeLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const bool animating = isAnimating();
    const double t = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
    const QRect mark = wordmarkRect(QRect(6, 0, width() - 12, height()));
    for (int i = 0; i < 8; ++i) {
        const QImage& glyph = wordmarkGlyph(i);
        if (glyph.isNull())
            continue;
        const QRect box = wordmarkGlyphBox(mark, i);
        if (box.isEmpty())
            continue;
        QColor colour;
        // Glyphs 6 and 7 take the ink colour, or keep their own pixels when it is invalid; the
        // first six follow the wave while animating and stay kRootRed otherwise.
        if (i >= 6)
            colour = m_inkColor;
        else
            colour = animating ? wordmarkWaveColor(t / 5.0 - i / 12.0) : kRootRed;
        if (i >= 6 && !colour.isValid())
            p.drawImage(box, glyph);
        else
            drawTinted(p, i, box, colour);
    }
}

// ---------------------------------------------------------------- row tag

void EmbossedTagLabel::setColors(const QColor& fill, const QColor& text, const QColor& border, bool isCompound)
{
    fillColor = fill;
    textColor = text;
    borderColor = border;
    m_compound = isCompound;
    update();
}

void EmbossedTagLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF r = rect();
    const qreal radius = m_compound ? 6 : 5;

    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, fillColor.lighter(120));
    gradient.setColorAt(0.5, fillColor);
    gradient.setColorAt(1, fillColor.darker(112));
    QPainterPath body;
    body.addRoundedRect(r, radius, radius);
    p.save();
    // The clip keeps the gradient out of the corners; restore drops it before the border is drawn.
    p.setClipPath(body);
    p.fillPath(body, gradient);
    p.restore();

    const QRectF inner = r.adjusted(1, 1, -1, -1);
    p.setPen(QPen(borderColor, m_compound ? 2 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inner, radius, radius);

    // A faint white line inside the top and a darker one inside the bottom give the raised look,
    // both stopping one radius short of the corners.
    p.setPen(QColor(255, 255, 255, 80));
    p.drawLine(QPointF(inner.left() + radius, inner.top() + 1), QPointF(inner.right() - radius, inner.top() + 1));
    p.setPen(borderColor.darker(130));
    p.drawLine(QPointF(inner.left() + radius, inner.bottom() - 1),
               QPointF(inner.right() - radius, inner.bottom() - 1));

    p.setFont(font());
    const QRectF textRect = inner.adjusted(2, 0, -2, 0);
    // A translucent black copy one pixel down-right serves as the text's shadow.
    p.setPen(QColor(0, 0, 0, 75));
    p.drawText(textRect.translated(1, 1), Qt::AlignCenter, text());
    p.setPen(textColor);
    p.drawText(textRect, Qt::AlignCenter, text());
}
