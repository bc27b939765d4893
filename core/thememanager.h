#pragma once
#include <QMap>
#include <QObject>
#include <QString>

#include <array>

namespace core {

// The palette entries by what they colour. The order is the palettes' fixed
// entry order; entries marked "unread" are kept so every palette stays whole.
enum class ThemeRole {
    DialogBackground, // settings dialog
    CardBackground, // popup card; settings inputs
    DialogText, // settings text; cancel button text
    SecondaryText, // unread
    StrongText, // unread
    PhoneticText, // popup phonetic and card-level base line
    DialogAccent, // settings group titles, list selection, save button
    AccentStrip, // popup accent strip
    SoftSurface, // unread
    Border, // popup card border; settings borders
    Divider, // popup divider; settings cancel button hover
    HoverSurface, // unread
    AccentText, // unread
    RaisedSurface, // unread
    SaveButtonText, // settings save button text
    SaveButtonHover, // settings save button hover
    AccentMark, // unread
    DefinitionBackground, // popup definition panel
    DefinitionText, // popup definition text and reveal button
    StarOn, // popup star, bookmarked
    StarOff, // popup star, not bookmarked
    HintText, // unread
    InflectionText, // popup inflection and base lines
};

constexpr int kThemeRoleCount = int(ThemeRole::InflectionText) + 1;

} // namespace core

// One colour text ("#RRGGBB") per theme role.
struct ThemePalette {
    static constexpr int kSize = core::kThemeRoleCount;
    std::array<QString, kSize> colors;

    const QString& operator[](core::ThemeRole role) const { return colors.at(std::size_t(role)); }
};

// The two colour themes and which is in force. One per process.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    static ThemeManager* instance();

    void setTheme(const QString& name);
    QString currentTheme() const { return m_current; }
    ThemePalette palette() const { return palette(m_current); }
    // A name without a palette gives empty texts.
    ThemePalette palette(const QString& name) const { return m_palettes.value(name); }

signals:
    void themeChanged(const QString& themeName);

private:
    ThemeManager();

    QString m_current;
    QMap<QString, ThemePalette> m_palettes;
};
