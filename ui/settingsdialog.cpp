/*
 * Settings dialog that edits the stored preferences and switches the theme. The constructor fills
 * each control from loadPreferences, except the theme combo. That combo starts from the
 * ThemeManager's current theme and applies a new choice to the manager at once rather than waiting
 * for save. save gathers the controls through preferences(), writes them with savePreferences and
 * closes only on success, showing the error text otherwise. applyStyle rebuilds the stylesheets
 * from the manager's palette and runs again whenever the manager reports a theme change.
 */
#include "ui/settingsdialog.h"

#include "core/thememanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

using core::ThemeRole;

// Adds a label, the field and a trailing stretch, so the field keeps its own width on the left
// instead of filling the row.
QHBoxLayout* labelledRow(QWidget* parent, const QString& label, QWidget* field)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent));
    row->addWidget(field);
    row->addStretch();
    return row;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Lumo Dictionary — 设置"));
    setMinimumSize(400, 460);
    resize(420, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);

    // Only the non-theme controls use the stored values; the theme shown is whichever one the
    // manager has active.
    const core::Preferences stored = core::loadPreferences();
    const QString currentTheme = ThemeManager::instance()->currentTheme();

    auto* appearance = new QGroupBox(QStringLiteral("外观"), this);
    auto* appearanceLayout = new QVBoxLayout(appearance);
    m_theme = new QComboBox(appearance);
    m_theme->addItem(QStringLiteral("浅色"), QStringLiteral("light"));
    m_theme->addItem(QStringLiteral("深色"), QStringLiteral("dark"));
    // An unknown theme name leaves the first item selected. This runs before the
    // currentTextChanged connection below, so setting the initial selection does not call
    // setTheme.
    if (const int index = m_theme->findData(currentTheme); index >= 0)
        m_theme->setCurrentIndex(index);
    appearanceLayout->addLayout(labelledRow(appearance, QStringLiteral("主题："), m_theme));
    layout->addWidget(appearance);

    auto* capture = new QGroupBox(QStringLiteral("取词设置"), this);
    auto* captureLayout = new QVBoxLayout(capture);
    m_autoPronounce = new QCheckBox(QStringLiteral("取词后自动发音"), capture);
    m_autoPronounce->setChecked(stored.autoPronounce);
    captureLayout->addWidget(m_autoPronounce);
    m_captureDelay = new QSpinBox(capture);
    // The range is set before setValue, so a stored value outside it is clamped by the spin box.
    m_captureDelay->setRange(core::Preferences::kCaptureDelayMinMs, core::Preferences::kCaptureDelayMaxMs);
    m_captureDelay->setSingleStep(50);
    m_captureDelay->setMinimumWidth(80);
    m_captureDelay->setValue(stored.captureDelayMs);
    captureLayout->addLayout(labelledRow(capture, QStringLiteral("取词延迟(ms):"), m_captureDelay));
    m_speakInterval = new QDoubleSpinBox(capture);
    // Same order as the delay box: the range comes first, so the stored interval is clamped into
    // it.
    m_speakInterval->setRange(core::Preferences::kSpeakIntervalMinS, core::Preferences::kSpeakIntervalMaxS);
    m_speakInterval->setSingleStep(0.5);
    m_speakInterval->setMinimumWidth(80);
    m_speakInterval->setValue(stored.speakIntervalS);
    captureLayout->addLayout(labelledRow(capture, QStringLiteral("发音间隔(秒):"), m_speakInterval));
    layout->addWidget(capture);

    auto* card = new QGroupBox(QStringLiteral("弹窗设置"), this);
    auto* cardLayout = new QVBoxLayout(card);
    m_alwaysOnTop = new QCheckBox(QStringLiteral("弹窗始终置顶"), card);
    m_alwaysOnTop->setChecked(stored.alwaysOnTop);
    cardLayout->addWidget(m_alwaysOnTop);
    layout->addWidget(card);

    auto* general = new QGroupBox(QStringLiteral("常规"), this);
    auto* generalLayout = new QVBoxLayout(general);
    m_startWithSystem = new QCheckBox(QStringLiteral("开机自启动"), general);
    m_startWithSystem->setChecked(stored.startWithSystem);
    generalLayout->addWidget(m_startWithSystem);
    layout->addWidget(general);
    layout->addStretch();

    // Hidden until a save fails; save() fills it with the returned error text.
    m_saveError = new QLabel(this);
    m_saveError->setObjectName(QStringLiteral("saveError"));
    m_saveError->setWordWrap(true);
    m_saveError->hide();
    layout->addWidget(m_saveError);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    // The object names let applyStyle find these buttons with findChild and give each its own
    // stylesheet.
    cancel->setObjectName(QStringLiteral("cancelBtn"));
    auto* saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveBtn"));
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Applies the theme live on every selection change; an item whose data is empty is ignored.
    connect(m_theme, &QComboBox::currentTextChanged, this, [this] {
        const QString theme = m_theme->currentData().toString();
        if (!theme.isEmpty())
            ThemeManager::instance()->setTheme(theme);
    });
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &SettingsDialog::onThemeChanged);
    // Called last, once the named buttons exist, so findChild in applyStyle can reach them.
    applyStyle();
}

// Builds a fresh Preferences purely from the controls' current state; nothing is written until
// save().
core::Preferences SettingsDialog::preferences() const
{
    core::Preferences p;
    p.theme = currentThemeName();
    p.autoPronounce = m_autoPronounce->isChecked();
    p.captureDelayMs = m_captureDelay->value();
    p.speakIntervalS = m_speakInterval->value();
    p.alwaysOnTop = m_alwaysOnTop->isChecked();
    p.startWithSystem = m_startWithSystem->isChecked();
    return p;
}

QString SettingsDialog::currentThemeName() const
{
    // Falls back to the manager's current theme when the combo does not exist.
    return m_theme ? m_theme->currentData().toString() : ThemeManager::instance()->currentTheme();
}

void SettingsDialog::onThemeChanged(const QString& themeName)
{
    // The name is ignored because applyStyle reads the whole palette from the manager itself.
    Q_UNUSED(themeName);
    applyStyle();
}

// The result is kept in m_lastSave. On failure the dialog stays open with the error shown; on
// success the error is hidden before accept() closes the dialog.
void SettingsDialog::save()
{
    m_lastSave = core::savePreferences(preferences());
    if (!m_lastSave.ok) {
        m_saveError->setText(m_lastSave.error);
        m_saveError->show();
        return;
    }
    m_saveError->hide();
    accept();
}

void SettingsDialog::applyStyle()
{
    const ThemePalette p = ThemeManager::instance()->palette();
    // The five palette roles fill %1 to %5 in order: background, text, border, accent and card
    // background. The arg list must therefore match that placeholder numbering. The dialog-wide
    // sheet styles the child controls by type.
    setStyleSheet(
        QStringLiteral(
            "QDialog { background: %1; color: %2; font-family: 'Microsoft YaHei', 'SimHei', sans-serif; }"
            "QGroupBox { border: 1px solid %3; border-radius: 6px;   margin-top: 8px; padding-top: 10px; "
            "color: %4; font-weight: bold; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 10px; }"
            "QCheckBox { color: %2; spacing: 6px; }"
            "QCheckBox::indicator { width: 16px; height: 16px; }"
            "QSpinBox { background: %5; border: 1px solid %3;   color: %2; padding: 4px; border-radius: 4px; }"
            "QComboBox { background: %5; border: 1px solid %3;   color: %2; padding: 4px; border-radius: "
            "4px; min-width: 80px; }"
            "QComboBox::drop-down { border: none; }"
            "QComboBox QAbstractItemView { background: %5; color: %2;   selection-background-color: %4; }"
            "QLabel { color: %2; }")
            .arg(p[ThemeRole::DialogBackground], p[ThemeRole::DialogText], p[ThemeRole::Border],
                 p[ThemeRole::DialogAccent], p[ThemeRole::CardBackground]));
    // The buttons get their own sheets on top of the dialog's: save is filled with the accent
    // colour, and cancel is transparent with a border. Each one is skipped if findChild returns
    // null.
    if (auto* saveButton = findChild<QPushButton*>(QStringLiteral("saveBtn")))
        saveButton->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; padding: 6px 20px; "
                           "border-radius: 4px; font-weight: bold; }"
                           "QPushButton:hover { background: %3; }")
                .arg(p[ThemeRole::DialogAccent], p[ThemeRole::SaveButtonText], p[ThemeRole::SaveButtonHover]));
    if (auto* cancel = findChild<QPushButton*>(QStringLiteral("cancelBtn")))
        cancel->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                           "padding: 6px 20px; border-radius: 4px; }"
                           "QPushButton:hover { background: %3; }")
                .arg(p[ThemeRole::DialogText], p[ThemeRole::Border], p[ThemeRole::Divider]));
}
