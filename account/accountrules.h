#pragma once
#include <QString>

// Input rules shared by the login, reset and registration dialogs.

// The address as it is sent: trimmed and lower-cased.
QString normalizedEmail(const QString& typed);
// One "@" after at least one character, no blank, and a dot inside the domain.
bool isValidEmail(const QString& normalized);
// At least 8 characters, a letter, a digit and no white space.
bool isCompletePassword(const QString& password);
// "密码强度：…" text for the live indicator; empty for an empty password.
QString passwordStrengthText(const QString& password);
