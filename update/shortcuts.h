#pragma once
#include <QString>

namespace update {

// "LUMO LumoGlyphen.desktop": the program's XDG desktop entry.
QString shortcutFileName();

// Makes sure the program can be found again after an update: an XDG desktop
// entry for the running program in the user's applications folder and on the
// desktop (when the desktop folder exists). An existing entry of that name
// is never replaced, whatever it points at; new ones are written atomically.
// Failures are logged and otherwise ignored. GUI thread, local files only.
void ensureAppShortcuts();
void ensureAppShortcuts(const QString& programPath, const QString& applicationsDir, const QString& desktopDir);

// The entry's text for a program path, with Exec quoted as the desktop
// entry rules ask.
QByteArray desktopEntry(const QString& programPath);

} // namespace update
