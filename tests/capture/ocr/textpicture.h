#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

// A picture of one line of text as a screen shows it: `pixelSize` text in
// `family` with a margin, on a plain background.
inline QImage textPicture(const QString& text, const QString& family, int pixelSize, bool dark, int margin = 12)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + 2 * margin);
    QImage image(size, QImage::Format_RGB32);
    image.fill(dark ? QColor(30, 30, 30) : QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(dark ? QColor(220, 220, 220) : QColor(20, 20, 20));
    painter.drawText(QPoint(margin, margin + metrics.ascent()), text);
    return image;
}
