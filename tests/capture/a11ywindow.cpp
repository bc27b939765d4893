// A small Qt window with a label, a button, a line edit, a read-only text
// view, an editable text area and a password field at fixed places, for the
// accessibility tests.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt probe window"));
    window.setFixedSize(600, 560);
    QFont font = window.font();
    font.setPixelSize(24);
    window.setFont(font);

    auto* label = new QLabel(QStringLiteral("Butterfly"), &window);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(20, 20, 260, 50);
    auto* button = new QPushButton(QStringLiteral("Continue"), &window);
    button->setGeometry(320, 20, 260, 50);
    auto* edit = new QLineEdit(QStringLiteral("Notebook"), &window);
    edit->setGeometry(20, 100, 560, 50);
    auto* view = new QTextEdit(&window);
    view->setReadOnly(true);
    view->setPlainText(QStringLiteral("Gentle river"));
    view->setGeometry(20, 180, 560, 200);

    auto* editor = new QTextEdit(&window);
    editor->setPlainText(QStringLiteral("Lantern"));
    editor->setGeometry(20, 400, 560, 80);
    auto* password = new QLineEdit(QStringLiteral("Meadow"), &window);
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(20, 490, 560, 50);
    window.show();
    return app.exec();
}
