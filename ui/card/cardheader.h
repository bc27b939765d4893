#pragma once
#include <QPair>
#include <QString>

#include "ui/card/cardcontent.h"
#include "ui/card/cardstyle.h"

class EmbossedWordLabel;
class GoldStrokeLabel;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace card {

// The top of the card: the wordmark title, then the headword with its
// inflection and base lines beside the phonetic, frequency badge, speaker
// and star. The widgets are children of the card, in the card's content
// layout, so the card's style sheet reaches them by object name.
class CardHeader {
public:
    CardHeader(QWidget* card, QVBoxLayout* content);

    void applyTheme(const CardTheme& theme, bool bookmarked);
    // Every text of the header but the phonetic, which is fitted to a width.
    void show(const CardContent& content, const CardTheme& theme);
    // The phonetic at the largest size from the base size down to 9 pt that
    // fits `available`; the full text goes to the tool tip when even 9 pt
    // does not fit.
    void setPhonetic(const QString& text, int available, int fontSize);
    void setStar(bool bookmarked, const CardTheme& theme);
    void setMuted(bool muted);
    void setRootHighlight(const QPair<int, int>& span, double intensity);
    void setTitleHeight(int height);

    // Width of the headword in the font it is painted in; 0 without one.
    int headwordAdvance() const;
    QPushButton* audioButton() const { return m_audio; }
    QPushButton* starButton() const { return m_star; }

private:
    GoldStrokeLabel* m_title;
    EmbossedWordLabel* m_word;
    QLabel* m_inflection;
    QLabel* m_base;
    QLabel* m_phonetic;
    QLabel* m_frequency;
    QPushButton* m_audio;
    QPushButton* m_star;
};

} // namespace card
