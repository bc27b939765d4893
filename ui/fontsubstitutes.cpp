/*
 * Registers, for each Windows family the interface names, an ordered list of free families for Qt
 * to try in its place.
 */
#include "ui/fontsubstitutes.h"

#include <QFont>
#include <QStringList>

namespace ui {
void installFontSubstitutes()
{
    // Substitutions only apply when the named family itself is not installed.
    const QString hei = QStringLiteral("WenQuanYi Micro Hei");
    const QString kai = QStringLiteral("AR PL UKai CN");
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString serif = QStringLiteral("DejaVu Serif");
    const QString emoji = QStringLiteral("Noto Color Emoji");
    // Order in a list is preference: SimSun tries the Hei face before DejaVu Serif, and Consolas
    // keeps a monospace face first.
    const struct {
        const char* family;
        QStringList substitutes;
    } table[] = {
        {"Microsoft YaHei", {hei, sans}},
        {"Microsoft YaHei UI", {hei, sans}},
        {"SimHei", {hei, sans}},
        {"SimSun", {hei, serif}},
        {"KaiTi", {kai, hei}},
        {"Segoe UI", {sans, hei, emoji}},
        {"Segoe UI Emoji", {emoji, sans}},
        {"Segoe UI Symbol", {sans, emoji}},
        {"Arial", {sans, hei}},
        {"Calibri", {sans, hei}},
        {"Lucida Sans Unicode", {sans, hei}},
        {"Times New Roman", {serif, hei}},
        {"Consolas", {QStringLiteral("DejaVu Sans Mono"), hei}},
    };
    for (const auto& entry : table)
        QFont::insertSubstitutions(QString::fromLatin1(entry.family), entry.substitutes);
}

} // namespace ui
