#pragma once
#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>

// One piece of text read from a picture: a line from the engine (rectangle in
// picture pixels) or a word of the OCR route (rectangle in screen pixels).
struct OcrItem {
    QString text;
    QRect rect;
};

Q_DECLARE_METATYPE(OcrItem)
