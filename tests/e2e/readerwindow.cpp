// A plain Qt window as users meet one, for the end-to-end capture tests and
// the capture benchmark: nothing here switches accessibility on, so its
// text reaches the accessibility bus only when the desktop's status asks
// for it. "editor FILE" shows the file in an editable multi-line text area;
// "picture FILE" shows the file's first line drawn into an image, which
// offers no text at all.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QString text = QString::fromUtf8(file.readAll());

    QFont font = app.font();
    font.setPixelSize(24);
    QWidget* window = nullptr;
    if (mode == QLatin1String("editor")) {
        auto* editor = new QTextEdit;
        editor->setFont(font);
        editor->setPlainText(text);
        editor->setWindowTitle(QStringLiteral("Reader editor"));
        window = editor;
    } else {
        QPixmap picture(600, 200);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(20, 20, 560, 160), Qt::AlignLeft | Qt::AlignTop,
                         text.section(QLatin1Char('\n'), 0, 0));
        painter.end();
        auto* label = new QLabel;
        label->setPixmap(picture);
        label->setWindowTitle(QStringLiteral("Reader picture"));
        window = label;
    }
    window->resize(600, 200);
    window->move(40, 40);
    window->show();
    const int result = app.exec();
    delete window;
    return result;
}
