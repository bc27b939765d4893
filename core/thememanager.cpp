#include "core/thememanager.h"

ThemeManager* ThemeManager::instance()
{
    static ThemeManager manager;
    return &manager;
}

ThemeManager::ThemeManager()
    : m_current(QStringLiteral("light"))
{
    m_palettes.insert(QStringLiteral("dark"),
                      ThemePalette{{"#1A1A2E", "#16213E", "#E8E8E8", "#A0A0B0", "#FFFFFF", "#C9A959",
                                    "#C9A959", "#C9A959", "#2A2A4A", "#2A3A5E", "#2A3A5E", "#2A2A4A",
                                    "#C9A959", "#2A2A4A", "#C9A959", "#3A3A5A", "#C9A959", "#0D0D1A",
                                    "#E8E8E8", "#FFD700", "#555570", "#A0A0B0", "#A0A0B0"}});
    m_palettes.insert(QStringLiteral("light"),
                      ThemePalette{{"#F5F5F5", "#F4F0E7", "#333333", "#666666", "#1A1A1A", "#8B6914",
                                    "#C9A959", "#C9A959", "#F9F4E8", "#D0D0D0", "#E0E0E0", "#F0F0F0",
                                    "#8B6914", "#FFFFFF", "#8B6914", "#F9F4E8", "#8B6914", "#EEEEEE",
                                    "#333333", "#FFD700", "#CCCCCC", "#666666", "#666666"}});
}

void ThemeManager::setTheme(const QString& name)
{
    if (name == m_current || !m_palettes.contains(name))
        return;
    m_current = name;
    emit themeChanged(name);
}
