/*
 * Builds and shows the floating word card: headword with a timed root highlight, inflection and
 * base lines, phonetic, frequency badge, exam chips, etymology rows, a folding definition panel, a
 * version line and an optional upgrade button. The constructor builds the fixed widget tree once,
 * and each showWord refills it through buildContent. buildContent rebuilds only the contents of
 * rowsLayout and nulls the pointers to those widgets, so every style helper and toggleDefinition
 * checks them for null first. showWord then sets the width, fits the height, drops rows that would
 * pass the screen, places the card and fits the definition font. Two timed values drive the look:
 * reveal blends the rows from neutral to their own colours, and rootReveal fades in the root
 * highlight on the headword.
 */
#include "ui/popupwindow.h"

#include "core/takewordlog.h"
#include "core/thememanager.h"
#include "lexicon/baseforms.h"
#include "ui/examchips.h"
#include "ui/paintedlabels.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Server text longer than this is cut with an ellipsis on the card (the full
// text stays in the tool tip): a runaway reply must not make a card taller
// than the screen. Real entries stay far below these limits.
constexpr int kMaxHeadwordChars = 120;
constexpr int kMaxLineChars = 400;

const QString kProductCaption = QStringLiteral("Lumo10k");

// Text longer than the limit keeps its first `limit` characters plus one ellipsis. With limit 120,
// a 130-character text becomes 121 characters. Text at or under the limit comes back unchanged.
QString cut(const QString& text, int limit)
{
    return text.size() > limit ? text.left(limit) + QChar(0x2026) : text;
}

// Tool tips interpret markup; server text must show as it is.
QString plainToolTip(const QString& text)
{
    // Empty text returns an empty string, so no tool tip appears. Other text is escaped into rich
    // text, so any tags in it show as literal characters.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QScreen* screenAt(const QPoint& p)
{
    // Falls back to the primary screen when the point is on no screen, for example in a gap
    // between monitors. The result can still be null, and availableAt handles that.
    QScreen* screen = QGuiApplication::screenAt(p);
    return screen ? screen : QGuiApplication::primaryScreen();
}

QRect availableAt(const QPoint& p)
{
    QScreen* screen = screenAt(p);
    // With no screen at all the rectangle is empty, and the width and placement sums that use it
    // then work from zeros.
    return screen ? screen->availableGeometry() : QRect();
}

ThemePalette paletteFor(const QString& name, bool dark)
{
    // If entry 1 of the named palette is empty, the dark or light palette is used instead, chosen
    // by isDark.
    ThemePalette p = ThemeManager::instance()->palette(name);
    if (p[1].isEmpty())
        p = ThemeManager::instance()->palette(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    return p;
}

QString address(const QObject* object)
{
    // Prints the pointer value in decimal for the log lines in toggleDefinition; a null pointer
    // prints 0.
    return QString::number(quintptr(object));
}

} // namespace

PopupWindow::PopupWindow(QWidget* parent) : QWidget(parent)
{
    // The window is frameless and stays on top. WA_AlwaysShowToolTips lets the cut-text tool tips
    // appear even while the card is not the active window.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setObjectName(QStringLiteral("popupRoot"));
    // The tree must exist before applyTheme, which styles card, accentStrip, titleLabel, wordLabel
    // and starButton directly, without null checks.
    buildTree();
    applyTheme(ThemeManager::instance()->currentTheme(), 14);
    hide();
}

void PopupWindow::buildTree()
{
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    // The card's height follows its width (wrapped lines), which a layout's
    // minimum size does not express; showWord and the panel size it.
    rootLayout->setSizeConstraint(QLayout::SetNoConstraint);

    // The card frame carries the background and border; the window paints nothing itself (see
    // paintEvent), and resizeEvent rounds its outline with a mask.
    card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    rootLayout->addWidget(card);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    accentStrip = new QFrame(card);
    accentStrip->setObjectName(QStringLiteral("accentStrip"));
    accentStrip->setFixedHeight(3);
    cardLayout->addWidget(accentStrip);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(18, 10, 18, 10);
    content->setSpacing(0);
    cardLayout->addLayout(content);

    // The label's own text stays empty; it paints the wordmark glyphs. Its height of 40 is only a
    // first value, since showWord sets it again from the card width.
    titleLabel = new GoldStrokeLabel(QString(), card);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setFixedHeight(40);
    content->addWidget(titleLabel);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    wordLabel = new EmbossedWordLabel(card);
    wordLabel->setObjectName(QStringLiteral("wordLabel"));
    wordLabel->setTextFormat(Qt::PlainText);
    wordLabel->setWordWrap(true);
    wordLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    inflectLabel = new QLabel(card);
    inflectLabel->setObjectName(QStringLiteral("inflectLabel"));
    inflectLabel->setTextFormat(Qt::PlainText);
    inflectLabel->setWordWrap(true);
    // The inflection and base lines stay hidden until setInflectionLine or setBaseLine finds
    // something to show.
    inflectLabel->hide();
    baseLabel = new QLabel(card);
    baseLabel->setObjectName(QStringLiteral("baseLabel"));
    baseLabel->setTextFormat(Qt::PlainText);
    baseLabel->hide();
    words->addWidget(wordLabel);
    words->addWidget(inflectLabel);
    words->addWidget(baseLabel);
    header->addLayout(words, 1);

    phoneticLabel = new QLabel(card);
    phoneticLabel->setObjectName(QStringLiteral("phoneticLabel"));
    phoneticLabel->setTextFormat(Qt::PlainText);
    phoneticLabel->setWordWrap(false);
    phoneticLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    phoneticLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    phoneticLabel->hide();
    header->addWidget(phoneticLabel, 0, Qt::AlignVCenter);

    freqBadge = new QLabel(card);
    freqBadge->setObjectName(QStringLiteral("freqBadge"));
    freqBadge->setTextFormat(Qt::PlainText);
    freqBadge->setAlignment(Qt::AlignCenter);
    freqBadge->hide();
    header->addWidget(freqBadge, 0, Qt::AlignVCenter);

    audioButton = new QPushButton(card);
    audioButton->setObjectName(QStringLiteral("audioButton"));
    audioButton->setFixedSize(36, 30);
    audioButton->setCursor(Qt::PointingHandCursor);
    audioButton->setToolTip(QStringLiteral("点击切换发音"));
    audioButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; font-size: 20px; }"));
    header->addWidget(audioButton, 0, Qt::AlignVCenter);
    // A click only flips muted, swaps the icon and tells listeners the new state through
    // audioToggled; nothing is played here.
    connect(audioButton, &QPushButton::clicked, this, [this] {
        muted = !muted;
        styleAudioButton();
        emit audioToggled(muted);
    });

    starButton = new QPushButton(QStringLiteral("☆"), card);
    starButton->setObjectName(QStringLiteral("starButton"));
    starButton->setFixedSize(26, 26);
    starButton->setCursor(Qt::PointingHandCursor);
    starButton->setToolTip(QStringLiteral("收藏"));
    header->addWidget(starButton, 0, Qt::AlignVCenter);
    // The star does not change on click. It follows the bookmarked flag, which only showWord and
    // buildContent set, so its look updates when the caller shows the word again.
    connect(starButton, &QPushButton::clicked, this, [this] { emit wordbookToggled(currentWord); });
    content->addLayout(header);

    // The chip bar keeps a fixed height of at least 26 and stays hidden while a word has no exam
    // chips.
    chipBar = new QWidget(card);
    chipBar->setObjectName(QStringLiteral("chipBar"));
    chipBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    chipBar->setMinimumHeight(26);
    chipLayout = new QHBoxLayout(chipBar);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    chipLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    chipBar->hide();
    content->addWidget(chipBar);

    content->addSpacing(8);
    divider = new QFrame(card);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    content->addWidget(divider);
    content->addSpacing(8);

    // This layout holds every per-word widget: root rows, reveal button, definition wrapper and
    // version line. clearRowsLayout empties it for each new word.
    rowsLayout = new QVBoxLayout;
    rowsLayout->setObjectName(QStringLiteral("rowsLayout"));
    rowsLayout->setSpacing(4);
    content->addLayout(rowsLayout);

    styleAudioButton();
}

// ------------------------------------------------------------------ theme

void PopupWindow::applyTheme(const QString& name, int size)
{
    // The name and size are stored because each later style helper and set* method reads them
    // again.
    themeName = name;
    fontSize = size;
    const bool dark = isDark();
    const ThemePalette p = paletteFor(themeName, dark);

    // With fontSize 14, %3 gives 34px and %5 gives max(11, 12) = 12px for the badge. Palette entry
    // 5 fills both %4 and %7.
    card->setStyleSheet(
        QStringLiteral(
            "QFrame#card { background-color: %1; border: 1px solid %2; border-radius: 0px; }"
            "QLabel#wordLabel { font-weight: 600; padding: 0; margin: 0;   background: transparent; border: none; }"
            "QLabel#baseLabel { color: %4; font-size: %3px; padding: 0; margin: 0;   background: transparent; "
            "border: none; }"
            "QLabel#phoneticLabel { color: %7; padding: 0; margin: 0;   background: transparent; border: none; }"
            "QLabel#freqBadge { color: #FFFFFF; font-size: %5px; font-weight: 700;   padding: 2px 8px; "
            "border-radius: 10px;   background-color: "
            "qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #FF6B6B,stop:1 #DC2626); }"
            "QFrame#divider { color: %6; border: none; background-color: %6; margin: 0; }")
            .arg(p[1], p[9], QString::number(fontSize + 20), p[5], QString::number(qMax(11, fontSize - 2)), p[10],
                 p[5]));
    accentStrip->setStyleSheet(QStringLiteral("QFrame#accentStrip { background-color: %1; border: none; "
                                              "border-top-left-radius: 12px; border-top-right-radius: 12px; }")
                                   .arg(p[7]));

    QFont title(QStringLiteral("KaiTi"));
    // The point size is fontSize + 14, never below 18; at size 14 that is 28. KaiTi is used only
    // when Qt reports an exact match, and SimHei otherwise.
    title.setPointSize(qMax(18, fontSize + 14));
    title.setWeight(QFont::Black);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    if (!QFontInfo(title).exactMatch())
        title.setFamily(QStringLiteral("SimHei"));
    titleLabel->setFont(title);
    titleLabel->setStyleSheet(QStringLiteral("padding: 4px 16px; background: transparent; border: none;"));
    titleLabel->setInkColor(dark ? QColor(0xE8, 0xE8, 0xE8) : QColor(0x1A, 0x1A, 0x1A));

    // The emboss colour is white in both themes; only the text colour depends on dark.
    wordLabel->setColors(dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x1A, 0x1A, 0x1A), QColor(0xFF, 0xFF, 0xFF));
    // These helpers return early when their per-word widgets do not exist yet, as happens in the
    // first call from the constructor.
    styleStar();
    styleDefinitionWrapper();
    styleRevealButton();
    styleDefinitionLabel(false);
    update();
}

void PopupWindow::refreshTheme()
{
    // Re-reads the current theme name but keeps the font size last given to applyTheme.
    applyTheme(ThemeManager::instance()->currentTheme(), fontSize);
}

void PopupWindow::styleStar()
{
    const ThemePalette p = paletteFor(themeName, isDark());
    starButton->setText(bookmarked ? QStringLiteral("★") : QStringLiteral("☆"));
    starButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-size: 18px; border: none; background: transparent; }")
            .arg(bookmarked ? p[19] : p[20]));
}

void PopupWindow::styleAudioButton()
{
    audioButton->setText(muted ? QStringLiteral("🔇") : QStringLiteral("📢"));
}

void PopupWindow::styleDefinitionWrapper()
{
    // Does nothing before a definition panel exists; buildDefinitionPanel calls it again once
    // defWrapper is made.
    if (defWrapper)
        defWrapper->setStyleSheet(QStringLiteral("QFrame#defWrapper { background: transparent; border: none; }"));
}

void PopupWindow::styleRevealButton()
{
    if (!revealButton)
        return;
    const ThemePalette p = paletteFor(themeName, isDark());
    revealButton->setStyleSheet(
        QStringLiteral("QPushButton#revealBtn { color: %1; font-size: %2px; font-weight: 600; padding: 4px 0; "
                       "border: none; background: transparent; text-align: center; }"
                       "QPushButton#revealBtn:focus { outline: none; }")
            .arg(p[18])
            .arg(qMax(14, fontSize + 2)));
}

void PopupWindow::styleDefinitionLabel(bool fitted)
{
    if (!definitionLabel)
        return;
    const ThemePalette p = paletteFor(themeName, isDark());
    // Fitted style uses definitionFontSize at weight 600. Unfitted style uses max(16, fontSize +
    // 8) at normal weight, which is 22px at size 14.
    definitionLabel->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; padding: 4px 10px; "
                                                  "border: none; background: transparent;")
                                       .arg(p[18])
                                       .arg(fitted ? definitionFontSize : qMax(16, fontSize + 8))
                                       .arg(fitted ? QStringLiteral("600") : QStringLiteral("normal")));
}

// ------------------------------------------------------------------- show

void PopupWindow::showWord(const InflectionInfo& info, bool isBookmarked, const QPoint& globalPos)
{
    // The panel of a new word always starts folded, because definitionVisible is cleared before
    // buildContent runs.
    currentWord = info.entry.word;
    bookmarked = isBookmarked;
    definitionVisible = false;
    buildContent(info, isBookmarked);

    if (!upgradeHintVersion.isEmpty() && upgradeHintButton) {
        // The hint is placed on the next event-loop turn, once the layout has given versionLabel
        // its final position.
        QTimer::singleShot(0, this, [this] {
            placeUpgradeHint();
            if (upgradeHintButton) {
                upgradeHintButton->show();
                upgradeHintButton->raise();
            }
        });
    }

    const QRect avail = availableAt(globalPos);
    // The card is capped at 80% of the screen width under the cursor.
    const int maxWidth = int(0.8 * avail.width());
    int wanted = preferredCardWidth(definitionText);
    const QString headword = wordLabel->text().trimmed();
    if (!headword.isEmpty())
        wanted = qMax(wanted, QFontMetrics(wordLabel->font()).horizontalAdvance(headword) + 208);
    const int minWidth = minimumCardWidth();
    // On a screen too narrow for the minimum, the minimum wins. For example, 380 px available
    // gives a cap of 304, which is below 330, so the card is 330 wide.
    const int cardWidth = maxWidth < minWidth ? minWidth : qBound(minWidth, wanted, maxWidth);
    setFixedWidth(cardWidth);

    // The title height is width / 12, rounded and kept within 24..44. A 480 px card gets 40 and a
    // 330 px card gets 28.
    titleLabel->setFixedHeight(qBound(24, int(cardWidth / 12.0 + 0.5), 44));
    titleLabel->update();
    // The phonetic was fitted to the previous card's width (or none at the
    // first show); fit it again to this one. The new width also changes how
    // the labels wrap, so the height is taken again before placing the card.
    setPhonetic(info.entry.pronunciation, int(0.45 * cardWidth));
    // Height must be fitted before rows are dropped and the card placed, since both read height().
    fitHeightToWidth();
    dropRowsBeyondScreen(avail.height());
    placeNear(globalPos);

    if (definitionText.isEmpty() || !definitionLabel) {
        definitionFontSize = qMax(18, fontSize + 10);
    } else {
        // Room is the space from the card's bottom to the screen's bottom less 8, at least 40,
        // then less 24. With the screen bottom at 1040 and the card ending at 700, that is 332 -
        // 24 = 308 px.
        const int room = qMax(40, avail.bottom() - (y() + height()) - 8) - 24;
        definitionFontSize = fitDefinitionFontSize(definitionText, cardWidth - 56, room);
        styleDefinitionLabel(true);
    }

    // show comes last, so the card appears only at its final size and place.
    show();
    raise();
    emit popupShown();
}

void PopupWindow::buildContent(const InflectionInfo& info, bool isBookmarked)
{
    const WordEntry& entry = info.entry;

    // The list is cleared before the old widgets go, so restyleRows, which the reveal timers call,
    // only ever walks rows of the new word.
    rootRows.clear();
    if (preRevealTimer)
        preRevealTimer->stop();
    if (revealTimer)
        revealTimer->stop();
    if (revealAnimation)
        revealAnimation->stop();
    // The value is zeroed directly, without revealChanged, because resetReveal below restyles the
    // new rows anyway.
    revealValue = 0;

    setHeadword(info);

    resetRootReveal();
    if (rootAnimation)
        rootAnimation->stop();
    // This assignment is needed because resetRootReveal leaves a finished highlight (value 1) as
    // it is.
    rootRevealValue = 0;
    const QPair<int, int> span = findRootSpan(entry);
    rootStart = span.first;
    rootEnd = span.second;
    wordLabel->setRootHighlight(rootStart, rootEnd, 0);

    setInflectionLine(entry, info.originalWord);
    setBaseLine(info);
    // Before the first layout the card has no width, so 200 px is used; showWord fits the phonetic
    // again to the final width.
    setPhonetic(entry.pronunciation, card->width() > 0 ? int(0.45 * card->width()) : 200);
    setFrequency(entry.frequency);
    bookmarked = isBookmarked;
    styleStar();
    styleAudioButton();

    // A running animation drives the maximum height of the old defWrapper, which is about to be
    // deleted. It is disconnected first so its finished handler cannot run for the old panel.
    if (heightAnimation) {
        heightAnimation->disconnect(this);
        heightAnimation->stop();
        delete heightAnimation.data();
    }
    clearRowsLayout();

    buildRootRows(entry);
    updateExamTags(entry);
    // Clearing this makes a word without a definition leave it empty, and showWord reads it to
    // choose width and font size.
    definitionText.clear();
    if (!entry.definition.isEmpty())
        buildDefinitionPanel(entry.definition);
    // The version line is always the last row; the hint button is a child of the window outside
    // any layout, created only once.
    buildVersionLine();
    ensureUpgradeHint();
    QTimer::singleShot(0, this, [this] { placeUpgradeHint(); });
    if (upgradeHintVersion.isEmpty()) {
        upgradeHintButton->hide();
    } else {
        upgradeHintButton->show();
        upgradeHintButton->raise();
    }
    // The reveal timers start for every new word, and applyRootRule then starts the root timer
    // when the word has a root span.
    resetReveal();
    applyRootRule();
    // This gives a first size only; showWord fixes the width and refits the height afterwards.
    adjustSize();
}

void PopupWindow::clearRowsLayout()
{
    // Items are taken from the front until the layout is empty. Widgets are hidden at once and
    // deleted later, so any events already queued for them can still be delivered.
    while (QLayoutItem* item = rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->removeEventFilter(this);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Nulling these makes the style helpers, toggleDefinition and placeUpgradeHint skip a panel
    // the next word may not have.
    defWrapper = nullptr;
    defInner = nullptr;
    defScroll = nullptr;
    definitionLabel = nullptr;
    revealButton = nullptr;
    versionLabel = nullptr;
}

void PopupWindow::setHeadword(const InflectionInfo& info)
{
    // An inflected lookup shows its base form and any other lookup the word as typed. If that is
    // blank, the dictionary word is used.
    QString text = info.inflected ? info.baseForm : info.originalWord;
    if (text.trimmed().isEmpty())
        text = info.entry.word;
    // Bold, as the card style sheet then weighs it (600); set here so that
    // the card is measured in the font it is painted in.
    QFont f = wordLabel->font();
    f.setPointSize(fontSize + 20);
    f.setWeight(QFont::DemiBold);
    wordLabel->setFont(f);
    wordLabel->setText(cut(text, kMaxHeadwordChars));
    // A tool tip is set only when the headword was cut, and it holds the full text.
    wordLabel->setToolTip(text.size() > kMaxHeadwordChars ? plainToolTip(text) : QString());
}

void PopupWindow::setInflectionLine(const WordEntry& entry, const QString& originalWord)
{
    // Without a base word the line is cleared and hidden.
    if (entry.baseWord.isEmpty()) {
        inflectLabel->clear();
        inflectLabel->hide();
        return;
    }
    // There are two formats: the word with its base when no inflection type is known, otherwise
    // the base with the inflection type.
    const QString text = entry.inflectType.isEmpty()
                             ? QStringLiteral("%1（原型：%2）")
                                   .arg(originalWord.isEmpty() ? entry.word : originalWord, entry.baseWord)
                             : QStringLiteral("%1 的%2").arg(entry.baseWord, entry.inflectType);
    const ThemePalette p = paletteFor(themeName, isDark());
    inflectLabel->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; padding: 2px 0 2px 0; margin: 0; "
                                               "background: transparent; border: none;")
                                    .arg(p[22])
                                    .arg(qMax(12, fontSize - 2)));
    inflectLabel->setText(cut(text, kMaxLineChars));
    inflectLabel->show();
}

void PopupWindow::setBaseLine(const InflectionInfo& info)
{
    // Whether the line shows is left to showsBaseLine. The label's own style sheet here is the one
    // in effect, not the card rule for baseLabel.
    if (!showsBaseLine(info)) {
        baseLabel->clear();
        baseLabel->hide();
        return;
    }
    const ThemePalette p = paletteFor(themeName, isDark());
    baseLabel->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-style: italic; padding: 2px 0 4px 0; "
                                            "margin: 0; background: transparent; border: none;")
                                 .arg(p[22])
                                 .arg(qMax(12, fontSize - 2)));
    baseLabel->setText(cut(QStringLiteral("原型: %1  →  %2").arg(info.originalWord, info.baseForm), kMaxLineChars));
    baseLabel->show();
}

void PopupWindow::setPhonetic(const QString& pronunciation, int available)
{
    const QString text = pronunciation.trimmed();
    if (text.isEmpty()) {
        phoneticLabel->clear();
        phoneticLabel->setToolTip(QString());
        phoneticLabel->hide();
        return;
    }
    phoneticLabel->setText(text);
    phoneticLabel->show();
    // Because wrapping is off, the maximum width clips any text that is still too wide at the
    // smallest size.
    phoneticLabel->setMaximumWidth(available);
    // Sizes are tried from max(11, fontSize) down to 9, and the first one whose width fits
    // `available` wins. The size-9 pass always accepts, so the loop always ends in the return.
    // With 216 px free and text 250 px wide at size 14, smaller sizes are measured in turn.
    for (int size = qMax(11, fontSize); size >= 9; --size) {
        QFont f = phoneticLabel->font();
        f.setPointSize(size);
        f.setBold(false);
        f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("Lucida Sans Unicode"),
                       QStringLiteral("Times New Roman"), QStringLiteral("Calibri")});
        const bool fits = QFontMetrics(f).horizontalAdvance(text) <= available;
        if (fits || size == 9) {
            phoneticLabel->setFont(f);
            phoneticLabel->setWordWrap(false);
            // The full text goes into the tool tip only when even size 9 is too wide.
            phoneticLabel->setToolTip(fits ? QString() : plainToolTip(text));
            return;
        }
    }
}

void PopupWindow::setFrequency(int frequency)
{
    // A frequency of zero or below hides the badge.
    if (frequency < 1) {
        freqBadge->clear();
        freqBadge->hide();
        return;
    }
    freqBadge->setText(QString::number(frequency));
    freqBadge->show();
}

// ------------------------------------------------------------------- rows

void PopupWindow::buildRootRows(const WordEntry& entry)
{
    const QList<TagTextPair> pairs = parseEtymology(entry.etymology);
    // At most one tag is chosen for the shrunk style. An empty result means none, and every row
    // carrying that tag gets the property.
    const QString shrunkTag = shrunkTagText(pairs);
    for (const TagTextPair& pair : pairs) {
        const QString text = pair.second.trimmed();
        // Pairs whose text is blank after trimming produce no row.
        if (text.isEmpty())
            continue;
        rowsLayout->addWidget(buildRootRow(pair.first, text, !shrunkTag.isEmpty() && pair.first == shrunkTag));
    }
}

QFrame* PopupWindow::buildRootRow(const QString& tagText, const QString& text, bool shrunk)
{
    RootRow row;
    row.colours = rowColours(tagText, isDark());
    // This flag marks rows with this one tag text and is kept in the row for styling.
    row.compound = tagText == QStringLiteral("复合词根");

    row.frame = new QFrame(card);
    row.frame->setProperty("fieldLabel", tagText);
    auto* layout = new QHBoxLayout(row.frame);
    layout->setContentsMargins(8, 6, 10, 6);
    layout->setSpacing(14);

    row.tag = new EmbossedTagLabel(tagText, row.frame);
    row.tag->setTextFormat(Qt::PlainText);
    QFont f = row.tag->font();
    f.setPointSize(11);
    f.setBold(true);
    row.tag->setFont(f);
    const QFontMetrics fm(f);
    // The tag is wide enough for five CJK-width characters plus 30 px, and tags longer than five
    // characters also get a tool tip. Its height is the font height plus 8.
    row.tag->setFixedWidth(5 * fm.horizontalAdvance(QStringLiteral("一")) + 30);
    row.tag->setFixedHeight(fm.height() + 8);
    row.tag->setAlignment(Qt::AlignCenter);
    row.tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (tagText.size() > 5)
        row.tag->setToolTip(plainToolTip(tagText));
    // The shadow is parented to the tag, so it is deleted along with the tag.
    auto* shadow = new QGraphicsDropShadowEffect(row.tag);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 45));
    row.tag->setGraphicsEffect(shadow);

    row.value = new QLabel(row.frame);
    row.value->setTextFormat(Qt::PlainText);
    row.value->setText(cut(text, kMaxLineChars));
    if (text.size() > kMaxLineChars)
        row.value->setToolTip(plainToolTip(text));
    // The dynamic property is set only on shrunk rows; other rows never carry it.
    if (shrunk)
        row.value->setProperty("shrunk", true);
    row.value->setWordWrap(true);
    row.value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row.value->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addWidget(row.tag, 0, Qt::AlignVCenter);
    layout->addWidget(row.value, 1, Qt::AlignTop);

    // Rows start in neutral colours, and restyleRows blends them towards their own colours as
    // reveal goes from 0 to 1.
    styleRootRow(row, neutralRowColours(isDark()), fontSize);
    rootRows.append(row);
    return row.frame;
}

void PopupWindow::restyleRows(double r)
{
    // r is the reveal value from 0 to 1. Rows with any missing widget are skipped rather than
    // styled.
    const RowColours neutral = neutralRowColours(isDark());
    for (const RootRow& row : std::as_const(rootRows)) {
        if (!row.frame || !row.tag || !row.value)
            continue;
        styleRootRow(row, blendRowColours(neutral, row.colours, r), fontSize);
    }
}

// A reply with dozens of lines would make a card taller than the screen,
// whose end the user could never see; the last rows give way instead.
void PopupWindow::dropRowsBeyondScreen(int screenHeight)
{
    // Rows are taken from the end one at a time, refitting after each, so removal stops as soon as
    // the card fits. On a 1000 px screen the card must shrink to 992 px or less. If even no rows
    // cannot reach that, the loop ends when the list is empty.
    const int limit = screenHeight - 8;
    const int total = int(rootRows.size());
    while (height() > limit && !rootRows.isEmpty()) {
        // Taking the row out of rootRows as well keeps restyleRows from touching a frame that is
        // being deleted.
        QFrame* frame = rootRows.takeLast().frame;
        rowsLayout->removeWidget(frame);
        frame->hide();
        frame->deleteLater();
        fitHeightToWidth();
    }
    if (rootRows.size() < total)
        qWarning("PopupWindow: %d of %d rows shown, the card would not fit the screen", int(rootRows.size()), total);
}

// ------------------------------------------------------------ exam chips

void PopupWindow::updateExamTags(const WordEntry& entry)
{
    // Chips from the previous word are removed the same way as the rows.
    while (QLayoutItem* item = chipLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    // Each exam flag is logged as 1 or 0 next to the word.
    TakewordLog::write(QStringLiteral("popup:updateExamTags"),
                       QStringLiteral("word=%1 zhk=%2 gk=%3 gkp=%4 sij=%5 lj=%6 yan=%7 ielts=%8 toefl=%9")
                           .arg(entry.word, flag(entry.exZhongkao), flag(entry.exGaokao), flag(entry.exGaokaoPlus),
                                flag(entry.exSij), flag(entry.exLiuji), flag(entry.exYanjiu), flag(entry.exIelts),
                                flag(entry.exToefl)));
    const QList<ExamChip> chips = examChips(entry);
    for (const ExamChip& chip : chips) {
        auto* button = new QPushButton(chip.text, chipBar);
        button->setObjectName(QStringLiteral("examChip"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(24, 24);
        button->setToolTip(chip.toolTip);
        // The chips take no focus, so clicking one leaves keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(examChipStyle(examChipColours(chip.text, isDark())));
        chipLayout->addWidget(button);
    }
    chipBar->setVisible(!chips.isEmpty());
    if (!chips.isEmpty()) {
        // New chips are counted in the next size only after these layouts are invalidated, which
        // fitHeightToWidth then relies on.
        chipLayout->invalidate();
        chipBar->updateGeometry();
        chipBar->adjustSize();
        chipBar->update();
        if (layout())
            layout()->invalidate();
    }
}

// ------------------------------------------------------------ definition

void PopupWindow::buildDefinitionPanel(const QString& definition)
{
    // The raw text is kept for the width and font estimates. The display copy turns each literal
    // backslash-n pair into a real line break.
    definitionText = definition;
    QString display = definition;
    display.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const bool dark = isDark();
    const ThemePalette p = paletteFor(themeName, dark);

    // The wrapper starts folded at maximum height 0 and ignores the mouse, so its event filter
    // sees clicks only while the panel is open.
    defWrapper = new QFrame(card);
    defWrapper->setObjectName(QStringLiteral("defWrapper"));
    defWrapper->setCursor(Qt::PointingHandCursor);
    defWrapper->installEventFilter(this);
    defWrapper->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    defWrapper->setMaximumHeight(0);
    defWrapper->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    styleDefinitionWrapper();
    auto* wrapperLayout = new QVBoxLayout(defWrapper);
    wrapperLayout->setContentsMargins(0, 0, 0, 0);
    wrapperLayout->setSpacing(0);

    defInner = new QWidget(defWrapper);
    defInner->setObjectName(QStringLiteral("defInner"));
    defInner->setAttribute(Qt::WA_StyledBackground, true);
    auto* innerLayout = new QVBoxLayout(defInner);
    innerLayout->setContentsMargins(12, 10, 12, 10);
    innerLayout->setSpacing(0);
    defInner->setStyleSheet(
        QStringLiteral("QWidget#defInner { background-color: %1; border: none; border-radius: 8px; }").arg(p[17]));
    wrapperLayout->addWidget(defInner);

    // Long definitions scroll vertically inside the panel; horizontal scrolling is off because the
    // label wraps.
    defScroll = new QScrollArea(defInner);
    defScroll->setObjectName(QStringLiteral("defScroll"));
    defScroll->setWidgetResizable(true);
    defScroll->setFrameShape(QFrame::NoFrame);
    defScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    defScroll->setStyleSheet(
        QStringLiteral("QScrollArea#defScroll { background: transparent; border: none; }"
                       "QScrollArea#defScroll > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::handle:vertical:hover { background: %2; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(dark ? QStringLiteral("rgba(255,255,255,0.35)") : QStringLiteral("rgba(120,120,120,0.45)"),
                 dark ? QStringLiteral("rgba(255,255,255,0.55)") : QStringLiteral("rgba(120,120,120,0.7)")));
    innerLayout->addWidget(defScroll);

    // The label has no parent until setWidget gives it one inside the scroll area.
    definitionLabel = new QLabel;
    definitionLabel->setTextFormat(Qt::PlainText);
    definitionLabel->setText(display);
    definitionLabel->setWordWrap(true);
    definitionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    definitionLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    defScroll->setWidget(definitionLabel);
    // This uses the current definitionFontSize; showWord computes a new one for this card and
    // styles the label again.
    styleDefinitionLabel(true);
    defInner->hide();

    revealButton = new QPushButton(QStringLiteral("▸ 点击显示中文词义"), card);
    revealButton->setObjectName(QStringLiteral("revealBtn"));
    revealButton->setMinimumHeight(36);
    revealButton->setCursor(Qt::PointingHandCursor);
    revealButton->setFlat(true);
    styleRevealButton();
    // The button comes before the wrapper in rowsLayout, so it sits above the panel it opens.
    connect(revealButton.data(), &QPushButton::clicked, this, &PopupWindow::toggleDefinition);

    rowsLayout->addWidget(revealButton);
    rowsLayout->addWidget(defWrapper);
}

void PopupWindow::toggleDefinition()
{
    TakewordLog::write(QStringLiteral("popup:toggleDefinition:enter"),
                       QStringLiteral("wrapper=%1 inner=%2 label=%3 definitionVisible=%4")
                           .arg(address(defWrapper), address(defInner), address(definitionLabel),
                                definitionVisible ? QStringLiteral("1") : QStringLiteral("0")));
    // Words without a definition have none of these widgets, so the toggle does nothing for them.
    if (!defWrapper || !defInner || !definitionLabel) {
        TakewordLog::write(QStringLiteral("popup:toggleDefinition:abort"), QStringLiteral("null pointer, early return"));
        return;
    }
    definitionVisible = !definitionVisible;
    int target = 0;
    if (definitionVisible) {
        defInner->show();
        defInner->adjustSize();
        // If the inner widget has no height yet, its size hint is used. The target is then capped
        // at 70% of the available height of the screen under the window, for example 728 of 1040
        // px. Without a screen there is no cap.
        target = defInner->height();
        if (target < 1)
            target = defInner->sizeHint().height();
        if (QScreen* screen = QGuiApplication::screenAt(pos()))
            target = qMin(target, int(0.7 * screen->availableGeometry().height()));
        defWrapper->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        TakewordLog::write(QStringLiteral("popup:toggleDefinition:expand"), QStringLiteral("target=%1").arg(target));
    }

    // Only one animation may drive maximumHeight at a time, so any previous one is disconnected
    // and deleted first.
    if (heightAnimation) {
        heightAnimation->disconnect(this);
        heightAnimation->stop();
        delete heightAnimation.data();
    }
    heightAnimation = new QPropertyAnimation(defWrapper, "maximumHeight", this);
    heightAnimation->setDuration(300);
    heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Starting from the current maximum height lets a toggle halfway through an opening reverse
    // from where the panel is.
    heightAnimation->setStartValue(defWrapper->maximumHeight());
    heightAnimation->setEndValue(target);
    connect(heightAnimation.data(), &QPropertyAnimation::valueChanged, this, [this] {
        // A top-level window does not grow by itself when a child's maximum
        // height rises; it follows the opening panel here.
        if (definitionVisible)
            fitHeightToWidth();
    });
    // Folding ends in onHeightAnimationFinished, which hides the inner widget only after the panel
    // has closed.
    connect(heightAnimation.data(), &QPropertyAnimation::finished, this, &PopupWindow::onHeightAnimationFinished);
    heightAnimation->start();

    if (revealButton)
        revealButton->setText(definitionVisible ? QStringLiteral("▾ 收起中文词义") : QStringLiteral("▸ 点击显示中文词义"));
    emit definitionToggled();
}

void PopupWindow::onHeightAnimationFinished()
{
    // Only a folded panel needs work here: it hides the inner widget, ignores the mouse again,
    // shrinks the window, pulls it back on screen and places the hint on the next turn.
    if (!definitionVisible) {
        if (defInner)
            defInner->hide();
        if (defWrapper)
            defWrapper->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        fitHeightToWidth();
        keepOnScreen();
        QTimer::singleShot(0, this, [this] { placeUpgradeHint(); });
    }
    // Deletion is deferred because this runs inside the animation's own finished signal.
    if (heightAnimation)
        heightAnimation->deleteLater();
    heightAnimation = nullptr;
}

// ------------------------------------------------------- version and hint

void PopupWindow::buildVersionLine()
{
    versionLabel = new QLabel(card);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setTextFormat(Qt::PlainText);
    // The caption is followed by the application version set on QCoreApplication.
    versionLabel->setText(kProductCaption + QStringLiteral(" · v") + QCoreApplication::applicationVersion());
    versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    versionLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    versionLabel->setStyleSheet(
        QStringLiteral("color: #999; font-size: 10px; padding: 6px 4px 0 0; background: transparent; border: none;"));
    rowsLayout->addWidget(versionLabel);
}

void PopupWindow::ensureUpgradeHint()
{
    // The button is created only once and then kept for later words, since it lives outside
    // rowsLayout.
    if (upgradeHintButton)
        return;
    upgradeHintButton = new QPushButton(QStringLiteral("升级"), this);
    upgradeHintButton->setObjectName(QStringLiteral("updateHintLabel"));
    upgradeHintButton->setCursor(Qt::PointingHandCursor);
    upgradeHintButton->setToolTip(QStringLiteral("点击升级到新版本"));
    upgradeHintButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #16A34A; border: none; border-radius: 9px; "
                       "font-size: 11px; font-weight: 600; padding: 2px 10px; }"
                       "QPushButton:hover { background: #15803D; }"));
    upgradeHintButton->hide();
    connect(upgradeHintButton, &QPushButton::clicked, this, &PopupWindow::upgradeHintClicked);
}

void PopupWindow::showUpgradeHint(const QString& version)
{
    // A non-empty version makes buildContent and showWord show the button for every later word,
    // until hideUpgradeHint clears it.
    upgradeHintVersion = version;
    if (upgradeHintButton) {
        upgradeHintButton->show();
        upgradeHintButton->raise();
    }
}

void PopupWindow::hideUpgradeHint()
{
    if (upgradeHintButton)
        upgradeHintButton->hide();
    upgradeHintVersion.clear();
}

void PopupWindow::placeUpgradeHint()
{
    // The hint needs the version line to be placed, and returns early while there is none.
    if (!upgradeHintButton || !versionLabel)
        return;
    const QSize hint = upgradeHintButton->sizeHint();
    // The button sits 8 px from the left edge and is centred on the version line. A line at y 400
    // with height 20 and a button 18 high gives y 401.
    const int y = versionLabel->mapTo(this, QPoint(0, 0)).y() + (versionLabel->height() - hint.height()) / 2;
    upgradeHintButton->setGeometry(8, y, hint.width(), hint.height());
}

// ------------------------------------------------------------ size rules

// adjustSize measures a window at its size hint's width and caps it at two
// thirds of the screen; the card has a fixed width and must show all rows.
void PopupWindow::fitHeightToWidth()
{
    // Widgets made for this word take their style sheet fonts at polish,
    // which otherwise happens only once they are shown.
    const auto widgets = findChildren<QWidget*>();
    // Polishing every child now makes its style sheet font count in the measurement below.
    for (QWidget* w : widgets)
        w->ensurePolished();
    // The card's layout is a top-level one of its own: its changes reach the
    // window's layout only once the card's cached size is dropped.
    card->layout()->invalidate();
    card->layout()->activate();
    card->updateGeometry();
    if (QLayout* l = layout()) {
        l->invalidate();
        l->activate();
        // A height-for-width layout gives the height that wrapped labels need at the fixed width;
        // otherwise the size hint height is used, never less than 1.
        const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
        resize(width(), qMax(1, h));
    }
}

int PopupWindow::minimumCardWidth() const
{
    // The card is at least 330 px wide, or wider when the wordmark at 30 px high plus 46 needs
    // more.
    return qMax(330, wordmarkWidth(30) + 46);
}

int PopupWindow::preferredCardWidth(const QString& definition) const
{
    const int base = minimumCardWidth();
    const int n = int(definition.size());
    if (n <= 0)
        return base;
    // For base 330, a line holds max(12, 294 / 22) = 13 characters. Lines are capped at 6 and each
    // line beyond the first adds 70 px, up to 720. A 40-character definition takes 4 lines, so 330
    // + 210 = 540. An empty one keeps the base width.
    const int perLine = qMax(12, (base - 36) / 22);
    const int lines = qMin(6, (n + perLine - 1) / perLine);
    const int wanted = qMin(720, base + (lines - 1) * 70);
    return qMax(base, wanted);
}

int PopupWindow::fitDefinitionFontSize(const QString& text, int w, int h) const
{
    const int top = qMax(16, fontSize + 8);
    if (h <= 0)
        return top;
    int lo = 11, hi = top;
    const qint64 length = text.size();
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        const int charWidth = qMax(8, int(mid * 0.95));
        const int perLine = qMax(6, w / charWidth);
        const qint64 lines = (length + perLine - 1) / perLine;
        const qint64 lineHeight = qint64(mid * 1.4);
        if (lines * lineHeight > h)
            hi = mid - 1;
        else
            lo = mid;
    }
    return qMax(top - 4, lo);
}

void PopupWindow::placeNear(const QPoint& p)
{
    const QRect r = availableAt(p);
    // The card goes 16 px below and right of the point. It flips left or above when it would cross
    // the right or bottom edge, then is clamped 4 px inside the left or top. A point at x 1800
    // with a 480 px card and right edge 1919 gives x = 1304.
    int x = p.x() + 16;
    int y = p.y() + 16;
    if (x + width() > r.right())
        x = p.x() - width() - 16;
    if (y + height() > r.bottom())
        y = p.y() - height() - 16;
    if (x < r.left())
        x = r.left() + 4;
    if (y < r.top())
        y = r.top() + 4;
    move(x, y);
}

void PopupWindow::keepOnScreen()
{
    // The window is pulled 4 px inside whichever edges it crosses, and moved only when the
    // position actually changes.
    const QRect r = availableAt(pos());
    int x = this->x();
    int y = this->y();
    if (x + width() > r.right())
        x = r.right() - width() - 4;
    if (y + height() > r.bottom())
        y = r.bottom() - height() - 4;
    if (x < r.left())
        x = r.left() + 4;
    if (y < r.top())
        y = r.top() + 4;
    if (QPoint(x, y) != pos())
        move(x, y);
}

// ---------------------------------------------------------------- reveal

void PopupWindow::setReveal(double v)
{
    // The 1.0 offset lets qFuzzyCompare, which fails near zero, compare values close to 0. An
    // unchanged value sends no signal and does no restyling.
    v = qBound(0.0, v, 1.0);
    if (qFuzzyCompare(1.0 + v, 1.0 + revealValue))
        return;
    revealValue = v;
    emit revealChanged(v);
    restyleRows(v);
}

void PopupWindow::resetReveal()
{
    if (preRevealTimer)
        preRevealTimer->stop();
    if (revealTimer)
        revealTimer->stop();
    if (revealAnimation)
        revealAnimation->stop();
    revealValue = 0;
    restyleRows(0);
    // The timers are created once and reused. After 400 ms the rows are nudged to 0.15, and at 800
    // ms startReveal animates them to 1.
    if (!preRevealTimer) {
        preRevealTimer = new QTimer(this);
        preRevealTimer->setSingleShot(true);
        preRevealTimer->setInterval(400);
        connect(preRevealTimer, &QTimer::timeout, this, [this] {
            // The nudge is skipped once a reveal has finished, so a full reveal is never pulled
            // back to 0.15.
            if (revealValue < 1)
                setReveal(0.15);
        });
    }
    if (!revealTimer) {
        revealTimer = new QTimer(this);
        revealTimer->setSingleShot(true);
        revealTimer->setInterval(800);
        connect(revealTimer, &QTimer::timeout, this, &PopupWindow::startReveal);
    }
    preRevealTimer->start();
    revealTimer->start();
}

void PopupWindow::startReveal()
{
    // A finished reveal is left alone. Otherwise the timers stop, so the 0.15 nudge cannot land in
    // the middle of the animation.
    if (revealValue >= 1)
        return;
    if (preRevealTimer)
        preRevealTimer->stop();
    if (revealTimer)
        revealTimer->stop();
    if (!revealAnimation) {
        // This animation drives the reveal property towards 1 over 600 ms, starting from whatever
        // value the rows have now.
        revealAnimation = new QPropertyAnimation(this, "reveal", this);
        revealAnimation->setEasingCurve(QEasingCurve::OutExpo);
    }
    revealAnimation->stop();
    revealAnimation->setDuration(600);
    revealAnimation->setStartValue(revealValue);
    revealAnimation->setEndValue(1.0);
    revealAnimation->start();
}

void PopupWindow::setRootReveal(double v)
{
    rootRevealValue = qBound(0.0, v, 1.0);
    // The highlight intensity follows the value, clamped to 0..1.
    wordLabel->setRootHighlight(rootStart, rootEnd, rootRevealValue);
}

void PopupWindow::resetRootReveal()
{
    if (rootTimer)
        rootTimer->stop();
    // A finished highlight stays at 1; only an unfinished one is stopped and reset to 0.
    if (rootRevealValue < 1) {
        if (rootAnimation)
            rootAnimation->stop();
        setRootReveal(0);
    }
}

void PopupWindow::applyRootRule()
{
    // This needs a real span (start at least 0 and before end) and an unfinished highlight, then
    // starts the highlight 1600 ms later.
    if (rootStart < 0 || rootStart >= rootEnd || rootRevealValue >= 1)
        return;
    resetRootReveal();
    if (!rootTimer) {
        rootTimer = new QTimer(this);
        rootTimer->setSingleShot(true);
        connect(rootTimer, &QTimer::timeout, this, &PopupWindow::startRootReveal);
    }
    rootTimer->start(1600);
}

void PopupWindow::startRootReveal()
{
    if (rootRevealValue >= 1)
        return;
    if (!rootAnimation) {
        rootAnimation = new QPropertyAnimation(this, "rootReveal", this);
        rootAnimation->setDuration(600);
        rootAnimation->setEasingCurve(QEasingCurve::OutExpo);
    }
    rootAnimation->stop();
    rootAnimation->setStartValue(rootRevealValue);
    rootAnimation->setEndValue(1.0);
    rootAnimation->start();
}

// ---------------------------------------------------------------- events

bool PopupWindow::eventFilter(QObject* watched, QEvent* event)
{
    // On the wrapper, a press finishes the row reveal at once and a release toggles the panel. The
    // release is consumed; other events pass on.
    if (defWrapper && watched == defWrapper.data()) {
        if (event->type() == QEvent::MouseButtonPress) {
            startReveal();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            toggleDefinition();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PopupWindow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Entering restarts both reveal timers unless the reveal has finished, and restarts the root
    // timer.
    if (revealValue < 1 && preRevealTimer && revealTimer) {
        preRevealTimer->start(400);
        revealTimer->start(800);
    }
    applyRootRule();
}

void PopupWindow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Leaving before the reveal finishes puts the rows back to neutral. A finished reveal stays,
    // and an unfinished root highlight drops to 0.
    if (revealValue < 1) {
        if (preRevealTimer)
            preRevealTimer->stop();
        if (revealTimer)
            revealTimer->stop();
        if (revealAnimation)
            revealAnimation->stop();
        setReveal(0);
    }
    resetRootReveal();
}

void PopupWindow::paintEvent(QPaintEvent*)
{
    // The card frame paints everything; the window itself stays empty.
}

void PopupWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath path;
    // The 12 px rounded mask cuts off the window's corners, so the mask is rebuilt at every size
    // change.
    path.addRoundedRect(QRectF(rect()), 12, 12);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    // The hint is placed again because its position depends on the version line, which moves with
    // the size.
    placeUpgradeHint();
}

void PopupWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Listeners learn of every hide, whatever caused it.
    emit popupHidden();
}
