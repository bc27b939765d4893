/*
 * Builds the light and dark palettes from one table of role colours and keeps track of which theme
 * is in force. Each table row gives one ThemeRole a light and a dark colour text. paletteOf takes
 * one column through a member pointer and stores each row at its role's index, so the rows need
 * not follow the enum order. The single ThemeManager is made on the first instance() call, starts
 * on "light" and fills both palettes in its constructor; setTheme then switches between them and
 * emits themeChanged.
 */
#include "core/thememanager.h"

#include <iterator>

namespace {

using core::ThemeRole;

struct RoleColours {
    ThemeRole role;
    const char* light;
    const char* dark;
};

constexpr RoleColours kRoleColours[] = {
    {ThemeRole::DialogBackground, "#F5F5F5", "#1A1A2E"}, {ThemeRole::CardBackground, "#F4F0E7", "#16213E"},
    {ThemeRole::DialogText, "#333333", "#E8E8E8"},       {ThemeRole::SecondaryText, "#666666", "#A0A0B0"},
    {ThemeRole::StrongText, "#1A1A1A", "#FFFFFF"},       {ThemeRole::PhoneticText, "#8B6914", "#C9A959"},
    {ThemeRole::DialogAccent, "#C9A959", "#C9A959"},     {ThemeRole::AccentStrip, "#C9A959", "#C9A959"},
    {ThemeRole::SoftSurface, "#F9F4E8", "#2A2A4A"},      {ThemeRole::Border, "#D0D0D0", "#2A3A5E"},
    {ThemeRole::Divider, "#E0E0E0", "#2A3A5E"},          {ThemeRole::HoverSurface, "#F0F0F0", "#2A2A4A"},
    {ThemeRole::AccentText, "#8B6914", "#C9A959"},       {ThemeRole::RaisedSurface, "#FFFFFF", "#2A2A4A"},
    {ThemeRole::SaveButtonText, "#8B6914", "#C9A959"},   {ThemeRole::SaveButtonHover, "#F9F4E8", "#3A3A5A"},
    {ThemeRole::AccentMark, "#8B6914", "#C9A959"},       {ThemeRole::DefinitionBackground, "#EEEEEE", "#0D0D1A"},
    {ThemeRole::DefinitionText, "#333333", "#E8E8E8"},   {ThemeRole::StarOn, "#FFD700", "#FFD700"},
    {ThemeRole::StarOff, "#CCCCCC", "#555570"},          {ThemeRole::HintText, "#666666", "#A0A0B0"},
    {ThemeRole::InflectionText, "#666666", "#A0A0B0"},
};
// Only the row count is checked, so this holds as long as each role has exactly one row; a role
// with no row would get an empty text.
static_assert(std::size(kRoleColours) == std::size_t(core::kThemeRoleCount), "every role has its colours");

// `theme` is &RoleColours::light or &RoleColours::dark, and entry.*theme reads that column. For
// example, dark gives DialogBackground "#1A1A2E" at index 0. at() throws on an index past kSize.
ThemePalette paletteOf(const char* RoleColours::*theme)
{
    ThemePalette palette;
    for (const RoleColours& entry : kRoleColours)
        palette.colors.at(std::size_t(entry.role)) = QString::fromLatin1(entry.*theme);
    return palette;
}

} // namespace

ThemeManager* ThemeManager::instance()
{
    static ThemeManager manager;
    return &manager;
}

ThemeManager::ThemeManager()
    : m_current(QStringLiteral("light"))
{
    m_palettes.insert(QStringLiteral("dark"), paletteOf(&RoleColours::dark));
    m_palettes.insert(QStringLiteral("light"), paletteOf(&RoleColours::light));
}

void ThemeManager::setTheme(const QString& name)
{
    // An unknown name, or the name already in force, changes nothing and emits no signal, so
    // listeners see themeChanged only on a real switch.
    if (name == m_current || !m_palettes.contains(name))
        return;
    m_current = name;
    emit themeChanged(name);
}
