#include "account/accountwidgets.h"

#include "account/accountstyle.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

QIcon passwordEyeIcon(bool shownInClear)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(shownInClear ? "#C0392B" : "#999999"), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath eye(QPointF(6, 24));
    eye.quadTo(QPointF(24, 9), QPointF(42, 24));
    eye.quadTo(QPointF(24, 39), QPointF(6, 24));
    p.drawPath(eye);
    p.drawEllipse(QPointF(24, 24), 5.5, 5.5);
    if (shownInClear)
        p.drawLine(QPointF(11, 37), QPointF(37, 11));
    return QIcon(pixmap);
}

void addPasswordVisibilityToggle(QLineEdit* field)
{
    field->setTextMargins(0, 0, 36, 0);
    auto* button = new QToolButton(field);
    button->setObjectName(QStringLiteral("passwordToggle"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(QStringLiteral("显示/隐藏密码"));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    button->setIcon(passwordEyeIcon(false));
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addStretch();
    layout->addWidget(button);
    QObject::connect(button, &QToolButton::clicked, field, [field, button] {
        const bool showClear = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(showClear ? QLineEdit::Normal : QLineEdit::Password);
        button->setIcon(passwordEyeIcon(showClear));
    });
}

QWidget* makeAccountHeader(const QString& title)
{
    auto* header = new QWidget;
    header->setFixedHeight(80);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(AccountStyle::header);
    auto* layout = new QHBoxLayout(header);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(AccountStyle::headerTitle);
    layout->addWidget(label);
    return header;
}

QVBoxLayout* buildAccountDialog(QDialog* dialog, const QString& windowTitle, int width, int height,
                                const QString& headerTitle, int spacing, const QMargins& margins)
{
    dialog->setWindowTitle(windowTitle);
    dialog->setFixedSize(width, height);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeAccountHeader(headerTitle));
    auto* body = new QWidget;
    body->setStyleSheet(QStringLiteral("background: white;"));
    auto* layout = new QVBoxLayout(body);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    outer->addWidget(body);
    return layout;
}

QLineEdit* makeAccountField(const QString& placeholder, bool password)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setStyleSheet(AccountStyle::field);
    if (password)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

QLabel* makeStatusLabel()
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(AccountStyle::statusIdle);
    return label;
}

QPushButton* makePrimaryButton(const QString& text, int height)
{
    auto* button = new QPushButton(text);
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(AccountStyle::primaryButton);
    return button;
}

QCheckBox* makeRememberBox()
{
    auto* box = new QCheckBox(QStringLiteral("记住登录状态"));
    box->setChecked(true);
    box->setStyleSheet(AccountStyle::rememberBox);
    return box;
}

QPushButton* makeLinkButton(const QString& text, const QString& style)
{
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}
