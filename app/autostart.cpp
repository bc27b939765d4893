/*
 * Writes and removes the XDG autostart entry that starts this program with the desktop session.
 * Ownership is judged by a marker line that every written entry ends with, and setStartWithSystem
 * refuses to touch a file at that path that lacks it. The program path goes through two escaping
 * passes before it becomes the Exec value.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace app {

namespace {

// Marks the entries this program wrote.
const QByteArray kOwnerLine = QByteArrayLiteral("X-Lumo10k-Autostart=true");

// The program as one Exec argument: quoted, with the characters the
// desktop entry format reserves inside quotes escaped and '%' doubled (field
// codes), then the backslashes escaped once more as any string value's are.
QString execArgument(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        // Example: a path a$b becomes a\$b inside quotes, and the final pass doubles that
        // backslash, giving "a\\$b" in the file.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        // A '%' is written twice so the launcher does not read it as a field code.
        if (c == QLatin1Char('%'))
            quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/Lumo10k.desktop");
}

bool autostartEntryIsOurs()
{
    QFile file(autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Every line is trimmed and compared, so the marker counts wherever it stands in the file.
    while (!file.atEnd())
        if (file.readLine().trimmed() == kOwnerLine)
            return true;
    return false;
}

QString setStartWithSystem(bool on, const QString& program)
{
    const QString path = autostartEntryPath();
    const bool exists = QFileInfo::exists(path);
    // An entry without the marker is left as it is, whether turning on or off, and the returned
    // text names its path.
    if (exists && !autostartEntryIsOurs())
        return QStringLiteral("开机自启动项已存在且不是本程序创建的，未作改动：") + path;
    if (!on) {
        // Turning off when no entry exists is a success with nothing to do.
        if (exists && !QFile::remove(path))
            return QStringLiteral("无法删除开机自启动项：") + path;
        return QString();
    }
    // The autostart folder may not exist yet in a fresh configuration.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray entry = QByteArrayLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Lumo10k\n"
                                               "Comment=悬停取词 英汉词典\n"
                                               "Exec=")
        + execArgument(program).toUtf8()
        + QByteArrayLiteral("\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
        + kOwnerLine + '\n';
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit())
        return QStringLiteral("无法写入开机自启动项：") + path;
    return QString();
}

} // namespace app
