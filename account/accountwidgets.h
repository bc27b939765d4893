#pragma once
#include <QIcon>

class QLineEdit;
class QWidget;

// The red 80 px title band at the top of the account dialogs.
QWidget* makeAccountHeader(const QString& title);

// Adds the eye button that shows or hides a password field's text.
void addPasswordVisibilityToggle(QLineEdit* field);
// The painted eye: grey while hidden, red with a slash while shown in clear.
QIcon passwordEyeIcon(bool shownInClear);
