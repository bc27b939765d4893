#pragma once

class QLayout;
class QObject;

namespace card {

// Takes every item out of `layout`; their widgets are hidden at once, lose
// `eventFilter` as filter (when given) and are deleted later, so a handler
// still running on one of them finishes safely.
void releaseItems(QLayout* layout, QObject* eventFilter = nullptr);

} // namespace card
