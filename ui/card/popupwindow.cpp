/*
 * Builds and shows the frameless, always-on-top word card and keeps its size and place in step
 * with its content. The constructor builds a fixed widget tree once; each showWord rebuilds only
 * what sits under the divider, passes the content to the header, chip bar, root rows and
 * definition panel, then fixes the width, fits the height to it, drops rows that would leave the
 * screen, and moves the card beside the point. Opening or closing the definition animates the
 * wrapper's maximum height while the window follows. The upgrade button is a direct child of the
 * window, laid over the version line rather than held in a layout.
 */
#include "ui/card/popupwindow.h"

#include "core/takewordlog.h"
#include "core/thememanager.h"
#include "ui/card/cardcontent.h"
#include "ui/card/cardheader.h"
#include "ui/card/definitionpanel.h"
#include "ui/card/examchips.h"
#include "ui/card/layoutitems.h"
#include "ui/card/placement.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kProductCaption = QStringLiteral("Lumo10k");

// The available geometry of the screen at `p`, or of the primary screen
// when no screen holds it.
QRect availableAt(const QPoint& p)
{
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The object's pointer value as a decimal number, so log lines can tell widgets apart.
QString address(const QObject* object)
{
    return QString::number(quintptr(object));
}

} // namespace

PopupWindow::PopupWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setObjectName(QStringLiteral("popupRoot"));
    buildTree();
    // Size 14 holds only until the owner applies its own theme and font size.
    applyTheme(ThemeManager::instance()->currentTheme(), 14);
    // The card stays hidden until showWord, and hiding it is left to the owner.
    hide();
}

PopupWindow::~PopupWindow() = default;

void PopupWindow::buildTree()
{
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    // The card's height follows its width (wrapped lines), which a layout's
    // minimum size does not express; showWord and the panel size it.
    rootLayout->setSizeConstraint(QLayout::SetNoConstraint);

    // The card frame is the one painted surface; the window itself paints nothing.
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("card"));
    rootLayout->addWidget(m_card);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    m_accentStrip = new QFrame(m_card);
    m_accentStrip->setObjectName(QStringLiteral("accentStrip"));
    m_accentStrip->setFixedHeight(3);
    cardLayout->addWidget(m_accentStrip);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(18, 10, 18, 10);
    content->setSpacing(0);
    cardLayout->addLayout(content);

    m_header = std::make_unique<card::CardHeader>(m_card, content);
    // Mute is flipped and kept here, so isMuted and the header stay in step before the owner hears
    // of it.
    connect(m_header->audioButton(), &QPushButton::clicked, this, [this] {
        m_muted = !m_muted;
        m_header->setMuted(m_muted);
        emit audioToggled(m_muted);
    });
    // Only the word is reported; the star changes when the owner answers through setBookmarked.
    connect(m_header->starButton(), &QPushButton::clicked, this, [this] { emit wordbookToggled(m_currentWord); });

    m_chipBar = new card::ExamChipBar(m_card);
    content->addWidget(m_chipBar);

    content->addSpacing(8);
    m_divider = new QFrame(m_card);
    m_divider->setObjectName(QStringLiteral("divider"));
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFixedHeight(1);
    content->addWidget(m_divider);
    content->addSpacing(8);

    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setObjectName(QStringLiteral("rowsLayout"));
    m_rowsLayout->setSpacing(4);
    content->addLayout(m_rowsLayout);
    // Rows and definition share the rows layout, and buildVersionLine appends its label after
    // both, so the version line always comes last.
    m_rows = std::make_unique<card::RootRows>(m_card, m_rowsLayout);
    m_definition = std::make_unique<card::DefinitionPanel>(m_card, m_rowsLayout);

    m_header->setMuted(m_muted);
}

const QList<card::RootRow>& PopupWindow::rows() const
{
    return m_rows->rows();
}

// ------------------------------------------------------------------ theme

void PopupWindow::applyTheme(const QString& name, int size)
{
    // Later calls such as refreshTheme, showWord and the reveal read this stored theme, including
    // its font size.
    m_theme = card::cardTheme(name, size);
    m_card->setStyleSheet(card::cardStyleSheet(m_theme));
    m_accentStrip->setStyleSheet(card::accentStripStyleSheet(m_theme));
    // The bookmark state goes with the theme because the star's look depends on both.
    m_header->applyTheme(m_theme, m_bookmarked);
    m_definition->applyTheme(m_theme);
    update();
}

void PopupWindow::setBookmarked(bool bookmarked)
{
    m_bookmarked = bookmarked;
    m_header->setStar(m_bookmarked, m_theme);
}

void PopupWindow::refreshTheme()
{
    // Keeps the current font size and takes only the theme name anew.
    applyTheme(ThemeManager::instance()->currentTheme(), m_theme.fontSize);
}

// ------------------------------------------------------------------- show

void PopupWindow::showWord(const InflectionInfo& info, bool isBookmarked, const QPoint& globalPos)
{
    const card::CardContent content = card::cardContent(info);
    m_currentWord = content.word;
    m_bookmarked = isBookmarked;
    // Every new word starts with its definition closed, whatever state the last one was left in.
    m_definitionVisible = false;
    buildContent(content);

    // The button is shown on the next turn of the event loop, once placeUpgradeHint can read where
    // the new version line ended up.
    if (!m_upgradeHintVersion.isEmpty() && m_upgradeHintButton) {
        QTimer::singleShot(0, this, [this] {
            placeUpgradeHint();
            if (m_upgradeHintButton) {
                m_upgradeHintButton->show();
                m_upgradeHintButton->raise();
            }
        });
    }

    const QRect avail = availableAt(globalPos);
    int wanted = preferredCardWidth(m_definitionText);
    // The headword's advance plus 208 can widen the card: a preferred 400 with an advance of 300
    // gives 508.
    if (const int advance = m_header->headwordAdvance())
        wanted = qMax(wanted, advance + 208);
    const int cardWidth = card::cardWidth(wanted, avail);
    // A fixed width lets fitHeightToWidth measure the wrapped height for exactly this width.
    setFixedWidth(cardWidth);
    m_header->setTitleHeight(card::titleHeight(cardWidth));
    // The phonetic was fitted to the previous card's width (or none at the
    // first show); fit it again to this one. The new width also changes how
    // the labels wrap, so the height is taken again before placing the card.
    m_header->setPhonetic(content.phonetic, int(0.45 * cardWidth), m_theme.fontSize);
    fitHeightToWidth();
    // Rows are dropped before placing, so placeNear works with the final size.
    dropRowsBeyondScreen(avail.height());
    placeNear(globalPos);

    if (m_definitionText.isEmpty() || !m_definition->label()) {
        // With no definition the size is only stored: font size 14 gives max(18, 24) = 24.
        m_definitionFontSize = qMax(18, m_theme.fontSize + 10);
    } else {
        // Room is the space under the card, less a margin of 8, at least 40, then less 24. With a
        // screen bottom at 1000 and a card bottom at 700 that is 292 - 24 = 268; a card reaching
        // 990 gets 40 - 24 = 16.
        const int room = qMax(40, avail.bottom() - (y() + height()) - 8) - 24;
        m_definitionFontSize = fitDefinitionFontSize(m_definitionText, cardWidth - 56, room);
        m_definition->setFittedFontSize(m_theme, m_definitionFontSize);
    }

    show();
    raise();
    emit popupShown();
}

void PopupWindow::buildContent(const card::CardContent& content)
{
    // This only forgets the row records; their widgets go when clearRowsLayout releases the
    // layout's items.
    m_rows->clear();
    stopReveal();
    m_reveal = 0;

    m_header->show(content, m_theme);
    resetRootReveal();
    if (m_rootAnimation)
        m_rootAnimation->stop();
    m_rootReveal = 0;
    m_rootSpan = content.rootSpan;
    m_header->setRootHighlight(m_rootSpan, 0);
    // Before the first show the card has no width, so the phonetic gets 200 pixels; showWord fits
    // it again once the width is known.
    m_header->setPhonetic(content.phonetic, m_card->width() > 0 ? int(0.45 * m_card->width()) : 200,
                          m_theme.fontSize);
    m_header->setStar(m_bookmarked, m_theme);
    m_header->setMuted(m_muted);

    // Stopped before the rows layout is emptied, since the animation drives the definition wrapper
    // held in that layout.
    stopHeightAnimation();
    clearRowsLayout();

    m_rows->build(content.rows, m_theme);
    TakewordLog::write(QStringLiteral("popup:updateExamTags"), content.examTrace);
    m_chipBar->setChips(content.chips, m_theme.dark);
    m_definitionText = content.definition;
    // With no definition the panel is left unbuilt, and toggleDefinition later returns early
    // because nothing exists.
    if (!content.definition.isEmpty()) {
        m_definition->build(content.definitionDisplay, m_theme, this);
        // This uses the size from the last word; showWord fits it again for this text once the
        // card is placed.
        m_definition->setFittedFontSize(m_theme, m_definitionFontSize);
        connect(m_definition->revealButton(), &QPushButton::clicked, this, &PopupWindow::toggleDefinition);
    }
    // Built anew for each word, because clearRowsLayout released the previous label with the other
    // items.
    buildVersionLine();
    // The button is created once; as a window child outside the rows layout it survives every
    // clear.
    ensureUpgradeHint();
    QTimer::singleShot(0, this, [this] { placeUpgradeHint(); });
    m_upgradeHintButton->setVisible(!m_upgradeHintVersion.isEmpty());
    if (!m_upgradeHintVersion.isEmpty())
        m_upgradeHintButton->raise();
    resetReveal();
    applyRootRule();
    // The size set here is provisional; showWord then fixes the width and fits the height itself.
    adjustSize();
}

void PopupWindow::clearRowsLayout()
{
    card::releaseItems(m_rowsLayout, this);
    m_definition->forget();
    // Until the new version line exists, placeUpgradeHint has nothing to align with and returns
    // early.
    m_versionLabel = nullptr;
}

// ------------------------------------------------------------ definition

void PopupWindow::toggleDefinition()
{
    TakewordLog::write(QStringLiteral("popup:toggleDefinition:enter"),
                       QStringLiteral("wrapper=%1 inner=%2 label=%3 definitionVisible=%4")
                           .arg(address(m_definition->wrapper()), address(m_definition->inner()),
                                address(m_definition->label()),
                                m_definitionVisible ? QStringLiteral("1") : QStringLiteral("0")));
    // A card built without a definition has no panel to open, so the visible flag stays as it was.
    if (!m_definition->exists()) {
        TakewordLog::write(QStringLiteral("popup:toggleDefinition:abort"),
                           QStringLiteral("null pointer, early return"));
        return;
    }
    m_definitionVisible = !m_definitionVisible;
    int target = 0;
    if (m_definitionVisible) {
        QScreen* screen = QGuiApplication::screenAt(pos());
        // The panel may open up to 70% of the screen's available height: 700 on a 1000-pixel-high
        // screen, and 0 when no screen holds the card.
        target = m_definition->open(screen ? int(0.7 * screen->availableGeometry().height()) : 0);
        TakewordLog::write(QStringLiteral("popup:toggleDefinition:expand"),
                           QStringLiteral("target=%1").arg(target));
    }

    stopHeightAnimation();
    QFrame* wrapper = m_definition->wrapper();
    m_heightAnimation = new QPropertyAnimation(wrapper, "maximumHeight", this);
    m_heightAnimation->setDuration(300);
    m_heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Starting from the current maximum height lets a toggle made mid-animation reverse smoothly
    // from where it stands.
    m_heightAnimation->setStartValue(wrapper->maximumHeight());
    m_heightAnimation->setEndValue(target);
    connect(m_heightAnimation.data(), &QPropertyAnimation::valueChanged, this, [this] {
        // A top-level window does not grow by itself when a child's maximum
        // height rises; it follows the opening panel here.
        if (m_definitionVisible)
            fitHeightToWidth();
    });
    connect(m_heightAnimation.data(), &QPropertyAnimation::finished, this, &PopupWindow::onHeightAnimationFinished);
    m_heightAnimation->start();

    // The button text is updated at once, ahead of the animation.
    m_definition->setRevealText(m_definitionVisible);
    emit definitionToggled();
}

void PopupWindow::stopHeightAnimation()
{
    if (!m_heightAnimation)
        return;
    // Its handlers are detached first so that none runs for an animation that is being thrown
    // away.
    m_heightAnimation->disconnect(this);
    m_heightAnimation->stop();
    // Deleted at once; the QPointer member then reads null.
    delete m_heightAnimation.data();
}

void PopupWindow::onHeightAnimationFinished()
{
    // Only a close needs this step: while opening, the window has already grown on each animation
    // value.
    if (!m_definitionVisible) {
        m_definition->closed();
        fitHeightToWidth();
        keepOnScreen();
        QTimer::singleShot(0, this, [this] { placeUpgradeHint(); });
    }
    if (m_heightAnimation)
        m_heightAnimation->deleteLater();
    m_heightAnimation = nullptr;
}

// ------------------------------------------------------- version and hint

void PopupWindow::buildVersionLine()
{
    m_versionLabel = new QLabel(m_card);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setTextFormat(Qt::PlainText);
    m_versionLabel->setText(kProductCaption + QStringLiteral(" · v") + QCoreApplication::applicationVersion());
    m_versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_versionLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_versionLabel->setStyleSheet(card::versionLineStyleSheet());
    m_rowsLayout->addWidget(m_versionLabel);
}

void PopupWindow::ensureUpgradeHint()
{
    if (m_upgradeHintButton)
        return;
    m_upgradeHintButton = new QPushButton(QStringLiteral("升级"), this);
    m_upgradeHintButton->setObjectName(QStringLiteral("updateHintLabel"));
    m_upgradeHintButton->setCursor(Qt::PointingHandCursor);
    m_upgradeHintButton->setToolTip(QStringLiteral("点击升级到新版本"));
    m_upgradeHintButton->setStyleSheet(card::upgradeHintStyleSheet());
    m_upgradeHintButton->hide();
    connect(m_upgradeHintButton, &QPushButton::clicked, this, &PopupWindow::upgradeHintClicked);
}

void PopupWindow::showUpgradeHint(const QString& version)
{
    m_upgradeHintVersion = version;
    if (m_upgradeHintButton) {
        m_upgradeHintButton->show();
        m_upgradeHintButton->raise();
    }
}

void PopupWindow::hideUpgradeHint()
{
    if (m_upgradeHintButton)
        m_upgradeHintButton->hide();
    m_upgradeHintVersion.clear();
}

void PopupWindow::placeUpgradeHint()
{
    if (!m_upgradeHintButton || !m_versionLabel)
        return;
    const QSize hint = m_upgradeHintButton->sizeHint();
    // The button is centred on the version line: a line at y 300 with height 20 and a hint 16 high
    // gives y 302, with x fixed at 8.
    const int y = m_versionLabel->mapTo(this, QPoint(0, 0)).y() + (m_versionLabel->height() - hint.height()) / 2;
    m_upgradeHintButton->setGeometry(8, y, hint.width(), hint.height());
}

// ------------------------------------------------------------ size rules

// adjustSize measures a window at its size hint's width and caps it at two
// thirds of the screen; the card has a fixed width and must show all rows.
void PopupWindow::fitHeightToWidth()
{
    // Widgets made for this word take their style sheet fonts at polish,
    // which otherwise happens only once they are shown.
    const auto widgets = findChildren<QWidget*>();
    for (QWidget* w : widgets)
        w->ensurePolished();
    // The card's layout is a top-level one of its own: its changes reach the
    // window's layout only once the card's cached size is dropped.
    m_card->layout()->invalidate();
    m_card->layout()->activate();
    m_card->updateGeometry();
    if (QLayout* l = layout()) {
        l->invalidate();
        l->activate();
        // Wrapped labels make the height depend on the width, so height-for-width is preferred
        // over the plain size hint.
        const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
        // The height never falls below 1, even for an empty layout.
        resize(width(), qMax(1, h));
    }
}

// A reply with dozens of lines would make a card taller than the screen,
// whose end the user could never see; the last rows give way instead.
void PopupWindow::dropRowsBeyondScreen(int screenHeight)
{
    // 8 pixels are kept free: a 1040-pixel area allows a card 1032 high.
    const int limit = screenHeight - 8;
    const int total = int(rows().size());
    // One row at a time, measuring again after each, until the card fits or no rows remain.
    while (height() > limit && m_rows->dropLast())
        fitHeightToWidth();
    if (rows().size() < total)
        qWarning("PopupWindow: %d of %d rows shown, the card would not fit the screen", int(rows().size()), total);
}

int PopupWindow::minimumCardWidth() const
{
    return card::minimumCardWidth();
}

int PopupWindow::preferredCardWidth(const QString& definition) const
{
    return card::preferredCardWidth(definition);
}

int PopupWindow::fitDefinitionFontSize(const QString& text, int w, int h) const
{
    return card::fitDefinitionFontSize(text, w, h, m_theme.fontSize);
}

void PopupWindow::placeNear(const QPoint& p)
{
    move(card::placeNear(p, size(), availableAt(p)).topLeft());
}

void PopupWindow::keepOnScreen()
{
    const QPoint kept = card::keepOnScreen(geometry(), availableAt(pos())).topLeft();
    // Moves only when the position actually changes.
    if (kept != pos())
        move(kept);
}

// ---------------------------------------------------------------- events

bool PopupWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched && watched == m_definition->wrapper()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press starts the colour reveal and is passed on; the release opens or closes the
            // definition and is consumed.
            startReveal();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            toggleDefinition();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PopupWindow::paintEvent(QPaintEvent*)
{
    // The card frame paints everything; the window itself stays empty.
}

void PopupWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // Rounds the window's corners with a radius of 12 at every size, since the height changes with
    // content and animation.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    // Any resize can move the version line, so the button is aligned again.
    placeUpgradeHint();
}

void PopupWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Reports every hide, whoever caused it.
    emit popupHidden();
}
