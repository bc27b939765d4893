#pragma once
#include <QString>

// Start-up trace beside the executable ("boot_log.txt"). GUI thread only;
// a file that cannot be opened loses the line silently.
class BootLog {
public:
    static void write(const QString& message);
    static QString filePath();
};
