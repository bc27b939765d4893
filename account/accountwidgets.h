#pragma once
#include <QIcon>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMargins;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Window title, fixed size, white style and the red header band of an account
// dialog; returns the layout of its white body.
QVBoxLayout* buildAccountDialog(QDialog* dialog, const QString& windowTitle, int width, int height,
                                const QString& headerTitle, int spacing, const QMargins& margins);
// A line edit in the account style; `password` hides what is typed.
QLineEdit* makeAccountField(const QString& placeholder, bool password = false);
// The one-line status under the fields: plain text, centred, wrapped.
QLabel* makeStatusLabel();
// The filled red button ("登 录", "激 活 注 册").
QPushButton* makePrimaryButton(const QString& text, int height);
// "记住登录状态", checked.
QCheckBox* makeRememberBox();
// A borderless text button with a pointing-hand cursor.
QPushButton* makeLinkButton(const QString& text, const QString& style);

// The red 80 px title band at the top of the account dialogs.
QWidget* makeAccountHeader(const QString& title);

// Adds the eye button that shows or hides a password field's text.
void addPasswordVisibilityToggle(QLineEdit* field);
// The painted eye: grey while hidden, red with a slash while shown in clear.
QIcon passwordEyeIcon(bool shownInClear);
