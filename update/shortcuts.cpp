/*
 * Writes desktop entry files that start the running program: one in the applications folder, which
 * is created if needed, and one on the desktop only when that folder already exists. An existing
 * file or link at either path is left untouched. desktopEntry builds the text, and quotedExec
 * quotes the program path for the Exec key.
 */
#include "update/shortcuts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace update {

namespace {

// Exec arguments are quoted; inside quotes ", `, $ and \ are escaped, and a
// literal % is doubled everywhere.
QString quotedExec(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        // Example: /opt/a b/$x%y first becomes /opt/a b/\$x%%y.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            escaped += QLatin1Char('%');
        escaped += c;
    }
    // The key file format itself escapes backslashes once more.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void writeEntry(const QString& path, const QString& programPath, const char* failure)
{
    // exists follows links, so a dangling link reports false; the isSymLink check covers that
    // case.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    QSaveFile file(path);
    const QByteArray text = desktopEntry(programPath);
    // If open or write fails, nothing is committed and only the warning is logged.
    bool ok = file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    if (ok) {
        // Desktops trust launchers on the desktop only when they are executable.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                            | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ReadOther);
        ok = file.commit();
    }
    if (!ok)
        qWarning().noquote() << failure << path;
}

} // namespace

QString shortcutFileName()
{
    return QStringLiteral("LUMO LumoGlyphen.desktop");
}

QByteArray desktopEntry(const QString& programPath)
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=LumoGlyphen·Verbix\n"
                                  "Comment=悬停取词英汉词典\n"
                                  "Exec=%1\n"
                                  "Path=%2\n"
                                  "Terminal=false\n"
                                  "Categories=Education;Dictionary;\n")
                       .arg(quotedExec(programPath), QFileInfo(programPath).absolutePath());
    return text.toUtf8();
}

void ensureAppShortcuts(const QString& programPath, const QString& applicationsDir, const QString& desktopDir)
{
    // An empty program path writes no entry at all.
    if (programPath.isEmpty())
        return;
    if (!desktopDir.isEmpty() && QFileInfo(desktopDir).isDir())
        writeEntry(desktopDir + QLatin1Char('/') + shortcutFileName(), programPath,
                   "ensureAppShortcuts: 桌面快捷方式创建失败");
    if (!applicationsDir.isEmpty()) {
        QDir().mkpath(applicationsDir);
        writeEntry(applicationsDir + QLatin1Char('/') + shortcutFileName(), programPath,
                   "ensureAppShortcuts: 应用菜单快捷方式创建失败");
    }
}

void ensureAppShortcuts()
{
    ensureAppShortcuts(QCoreApplication::applicationFilePath(),
                       QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
                       QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

} // namespace update
