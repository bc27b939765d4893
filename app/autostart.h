#pragma once
#include <QString>

namespace app {

// Starting with the desktop session: an XDG autostart entry,
// <config>/autostart/Lumo10k.desktop. Only an entry this program wrote is
// ever replaced or removed; a file of someone else's at that place stays as
// it is. GUI thread; one small file.
QString autostartEntryPath();
// The entry there was written by this program.
bool autostartEntryIsOurs();

// Writes (on) or removes (off) the entry that starts `program`. Empty when
// done, else why not, for the user.
QString setStartWithSystem(bool on, const QString& program);

} // namespace app
