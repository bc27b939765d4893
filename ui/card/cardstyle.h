#pragma once
#include <QColor>
#include <QFont>
#include <QString>

#include "core/thememanager.h"

// Every colour, font and style sheet of the card. Colours come from the
// theme palette by role, or are fixed here where the theme has no role.
namespace card {

// What the card is styled with: the theme name it was given, its palette and
// the base font size every size on the card derives from.
struct CardTheme {
    QString name;
    bool dark = false; // only the exact name "dark" counts
    ThemePalette palette;
    int fontSize = 14;

    const QString& operator[](core::ThemeRole role) const { return palette[role]; }
};

// A theme name without a palette is styled as light.
CardTheme cardTheme(const QString& themeName, int fontSize);

QString cardStyleSheet(const CardTheme& theme);
QString accentStripStyleSheet(const CardTheme& theme);

QFont titleFont(int fontSize);
QString titleStyleSheet();
QColor titleInk(const CardTheme& theme);
QColor headwordColor(const CardTheme& theme);
QColor headwordEmboss();

QString speakerStyleSheet();
QString starStyleSheet(const CardTheme& theme, bool bookmarked);
QString inflectionLineStyleSheet(const CardTheme& theme);
QString baseLineStyleSheet(const CardTheme& theme);

struct ExamChipColours {
    QColor background;
    QColor text;
    QColor border;
};
QString examChipStyleSheet(const ExamChipColours& colours);

QString rowFrameStyleSheet(const QColor& background);
QString rowValueStyleSheet(const QColor& text, int fontSize, bool shrunk);
QFont rowTagFont(QFont font);

QString definitionWrapperStyleSheet();
QString definitionInnerStyleSheet(const CardTheme& theme);
QString definitionScrollStyleSheet(const CardTheme& theme);
// Bold at the size fitted at show time; normal weight at the theme's size
// after a theme change, until the next show.
QString definitionLabelStyleSheet(const CardTheme& theme, int fittedPixelSize);
QString definitionLabelRestyledSheet(const CardTheme& theme);
QString revealButtonStyleSheet(const CardTheme& theme);

QString versionLineStyleSheet();
QString upgradeHintStyleSheet();

} // namespace card
