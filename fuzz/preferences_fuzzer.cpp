// The settings reader: whatever the settings file holds, the preferences read
// from it are within their ranges; and what a save writes over it reads back
// as saved.
#include "core/preferences.h"
#include "fuzzsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cmath>
#include <cstdlib>

namespace {

QString g_settingsPath;

bool inRange(const core::Preferences& p)
{
    using P = core::Preferences;
    return (p.theme == QLatin1String("light") || p.theme == QLatin1String("dark"))
        && p.captureDelayMs >= P::kCaptureDelayMinMs && p.captureDelayMs <= P::kCaptureDelayMaxMs
        && std::isfinite(p.speakIntervalS) && p.speakIntervalS >= P::kSpeakIntervalMinS
        && p.speakIntervalS <= P::kSpeakIntervalMaxS;
}

bool same(const core::Preferences& a, const core::Preferences& b)
{
    return a.theme == b.theme && a.autoPronounce == b.autoPronounce && a.captureDelayMs == b.captureDelayMs
        && a.speakIntervalS == b.speakIntervalS && a.alwaysOnTop == b.alwaysOnTop
        && a.startWithSystem == b.startWithSystem;
}

// Qt keeps a parsed settings file until its size or time changes; each input
// gets a time of its own so that it is read.
void writeSettings(const QByteArray& text)
{
    static qint64 stamp = 1'000'000'000;
    QFile file(g_settingsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.setFileTime(QDateTime::fromSecsSinceEpoch(++stamp), QFileDevice::FileModificationTime))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    // Before the first settings object: Qt reads the folder once.
    qputenv("XDG_CONFIG_HOME", fuzz::scratchDir().toUtf8());
    g_settingsPath = QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).fileName();
    if (!g_settingsPath.startsWith(fuzz::scratchDir()) || !QDir().mkpath(QFileInfo(g_settingsPath).path()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool save = data[0] & 1;
    writeSettings(fuzz::bytes(data + 1, size - 1));
    const core::Preferences read = core::loadPreferences();
    // A store with a value in binary encoding was moved aside, not read.
    for (const QString& aside :
         QDir(QFileInfo(g_settingsPath).path()).entryList({QStringLiteral("*.unreadable-*")}))
        if (!QFile::remove(QFileInfo(g_settingsPath).path() + QLatin1Char('/') + aside))
            std::abort();
    if (!inRange(read))
        std::abort();
    if (!save)
        return 0;
    const core::PreferencesSave saved = core::savePreferences(read);
    if (!saved.ok || !same(core::loadPreferences(), read))
        std::abort();
    if (!saved.backupPath.isEmpty() && !QFile::remove(saved.backupPath))
        std::abort();
    return 0;
}
