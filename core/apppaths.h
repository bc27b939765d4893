#pragma once
#include <QString>

namespace core {
// Directory of the running executable; valid before the application object
// exists (the first boot log line needs it).
QString programDir();

// The data directory, resolved afresh on each call from programDir().
QString appDataDir();
// First "D/name" or "D/data/name" that exists, walking up from programDir();
// empty when none.
QString findDataPath(const QString& name);

// The same resolutions from a given executable directory.
QString appDataDirFrom(const QString& exeDir);
QString findDataPathFrom(const QString& exeDir, const QString& name);

} // namespace core
