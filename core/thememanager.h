#pragma once
#include <QMap>
#include <QObject>
#include <QString>

#include <array>

// 23 colour texts ("#RRGGBB"), named by entry number 0..22.
struct ThemePalette
{
    static constexpr int kSize = 23;
    std::array<QString, kSize> colors;

    const QString& operator[](int entry) const { return colors.at(std::size_t(entry)); }
};

// The two colour themes and which is in force. One per process.
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    static ThemeManager* instance();

    void setTheme(const QString& name);
    QString currentTheme() const { return m_current; }
    ThemePalette palette() const { return palette(m_current); }
    // A name without a palette gives 23 empty texts.
    ThemePalette palette(const QString& name) const { return m_palettes.value(name); }

signals:
    void themeChanged(const QString& themeName);

private:
    ThemeManager();

    QString m_current;
    QMap<QString, ThemePalette> m_palettes;
};
