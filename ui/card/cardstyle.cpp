/*
 * Turns a theme name and base font size into the palette, fonts, colours and Qt style sheets the
 * card's widgets use. cardTheme resolves the palette through ThemeManager; the other functions
 * read palette roles from that result or pick fixed colours by its dark flag, and they scale font
 * sizes from the base size with floors. The sheets select widgets by object name, so they only
 * reach widgets given the matching names.
 */
#include "ui/card/cardstyle.h"

#include <QFontInfo>

namespace card {

using core::ThemeRole;

namespace {

QString definitionLabelSheet(const CardTheme& theme, int pixelSize, const QString& weight)
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; padding: 4px 10px; "
                          "border: none; background: transparent;")
        .arg(theme[ThemeRole::DefinitionText])
        .arg(pixelSize)
        .arg(weight);
}

QString headerLineSheet(const CardTheme& theme, const QString& extra, const QString& padding)
{
    // Header lines are two below the base size but never under 12 px: base 16 gives 14, and base
    // 12 gives 12. `extra` sits right before the padding, so it must be empty or end in a space.
    return QStringLiteral(
               "color: %1; font-size: %2px; %3padding: %4; margin: 0; background: transparent; border: none;")
        .arg(theme[ThemeRole::InflectionText])
        .arg(qMax(12, theme.fontSize - 2))
        .arg(extra, padding);
}

} // namespace

CardTheme cardTheme(const QString& themeName, int fontSize)
{
    CardTheme theme;
    theme.name = themeName;
    // Only the exact name "dark" sets the dark flag.
    theme.dark = themeName == QLatin1String("dark");
    theme.fontSize = fontSize;
    theme.palette = ThemeManager::instance()->palette(themeName);
    // When the named palette has no card background, the light or dark palette replaces it, chosen
    // by the dark flag.
    if (theme[ThemeRole::CardBackground].isEmpty())
        theme.palette
            = ThemeManager::instance()->palette(theme.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    return theme;
}

QString cardStyleSheet(const CardTheme& theme)
{
    // The placeholders are filled in number order. %3 is the base size plus 20, and %5 is the
    // badge size, two below the base but at least 11; with base 14 they give 34 px and 12 px. Both
    // %4 and %7 take the phonetic colour.
    return QStringLiteral(
               "QFrame#card { background-color: %1; border: 1px solid %2; border-radius: 0px; }"
               "QLabel#wordLabel { font-weight: 600; padding: 0; margin: 0;   background: transparent; border: "
               "none; }"
               "QLabel#baseLabel { color: %4; font-size: %3px; padding: 0; margin: 0;   background: transparent; "
               "border: none; }"
               "QLabel#phoneticLabel { color: %7; padding: 0; margin: 0;   background: transparent; border: none; }"
               "QLabel#freqBadge { color: #FFFFFF; font-size: %5px; font-weight: 700;   padding: 2px 8px; "
               "border-radius: 10px;   background-color: "
               "qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #FF6B6B,stop:1 #DC2626); }"
               "QFrame#divider { color: %6; border: none; background-color: %6; margin: 0; }")
        .arg(theme[ThemeRole::CardBackground], theme[ThemeRole::Border], QString::number(theme.fontSize + 20),
             theme[ThemeRole::PhoneticText], QString::number(qMax(11, theme.fontSize - 2)),
             theme[ThemeRole::Divider], theme[ThemeRole::PhoneticText]);
}

QString accentStripStyleSheet(const CardTheme& theme)
{
    // Only the top corners are rounded, 12 px each.
    return QStringLiteral("QFrame#accentStrip { background-color: %1; border: none; "
                          "border-top-left-radius: 12px; border-top-right-radius: 12px; }")
        .arg(theme[ThemeRole::AccentStrip]);
}

QFont titleFont(int fontSize)
{
    QFont title(QStringLiteral("KaiTi"));
    // The title size is the base plus 14 with an 18 pt floor: base 12 gives 26 pt, and base 2
    // gives 18.
    title.setPointSize(qMax(18, fontSize + 14));
    title.setWeight(QFont::Black);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    // Without an exact KaiTi match the title switches to SimHei, keeping its size, weight and
    // spacing.
    if (!QFontInfo(title).exactMatch())
        title.setFamily(QStringLiteral("SimHei"));
    return title;
}

QString titleStyleSheet()
{
    return QStringLiteral("padding: 4px 16px; background: transparent; border: none;");
}

QColor titleInk(const CardTheme& theme)
{
    // Dark themes use near-white ink and light ones near-black; the palette is not consulted.
    return theme.dark ? QColor(0xE8, 0xE8, 0xE8) : QColor(0x1A, 0x1A, 0x1A);
}

QColor headwordColor(const CardTheme& theme)
{
    return theme.dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x1A, 0x1A, 0x1A);
}

QColor headwordEmboss()
{
    // The emboss highlight is white in both themes.
    return QColor(0xFF, 0xFF, 0xFF);
}

QString speakerStyleSheet()
{
    return QStringLiteral("QPushButton { border: none; background: transparent; font-size: 20px; }");
}

QString starStyleSheet(const CardTheme& theme, bool bookmarked)
{
    return QStringLiteral("QPushButton { color: %1; font-size: 18px; border: none; background: transparent; }")
        .arg(theme[bookmarked ? ThemeRole::StarOn : ThemeRole::StarOff]);
}

QString inflectionLineStyleSheet(const CardTheme& theme)
{
    return headerLineSheet(theme, QString(), QStringLiteral("2px 0 2px 0"));
}

QString baseLineStyleSheet(const CardTheme& theme)
{
    return headerLineSheet(theme, QStringLiteral("font-style: italic; "), QStringLiteral("2px 0 4px 0"));
}

QString examChipStyleSheet(const ExamChipColours& colours)
{
    // Hover and pressed states swap background and text. %1 is the background, %2 the text and %3
    // the border, each as upper-case #RRGGBB.
    return QStringLiteral("QPushButton#examChip { background:%1; color:%2; border:1px solid %3; border-radius:6px; "
                          "font-weight:800; font-size:14px; padding:0; }"
                          "QPushButton#examChip:hover { background:%2; color:%1; border:1.5px solid %2; }"
                          "QPushButton#examChip:pressed { background:%2; color:%1; }")
        .arg(colours.background.name().toUpper(), colours.text.name().toUpper(), colours.border.name().toUpper());
}

QString rowFrameStyleSheet(const QColor& background)
{
    return QStringLiteral("QFrame { border: none; border-radius: 6px; background-color: %1; }")
        .arg(background.name());
}

QString rowValueStyleSheet(const QColor& text, int fontSize, bool shrunk)
{
    // Shrunk rows use the base size but at least 14 px, with letter spacing tightened by 0.3 px;
    // other rows use one above the base but at least 15 px, so base 16 gives 16 and 17.
    return QStringLiteral("color: %1; font-size: %2px; font-weight: 500; %3padding: 0; margin: 0; border: none; "
                          "background: transparent;")
        .arg(text.name())
        .arg(shrunk ? qMax(14, fontSize) : qMax(15, fontSize + 1))
        .arg(shrunk ? QStringLiteral("letter-spacing: -0.3px; ") : QString());
}

QFont rowTagFont(QFont font)
{
    // The font is taken by value, so the caller's copy keeps its size and weight.
    font.setPointSize(11);
    font.setBold(true);
    return font;
}

QString definitionWrapperStyleSheet()
{
    return QStringLiteral("QFrame#defWrapper { background: transparent; border: none; }");
}

QString definitionInnerStyleSheet(const CardTheme& theme)
{
    return QStringLiteral("QWidget#defInner { background-color: %1; border: none; border-radius: 8px; }")
        .arg(theme[ThemeRole::DefinitionBackground]);
}

QString definitionScrollStyleSheet(const CardTheme& theme)
{
    // The vertical bar is 6 px wide with hidden arrow buttons; the handle colours depend only on
    // the dark flag.
    return QStringLiteral(
               "QScrollArea#defScroll { background: transparent; border: none; }"
               "QScrollArea#defScroll > QWidget > QWidget { background: transparent; }"
               "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(theme.dark ? QStringLiteral("rgba(255,255,255,0.35)") : QStringLiteral("rgba(120,120,120,0.45)"),
             theme.dark ? QStringLiteral("rgba(255,255,255,0.55)") : QStringLiteral("rgba(120,120,120,0.7)"));
}

QString definitionLabelStyleSheet(const CardTheme& theme, int fittedPixelSize)
{
    return definitionLabelSheet(theme, fittedPixelSize, QStringLiteral("600"));
}

QString definitionLabelRestyledSheet(const CardTheme& theme)
{
    // Restyling drops the fitted size for eight over the base with a 16 px floor, at normal
    // weight, so base 14 gives 22 px.
    return definitionLabelSheet(theme, qMax(16, theme.fontSize + 8), QStringLiteral("normal"));
}

QString revealButtonStyleSheet(const CardTheme& theme)
{
    // Reveal text is two over the base size, at least 14 px.
    return QStringLiteral("QPushButton#revealBtn { color: %1; font-size: %2px; font-weight: 600; padding: 4px 0; "
                          "border: none; background: transparent; text-align: center; }"
                          "QPushButton#revealBtn:focus { outline: none; }")
        .arg(theme[ThemeRole::DefinitionText])
        .arg(qMax(14, theme.fontSize + 2));
}

QString versionLineStyleSheet()
{
    return QStringLiteral(
        "color: #999; font-size: 10px; padding: 6px 4px 0 0; background: transparent; border: none;");
}

QString upgradeHintStyleSheet()
{
    return QStringLiteral("QPushButton { color: white; background: #16A34A; border: none; border-radius: 9px; "
                          "font-size: 11px; font-weight: 600; padding: 2px 10px; }"
                          "QPushButton:hover { background: #15803D; }");
}

} // namespace card
