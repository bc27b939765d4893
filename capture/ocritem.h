#pragma once
#include <QMetaType>
#include <QRect>
#include <QString>

// One piece of recognised text and its box: a line in picture pixels as the
// OCR engine reports it, or a word in screen pixels in the OCR word cache.
struct OcrItem
{
    QString text;
    QRect rect;
};

Q_DECLARE_METATYPE(OcrItem)
