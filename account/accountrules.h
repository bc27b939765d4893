#pragma once
#include <QString>

namespace account {
// Texts of the account dialogs around the shared input rules
// (protocol/inputrules.h).

// The refusal of a password that protocol::isCompletePassword turns down.
QString incompletePasswordText();
// "密码强度：…" text for the live indicator; empty for an empty password.
QString passwordStrengthText(const QString& password);

} // namespace account
