// A Qt window with accessibility on, for the end-to-end capture tests: a
// label, a push button, a line edit and a read-only text view, holding words
// the test server knows. Where they are on the screen is written to the file
// named by the first argument ("name x y width height" lines), again every
// half second, since the window manager places the window after it shows.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace {

// Shows where its characters are drawn.
class ProbeEdit : public QLineEdit {
public:
    using QLineEdit::cursorRect;
    using QLineEdit::QLineEdit;
};

QByteArray line(const char* name, const QRect& r)
{
    return QByteArray(name) + ' ' + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' '
        + QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height()) + '\n';
}

QRect onScreen(const QWidget* w, const QRect& r)
{
    return QRect(w->mapToGlobal(r.topLeft()), r.size());
}

// The screen box of the characters [from, to) of a line edit's text.
QRect textRange(ProbeEdit* edit, int from, int to)
{
    const int keep = edit->cursorPosition();
    edit->setCursorPosition(from);
    const QRect start = edit->cursorRect();
    edit->setCursorPosition(to);
    const QRect end = edit->cursorRect();
    edit->setCursorPosition(keep);
    return onScreen(edit, QRect(QPoint(start.center().x(), start.top()), QPoint(end.center().x(), end.bottom())));
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    // Questions about offsets past the end of the text are answered with a
    // warning each; the tests ask them on purpose.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    const QString placesFile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt probe for capture"));
    window.setFixedSize(600, 400);
    QFont font = window.font();
    font.setPixelSize(24);
    window.setFont(font);

    auto* label = new QLabel(QStringLiteral("Happiness"), &window);
    label->setGeometry(20, 20, 260, 50);
    auto* button = new QPushButton(QStringLiteral("Happy spectator"), &window);
    button->setGeometry(320, 20, 260, 50);
    auto* edit = new ProbeEdit(QStringLiteral("colour children"), &window);
    edit->setGeometry(20, 100, 560, 50);
    auto* view = new QTextEdit(&window);
    view->setReadOnly(true);
    view->setPlainText(QStringLiteral("inspect the colour"));
    view->setGeometry(20, 180, 560, 200);

    QTimer places;
    QObject::connect(&places, &QTimer::timeout, &window, [&] {
        if (placesFile.isEmpty() || !window.isVisible())
            return;
        QSaveFile file(placesFile);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(line("label", onScreen(label, label->rect())));
        file.write(line("button", onScreen(button, button->rect())));
        file.write(line("edit", onScreen(edit, edit->rect())));
        file.write(line("edit-children", textRange(edit, 7, 15)));
        file.write(line("view", onScreen(view, view->rect())));
        file.commit();
    });
    places.start(500);

    window.move(40, 40);
    window.show();
    return app.exec();
}
