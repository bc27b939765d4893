#pragma once
#include "core/preferences.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

// The preferences screen. Values are read from the store when the dialog is
// built and kept between openings; "保存" writes them and accepts, "取消"
// rejects without writing. The theme box switches the theme at once, even
// when the dialog is then cancelled. A save the store refuses keeps the
// dialog open with the reason shown. GUI thread.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    // What the controls hold now.
    core::Preferences preferences() const;
    // The outcome of the last "保存".
    const core::PreferencesSave& lastSave() const { return m_lastSave; }
    QString currentThemeName() const;

public slots:
    void onThemeChanged(const QString& themeName);

private:
    void save();
    void applyStyle();

    QCheckBox* m_autoPronounce = nullptr;
    QSpinBox* m_captureDelay = nullptr;
    QDoubleSpinBox* m_speakInterval = nullptr;
    QCheckBox* m_alwaysOnTop = nullptr;
    QCheckBox* m_startWithSystem = nullptr;
    QComboBox* m_theme = nullptr;
    QLabel* m_saveError = nullptr;
    core::PreferencesSave m_lastSave;
};
