/*
 * Builds the card's header widgets as children of the card inside its content layout, then updates
 * them from a CardContent and a CardTheme. Optional lines start hidden and are shown only while
 * they have text, so the layout closes up around missing parts. The phonetic is sized apart from
 * the other texts, against a width the caller passes, and headwordAdvance measures the headword in
 * the font that show sets.
 */
#include "ui/card/cardheader.h"

#include "ui/paintedlabels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace card {

namespace {

QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Plain text format keeps server text from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Shows `label` with `text` in its style, or clears and hides it when there
// is no text.
void showLine(QLabel* label, const QString& text, const QString& styleSheet = QString())
{
    if (text.isEmpty()) {
        label->clear();
        label->hide();
        return;
    }
    // An empty style sheet leaves the label's style as it is, so the frequency badge keeps the
    // look the card sheet gives it.
    if (!styleSheet.isEmpty())
        label->setStyleSheet(styleSheet);
    label->setText(text);
    label->show();
}

} // namespace

CardHeader::CardHeader(QWidget* card, QVBoxLayout* content)
{
    m_title = new GoldStrokeLabel(QString(), card);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    // Height 40 holds until setTitleHeight changes it.
    m_title->setFixedHeight(40);
    content->addWidget(m_title);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    m_word = new EmbossedWordLabel(card);
    m_word->setObjectName(QStringLiteral("wordLabel"));
    m_word->setTextFormat(Qt::PlainText);
    m_word->setWordWrap(true);
    // Expanding width, with stretch 1 on its column below, gives the headword the room that the
    // fixed-size buttons and the phonetic leave.
    m_word->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_inflection = plainLabel(card, "inflectLabel");
    m_inflection->setWordWrap(true);
    m_inflection->hide();
    m_base = plainLabel(card, "baseLabel");
    m_base->hide();
    words->addWidget(m_word);
    words->addWidget(m_inflection);
    words->addWidget(m_base);
    header->addLayout(words, 1);

    m_phonetic = plainLabel(card, "phoneticLabel");
    m_phonetic->setWordWrap(false);
    m_phonetic->setTextInteractionFlags(Qt::NoTextInteraction);
    // The Maximum policy keeps the phonetic no wider than its text needs; setPhonetic caps it
    // further at the available width.
    m_phonetic->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    m_phonetic->hide();
    header->addWidget(m_phonetic, 0, Qt::AlignVCenter);

    m_frequency = plainLabel(card, "freqBadge");
    m_frequency->setAlignment(Qt::AlignCenter);
    m_frequency->hide();
    header->addWidget(m_frequency, 0, Qt::AlignVCenter);

    m_audio = new QPushButton(card);
    m_audio->setObjectName(QStringLiteral("audioButton"));
    m_audio->setFixedSize(36, 30);
    m_audio->setCursor(Qt::PointingHandCursor);
    m_audio->setToolTip(QStringLiteral("点击切换发音"));
    m_audio->setStyleSheet(speakerStyleSheet());
    header->addWidget(m_audio, 0, Qt::AlignVCenter);

    // The star starts empty; setStar switches the glyph and its style.
    m_star = new QPushButton(QStringLiteral("☆"), card);
    m_star->setObjectName(QStringLiteral("starButton"));
    m_star->setFixedSize(26, 26);
    m_star->setCursor(Qt::PointingHandCursor);
    m_star->setToolTip(QStringLiteral("收藏"));
    header->addWidget(m_star, 0, Qt::AlignVCenter);
    content->addLayout(header);
}

void CardHeader::applyTheme(const CardTheme& theme, bool bookmarked)
{
    m_title->setFont(titleFont(theme.fontSize));
    m_title->setStyleSheet(titleStyleSheet());
    m_title->setInkColor(titleInk(theme));
    m_word->setColors(headwordColor(theme), headwordEmboss());
    setStar(bookmarked, theme);
}

void CardHeader::show(const CardContent& content, const CardTheme& theme)
{
    // Bold, as the card style sheet then weighs it (600); set here so that
    // the card is measured in the font it is painted in.
    QFont f = m_word->font();
    // The point size is the theme size plus 20, so a theme size of 14 gives 34 pt.
    f.setPointSize(theme.fontSize + 20);
    f.setWeight(QFont::DemiBold);
    m_word->setFont(f);
    m_word->setText(content.headword);
    m_word->setToolTip(content.headwordToolTip);

    showLine(m_inflection, content.inflectionLine, inflectionLineStyleSheet(theme));
    showLine(m_base, content.baseLine, baseLineStyleSheet(theme));
    showLine(m_frequency, content.frequency);
}

void CardHeader::setPhonetic(const QString& text, int available, int fontSize)
{
    // Clearing the tool tip as well keeps an earlier word's full text off an empty label.
    if (text.isEmpty()) {
        m_phonetic->clear();
        m_phonetic->setToolTip(QString());
        m_phonetic->hide();
        return;
    }
    m_phonetic->setText(text);
    m_phonetic->show();
    m_phonetic->setMaximumWidth(available);
    // Starts at max(11, fontSize) and steps down: at 14 it tries 14 through 9, and at 8 it starts
    // at 11. The first size that fits wins; 9 pt is always taken, and only when it still does not
    // fit does the full text go to the tool tip.
    for (int size = qMax(11, fontSize); size >= 9; --size) {
        QFont f = m_phonetic->font();
        f.setPointSize(size);
        f.setBold(false);
        // The family list gives fallbacks in order when a face is missing.
        f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("Lucida Sans Unicode"),
                       QStringLiteral("Times New Roman"), QStringLiteral("Calibri")});
        const bool fits = QFontMetrics(f).horizontalAdvance(text) <= available;
        if (fits || size == 9) {
            m_phonetic->setFont(f);
            m_phonetic->setWordWrap(false);
            m_phonetic->setToolTip(fits ? QString() : plainToolTip(text));
            return;
        }
    }
}

void CardHeader::setStar(bool bookmarked, const CardTheme& theme)
{
    m_star->setText(bookmarked ? QStringLiteral("★") : QStringLiteral("☆"));
    m_star->setStyleSheet(starStyleSheet(theme, bookmarked));
}

void CardHeader::setMuted(bool muted)
{
    m_audio->setText(muted ? QStringLiteral("🔇") : QStringLiteral("📢"));
}

void CardHeader::setRootHighlight(const QPair<int, int>& span, double intensity)
{
    m_word->setRootHighlight(span.first, span.second, intensity);
}

void CardHeader::setTitleHeight(int height)
{
    m_title->setFixedHeight(height);
    // update() repaints the title at its new height.
    m_title->update();
}

int CardHeader::headwordAdvance() const
{
    // Surrounding spaces are trimmed before measuring, so " run " measures as "run".
    const QString headword = m_word->text().trimmed();
    return headword.isEmpty() ? 0 : QFontMetrics(m_word->font()).horizontalAdvance(headword);
}

} // namespace card
