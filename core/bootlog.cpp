/*
 * Appends one timestamped line to boot_log.txt in the program directory, opening and closing the
 * file for each line.
 */
#include "core/bootlog.h"
#include "core/apppaths.h"

#include <QFile>
#include <QTextStream>
#include <QTime>

QString BootLog::filePath()
{
    return core::programDir() + QStringLiteral("/boot_log.txt");
}

void BootLog::write(const QString& message)
{
    QFile file(filePath());
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    // Only the time of day is written, with no date.
    out << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << ' ' << message << '\n';
}
