#pragma once
#include <QString>

// Pure tests that decide whether raw text from another application is a word
// worth looking up. Lists are built once, thread-safely, on first use.

// At least one letter, and every letter upper case.
bool isAllCaps(const QString& text);
// All caps, or a known acronym (compared on letters and digits, ignoring case).
bool isAcronym(const QString& trimmed);
// Window class names that accessibility interfaces report as text.
bool blockedClassName(const QString& text);
// Framework class names (case-sensitive) that are never words.
bool frameworkClassName(const QString& text);
// The foreground window belongs to a web browser.
bool isBrowserForeground();
// Browser test on an executable path (lower-cased substring match).
bool isBrowserImagePath(const QString& imagePath);
// OCR text shaped like one English word of 2..maxLength characters.
bool isOcrEnglish(const QString& text, int maxLength);
// ASCII letters and hyphens only.
bool matchesWordPattern(const QString& text);
// The accessibility word test applied to each channel's trimmed text.
bool validWord(const QString& text);
