#pragma once
#include <QString>

namespace core {

// The user's preferences in the settings store (organisation "Lumo",
// application "Dictionary"). Every read opens the store afresh and applies
// the key's default and range, so a missing, mistyped or out-of-range value
// never reaches the program; nothing is cached. GUI thread (QSettings).
struct Preferences {
    static constexpr int kCaptureDelayMinMs = 100;
    static constexpr int kCaptureDelayMaxMs = 1000;
    // Without a stored value the trigger keeps its own dwell.
    static constexpr int kCaptureDelayDefaultMs = 500;
    static constexpr double kSpeakIntervalMinS = 1.0;
    static constexpr double kSpeakIntervalMaxS = 5.0;
    static constexpr double kSpeakIntervalDefaultS = 2.0;

    QString theme = QStringLiteral("light"); // "light" or "dark"
    bool autoPronounce = true;
    int captureDelayMs = kCaptureDelayDefaultMs;
    double speakIntervalS = kSpeakIntervalDefaultS;
    bool alwaysOnTop = true;
    bool startWithSystem = false;
};

Preferences loadPreferences();

// What a save did. A store that could not be parsed is copied aside first
// (Qt would rewrite it without the parts it could not read), so nothing of
// it is lost.
struct PreferencesSave {
    bool ok = false;
    QString error; // why it failed, for the user
    QString backupPath; // the unreadable store kept aside, when there was one
};

// Writes "autoPronounce", "captureDelay", "speakInterval", "alwaysOnTop",
// "startWithWindows" and "theme", in this order; other keys stay as they are.
PreferencesSave savePreferences(const Preferences& preferences);

// Moves the settings store aside (to "<store>.unreadable-<time>", kept
// whole) when one of its values is in Qt's binary encoding ("@Variant(…)"),
// which this program never writes: Qt decodes every value of a section on
// the first read, and a damaged one can ask for gigabytes. Every reader of
// the store calls it first. Returns the path it was moved to, else empty.
QString setAsideEncodedSettings();

// The speaking interval in force, in milliseconds.
int speakIntervalMs();

} // namespace core
