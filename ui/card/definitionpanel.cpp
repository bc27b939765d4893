/*
 * Builds and drives the collapsible definition panel: a wrapper frame holds a styled inner widget,
 * which holds a scroll area around a word-wrapped plain-text label, and a reveal button is added
 * to the rows layout just above the wrapper. build must run before open, because open uses the
 * wrapper and inner part without checking them. The other methods check their QPointer fields
 * first, so they do nothing once forget or the widgets' deletion has cleared those fields. open
 * and closed bracket the window's height animation: open makes the inner part visible and reports
 * a target height, and closed hides it again.
 */
#include "ui/card/definitionpanel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace card {

DefinitionPanel::DefinitionPanel(QWidget* card, QVBoxLayout* rowsLayout)
    : m_card(card)
    , m_layout(rowsLayout)
{
}

void DefinitionPanel::build(const QString& displayText, const CardTheme& theme, QObject* clickWatcher)
{
    m_wrapper = new QFrame(m_card);
    m_wrapper->setObjectName(QStringLiteral("defWrapper"));
    m_wrapper->setCursor(Qt::PointingHandCursor);
    m_wrapper->installEventFilter(clickWatcher);
    m_wrapper->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A maximum height of 0 together with mouse transparency is the collapsed state, so the panel
    // takes no room until the window animates its maximum height up.
    m_wrapper->setMaximumHeight(0);
    m_wrapper->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_wrapper->setStyleSheet(definitionWrapperStyleSheet());
    auto* wrapperLayout = new QVBoxLayout(m_wrapper);
    wrapperLayout->setContentsMargins(0, 0, 0, 0);
    wrapperLayout->setSpacing(0);

    m_inner = new QWidget(m_wrapper);
    m_inner->setObjectName(QStringLiteral("defInner"));
    m_inner->setAttribute(Qt::WA_StyledBackground, true);
    auto* innerLayout = new QVBoxLayout(m_inner);
    innerLayout->setContentsMargins(12, 10, 12, 10);
    innerLayout->setSpacing(0);
    m_inner->setStyleSheet(definitionInnerStyleSheet(theme));
    wrapperLayout->addWidget(m_inner);

    m_scroll = new QScrollArea(m_inner);
    m_scroll->setObjectName(QStringLiteral("defScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(definitionScrollStyleSheet(theme));
    innerLayout->addWidget(m_scroll);

    // The label gets no parent here; setWidget below reparents it into the scroll area. PlainText
    // keeps any markup in the definition from being interpreted.
    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(displayText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    m_scroll->setWidget(m_label);
    m_inner->hide();

    m_reveal = new QPushButton(m_card);
    m_reveal->setObjectName(QStringLiteral("revealBtn"));
    m_reveal->setMinimumHeight(36);
    m_reveal->setCursor(Qt::PointingHandCursor);
    m_reveal->setFlat(true);
    // This call comes after the button exists because setRevealText does nothing while m_reveal is
    // null; false gives the collapsed wording.
    setRevealText(false);
    m_reveal->setStyleSheet(revealButtonStyleSheet(theme));

    // The button is added before the wrapper so that it sits above the panel in the rows layout.
    m_layout->addWidget(m_reveal);
    m_layout->addWidget(m_wrapper);
}

void DefinitionPanel::forget()
{
    m_wrapper = nullptr;
    m_inner = nullptr;
    m_scroll = nullptr;
    m_label = nullptr;
    m_reveal = nullptr;
}

void DefinitionPanel::applyTheme(const CardTheme& theme)
{
    if (m_wrapper)
        m_wrapper->setStyleSheet(definitionWrapperStyleSheet());
    if (m_reveal)
        m_reveal->setStyleSheet(revealButtonStyleSheet(theme));
    if (m_label)
        m_label->setStyleSheet(definitionLabelRestyledSheet(theme));
}

void DefinitionPanel::setFittedFontSize(const CardTheme& theme, int pixelSize)
{
    if (m_label)
        m_label->setStyleSheet(definitionLabelStyleSheet(theme, pixelSize));
}

int DefinitionPanel::open(int maxHeight)
{
    m_inner->show();
    // adjustSize runs after show so the inner part is sized to its hint. If it still reports no
    // height, the size hint is used instead. For example, an inner height of 240 with maxHeight
    // 180 returns 180, and with maxHeight 0 it returns 240.
    m_inner->adjustSize();
    int target = m_inner->height();
    if (target < 1)
        target = m_inner->sizeHint().height();
    if (maxHeight > 0)
        target = qMin(target, maxHeight);
    // While the wrapper is mouse-transparent, the click watcher's filter on it sees no clicks, so
    // mouse input is let in only once the panel opens.
    m_wrapper->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return target;
}

void DefinitionPanel::closed()
{
    if (m_inner)
        m_inner->hide();
    if (m_wrapper)
        m_wrapper->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void DefinitionPanel::setRevealText(bool expanded)
{
    if (m_reveal)
        m_reveal->setText(expanded ? QStringLiteral("▾ 收起中文词义") : QStringLiteral("▸ 点击显示中文词义"));
}

} // namespace card
