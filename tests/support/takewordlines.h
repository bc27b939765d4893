#pragma once
// Reads back what the code under test wrote to the take-word log, as
// "tag | detail" lines without their time stamps, and marks it read.
#include "core/takewordlog.h"

#include <QStringList>

namespace takewordtest {

inline QStringList takeLines()
{
    QStringList lines;
    const QString text = QString::fromUtf8(TakewordLog::unsentTail());
    TakewordLog::markSent();
    for (const QString& raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype close = raw.indexOf(QLatin1String("] "));
        lines << (close >= 0 ? raw.mid(close + 2) : raw);
    }
    return lines;
}

// The tags alone, in order.
inline QStringList tagsOf(const QStringList& lines)
{
    QStringList tags;
    for (const QString& line : lines)
        tags << line.section(QLatin1String(" | "), 0, 0);
    return tags;
}

} // namespace takewordtest
