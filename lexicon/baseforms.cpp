/*
 * Decides whether a word card needs a base-form line. isRegularInflection strips each known ending
 * from the lower-cased form and tries the common spelling changes against the base. showsBaseLine
 * applies that test to a lookup's inflection info.
 */
#include "lexicon/baseforms.h"
#include "lexicon/wordentry.h"

#include <QStringList>

namespace lexicon {
bool isRegularInflection(const QString& form, const QString& base)
{
    const QString f = form.toLower();
    const QString b = base.toLower();
    if (f == b)
        return true;
    // Every ending that fits is tried in turn, not only the first, so "edly" and "ed" each get a
    // chance at the same form.
    static const QStringList endings {"ing", "edly", "ed", "er", "est", "es", "s'", "'s", "s", "d"};
    static const QString doubling = QStringLiteral("bdfgklmnprstz");
    for (const QString& ending : endings) {
        if (f.size() <= ending.size() || !f.endsWith(ending))
            continue;
        const QString stem = f.left(f.size() - ending.size());
        if (stem == b || stem + QLatin1Char('e') == b)
            return true;
        if (stem.size() > 1) {
            const QChar last = stem.back();
            const QString shorter = stem.left(stem.size() - 1);
            // For running and run, the ending "ing" leaves stem "runn". Its last n equals the
            // letter before it and is in the doubling set, and the shorter stem "run" equals the
            // base.
            if (last == stem.at(stem.size() - 2) && doubling.contains(last) && shorter == b)
                return true;
            if (last == QLatin1Char('i') && shorter + QLatin1Char('y') == b)
                return true;
        }
    }
    return false;
}

bool showsBaseLine(const InflectionInfo& info)
{
    return info.inflected && info.entry.isValid() && !isRegularInflection(info.originalWord, info.baseForm);
}

} // namespace lexicon
