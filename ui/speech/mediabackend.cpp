/*
 * Sets QT_MEDIA_BACKEND to ffmpeg only when the environment leaves it empty.
 */
#include "ui/speech/mediabackend.h"

#include <QByteArray>
#include <QtGlobal>

namespace ui {

void selectMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

} // namespace ui
