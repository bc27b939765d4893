#pragma once
#include <QString>

struct InflectionInfo;

namespace lexicon {

// Form is base, or base plus a regular English ending with the usual
// spelling changes (liked/like, running/run, studies/study).
bool isRegularInflection(const QString& form, const QString& base);
// The card explains the base form only when the ending does not.
bool showsBaseLine(const InflectionInfo& info);

} // namespace lexicon
