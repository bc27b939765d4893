#pragma once
#include <QPointer>
#include <QString>

#include "ui/card/cardstyle.h"

class QFrame;
class QLabel;
class QObject;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace card {

// The Chinese definition behind its reveal button. Exists only while the
// entry shown has a definition; collapsed at every show: the wrapper has no
// height, lets the mouse through and its inner part is hidden. The window
// animates the wrapper's maximum height between the two states.
class DefinitionPanel {
public:
    DefinitionPanel(QWidget* card, QVBoxLayout* rowsLayout);

    // Adds the reveal button, then the collapsed panel, to the rows layout;
    // `clickWatcher` filters the wrapper's mouse events.
    void build(const QString& displayText, const CardTheme& theme, QObject* clickWatcher);
    // Drops the pointers; the widgets went with the rows layout's items.
    void forget();
    bool exists() const { return m_wrapper && m_inner && m_label; }

    // The wrapper and reveal button as the card styles them; the label at
    // normal weight and the theme's size until the next show.
    void applyTheme(const CardTheme& theme);
    void setFittedFontSize(const CardTheme& theme, int pixelSize);

    // Shows the inner part, lets the mouse in, and returns the height the
    // panel wants, at most `maxHeight` when that is positive.
    int open(int maxHeight);
    // After the collapse: the inner part hidden, the mouse let through.
    void closed();
    void setRevealText(bool expanded);

    QFrame* wrapper() const { return m_wrapper; }
    QWidget* inner() const { return m_inner; }
    QLabel* label() const { return m_label; }
    QPushButton* revealButton() const { return m_reveal; }

private:
    QWidget* m_card;
    QVBoxLayout* m_layout;
    QPointer<QFrame> m_wrapper;
    QPointer<QWidget> m_inner;
    QPointer<QScrollArea> m_scroll;
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_reveal;
};

} // namespace card
