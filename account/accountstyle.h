#pragma once
#include <QString>

// Style sheets shared by the account dialogs.
namespace AccountStyle {
inline const QString field = QStringLiteral(
    "QLineEdit {  border: 1px solid #E8E0CF;  border-radius: 6px;  padding: 10px 12px;  font-size: 14px;  "
    "background: #FBF9F4;}QLineEdit:focus {  border-color: #C0392B;  background: white;}");
inline const QString fieldError = QStringLiteral(
    "QLineEdit { border: 1px solid #E24B4A; border-radius: 6px; padding: 10px 12px; font-size: 14px; "
    "background: #FFF5F5; }");
inline const QString statusIdle = QStringLiteral("font-size: 12px; color: #999999; padding: 0;");
inline const QString statusError = QStringLiteral("font-size: 12px; color: #E24B4A; padding: 0;");
inline const QString statusBusy = QStringLiteral("font-size: 12px; color: #C0392B; padding: 0;");
inline const QString statusSuccess = QStringLiteral("font-size: 14px; color: #2E7D32; padding: 0;");
inline const QString primaryButton = QStringLiteral(
    "QPushButton {  background: #C0392B;  color: white;  border: none;  border-radius: 12px;  font-size: 15px;  "
    "font-weight: bold;}QPushButton:hover { background: #A93226; }QPushButton:disabled { background: #999999; }");
inline const QString outlineButton = QStringLiteral(
    "QPushButton { background: #FFFFFF; color: #C0392B; border: 1px solid #C0392B; border-radius: 6px; "
    "font-size: 13px; }QPushButton:hover { background: #FDF0EF; }QPushButton:disabled { background: #F2E9D8; "
    "color: #999999; border-color: #E8E0CF; }");
inline const QString header = QStringLiteral("background: #C0392B;");
inline const QString headerTitle = QStringLiteral("color: white; font-size: 20px; font-weight: bold;");
inline const QString rememberBox = QStringLiteral("color: #999999; font-size: 12px;");
} // namespace AccountStyle
