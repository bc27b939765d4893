#pragma once
#include <QString>

// Pure tests that decide whether raw text from another application is a word
// worth looking up. Lists are built once, thread-safely, on first use.

namespace capture {

// Fewer characters are never a word: not looked up, not shown, not kept from
// an OCR scan.
constexpr int kMinWordLength = 2;
// An accessibility read is shown at once from this length on; shorter text
// goes on to OCR, which sees what is really drawn there.
constexpr int kMinAccessibleWordLength = 3;
// Longest OCR word shown on the main route and on the browser route.
constexpr int kMaxOcrWordLength = 35;
constexpr int kMaxBrowserOcrWordLength = 30;

} // namespace capture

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
// OCR text shaped like one English word of kMinWordLength..maxLength
// characters.
bool isOcrEnglish(const QString& text, int maxLength);
// ASCII letters and hyphens only.
bool matchesWordPattern(const QString& text);
// The accessibility word test applied to each channel's trimmed text (at
// least kMinWordLength characters).
bool validWord(const QString& text);
