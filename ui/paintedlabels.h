#pragma once
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>

#include <array>

class QTimer;

// Wordmark geometry: 500 units are the full height, the mark is 3638 wide.
int wordmarkWidth(int height);
// The rectangle the wordmark takes inside `area`: scaled down (never below
// 12 px high) when the area is too narrow, centred otherwise.
QRect wordmarkRect(const QRect& area);
// Box of glyph `index` (0..7) inside a mark rectangle from wordmarkRect;
// empty when the glyph would be less than a pixel high.
QRect wordmarkGlyphBox(const QRect& mark, int index);
// The travelling colour at phase p (one cycle per unit).
QColor wordmarkWaveColor(double phase);
// The decoded glyph images, decoded once; a null image where decoding failed.
const QImage& wordmarkGlyph(int index);

// Headword of the card: painted with a one-pixel emboss and an optional red
// highlight over the root letters.
class EmbossedWordLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setColors(const QColor& text, const QColor& emboss);
    void setRootHighlight(int start, int end, double intensity);

    QColor textColorValue() const { return textColor; }
    QColor embossColorValue() const { return m_embossColor; }
    int rootStartValue() const { return m_rootStart; }
    int rootEndValue() const { return m_rootEnd; }
    double rootIntensityValue() const { return m_rootIntensity; }
    // The font the text is painted in at the current width.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textColor {QStringLiteral("#1A1A1A")};
    QColor m_embossColor {255, 255, 255, 55};
    int m_rootStart = -1;
    int m_rootEnd = -1;
    double m_rootIntensity = 0;
};

// Wordmark title: eight glyph images with a colour wave travelling along the
// name while the label is visible. The label's own text is never drawn.
class GoldStrokeLabel : public QLabel {
    Q_OBJECT
public:
    GoldStrokeLabel(const QString& text, QWidget* parent = nullptr);

    void setInkColor(const QColor& color);
    QColor inkColorValue() const { return m_inkColor; }
    bool isAnimating() const;
    const QElapsedTimer& waveClock() const { return m_clock; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawTinted(QPainter& painter, int index, const QRect& box, const QColor& color);

    QColor m_inkColor;
    bool m_animated = true;
    QTimer* m_frameTimer = nullptr;
    QElapsedTimer m_clock;
    // Glyphs scaled once to their box at the current size, and one buffer in
    // which each is tinted: a frame then touches only the pixels it shows.
    std::array<QImage, 8> m_scaledGlyphs;
    QImage m_tintBuffer;
};

// Gradient tag at the start of a root or affix row.
class EmbossedTagLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setColors(const QColor& fill, const QColor& text, const QColor& border, bool compound);

    QColor fillColorValue() const { return fillColor; }
    QColor textColorValue() const { return textColor; }
    QColor borderColorValue() const { return borderColor; }
    bool isCompound() const { return m_compound; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillColor {QStringLiteral("#888888")};
    QColor textColor {QStringLiteral("#FFFFFF")};
    QColor borderColor {QStringLiteral("#555555")};
    bool m_compound = false;
};
