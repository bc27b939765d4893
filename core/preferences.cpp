/*
 * Loads and saves Preferences in a QSettings store, with guards against values in Qt's binary
 * variant encoding and against stores Qt cannot parse. Load and save both start with
 * setAsideEncodedSettings, which renames a store holding a "@Variant(" value. If such a store is
 * still there, load returns the defaults and save refuses to write. Each key is read through a
 * helper that applies its default and range. Save checks that the store is writable, backs up a
 * store Qt cannot parse, then writes all six keys, syncs and checks the status again.
 */
#include "core/preferences.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

namespace core {

namespace {

const QString kOrganisation = QStringLiteral("Lumo");
const QString kApplication = QStringLiteral("Dictionary");

// Accepts only "true", "1", "false" or "0", trimmed and case-insensitive; any other text, or a
// missing key, gives the fallback.
bool readBool(const QSettings& settings, const QString& key, bool fallback)
{
    const QString text = settings.value(key).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

// Text that is not a number, and NaN or infinity, give the fallback; any other value is clamped.
// For example, a captureDelay of "5000" becomes 1000, and "abc" stays at 500.
double readNumber(const QSettings& settings, const QString& key, double fallback, double low, double high)
{
    bool ok = false;
    const double value = settings.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

// Only the exact text "dark" is kept; anything else becomes "light".
QString readTheme(const QSettings& settings)
{
    const QString theme = settings.value(QStringLiteral("theme")).toString();
    return theme == QLatin1String("dark") ? theme : QStringLiteral("light");
}

// Whether Qt can parse the store. Asked of a copy: Qt reports a parse
// failure only to the settings object that first read the file, and shares
// what it read with every later one.
bool storeIsUnreadable(const QString& path)
{
    QFile original(path);
    // A store that cannot be opened counts as readable, so saving goes ahead.
    if (!original.open(QIODevice::ReadOnly))
        return false;
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/lumo-settings-XXXXXX.conf"));
    if (!copy.open() || copy.write(original.readAll()) < 0 || !copy.flush())
        return false;
    return QSettings(copy.fileName(), QSettings::IniFormat).status() == QSettings::FormatError;
}

// Keeps a copy of a store Qt could not parse before Qt rewrites it.
QString keepUnreadableStore(const QString& path)
{
    // QFile::copy does not overwrite an existing file, so a second backup in the same second fails
    // and an empty path is returned.
    const QString backup = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return QFile::copy(path, backup) ? backup : QString();
}

QString storePath()
{
    return QSettings(kOrganisation, kApplication).fileName();
}

// A settings store is a few hundred bytes; a huge one is looked at up to here.
constexpr qint64 kStoreScanLimit = 4 * 1024 * 1024;

// Only the first 4 MiB are scanned. Each line's value after its first '=' is trimmed and stripped
// of one leading quote before the prefix test.
bool holdsEncodedValue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kStoreScanLimit);
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.startsWith('"'))
            value.remove(0, 1);
        if (value.startsWith("@Variant("))
            return true;
    }
    return false;
}

} // namespace

QString setAsideEncodedSettings()
{
    const QString path = storePath();
    if (!holdsEncodedValue(path))
        return {};
    // Milliseconds in the name keep two set-asides in the same second apart.
    const QString aside = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::rename(path, aside)) {
        // Not moved, not read: the store's values give way to the defaults.
        if (QFile::exists(path))
            qWarning().noquote() << "settings: cannot move aside" << path;
        return {};
    }
    qWarning().noquote() << "settings: a value in binary encoding; the store was moved to" << aside;
    return aside;
}

Preferences loadPreferences()
{
    setAsideEncodedSettings();
    // The store is checked again after the set-aside; if it still holds an encoded value, the
    // defaults are returned without opening QSettings on it.
    if (holdsEncodedValue(storePath()))
        return Preferences();
    const QSettings settings(kOrganisation, kApplication);
    Preferences p;
    p.theme = readTheme(settings);
    p.autoPronounce = readBool(settings, QStringLiteral("autoPronounce"), p.autoPronounce);
    // The value is clamped to 100–1000 and then truncated, so 250.7 becomes 250.
    p.captureDelayMs = int(readNumber(settings, QStringLiteral("captureDelay"), p.captureDelayMs,
                                      Preferences::kCaptureDelayMinMs, Preferences::kCaptureDelayMaxMs));
    p.speakIntervalS = readNumber(settings, QStringLiteral("speakInterval"), p.speakIntervalS,
                                  Preferences::kSpeakIntervalMinS, Preferences::kSpeakIntervalMaxS);
    p.alwaysOnTop = readBool(settings, QStringLiteral("alwaysOnTop"), p.alwaysOnTop);
    // The stored key "startWithWindows" feeds the startWithSystem field.
    p.startWithSystem = readBool(settings, QStringLiteral("startWithWindows"), p.startWithSystem);
    return p;
}

PreferencesSave savePreferences(const Preferences& p)
{
    PreferencesSave result;
    // Holds the set-aside path, if any; keepUnreadableStore may replace it below.
    result.backupPath = setAsideEncodedSettings();
    if (holdsEncodedValue(storePath())) {
        result.error = QStringLiteral("设置文件无法读取，也无法备份：") + storePath();
        return result;
    }
    QSettings settings(kOrganisation, kApplication);
    const QFileInfo store(settings.fileName());
    // QSettings reports a failed write only while it has read the store cleanly.
    if (settings.status() == QSettings::AccessError || (store.exists() && !store.isWritable())) {
        result.error = QStringLiteral("设置无法写入：") + settings.fileName();
        return result;
    }
    // An unparseable store is copied before setValue and sync rewrite it.
    if (store.exists() && storeIsUnreadable(settings.fileName())) {
        result.backupPath = keepUnreadableStore(settings.fileName());
        if (result.backupPath.isEmpty()) {
            result.error = QStringLiteral("设置文件无法读取，也无法备份：") + settings.fileName();
            return result;
        }
    }
    settings.setValue(QStringLiteral("autoPronounce"), p.autoPronounce);
    settings.setValue(QStringLiteral("captureDelay"), p.captureDelayMs);
    settings.setValue(QStringLiteral("speakInterval"), p.speakIntervalS);
    settings.setValue(QStringLiteral("alwaysOnTop"), p.alwaysOnTop);
    settings.setValue(QStringLiteral("startWithWindows"), p.startWithSystem);
    settings.setValue(QStringLiteral("theme"), p.theme);
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
        result.error = QStringLiteral("设置无法写入：") + settings.fileName();
        return result;
    }
    result.ok = true;
    return result;
}

int speakIntervalMs()
{
    // Loads the whole store on every call, and the result is truncated: 2.0 s becomes 2000 ms.
    return int(loadPreferences().speakIntervalS * 1000);
}

} // namespace core
