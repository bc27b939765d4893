#include "account/accountwidgets.h"

#include "account/accountstyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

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
