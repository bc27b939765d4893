#pragma once
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "lexicon/wordentry.h"
#include "ui/rootrows.h"

class EmbossedWordLabel;
class GoldStrokeLabel;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The card that shows one looked-up word beside the pointer. The hub owns one
// for the program's life, calls showWord for every result and decides when to
// hide it; the card never hides itself.
class PopupWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double reveal READ reveal WRITE setReveal NOTIFY revealChanged)
    Q_PROPERTY(double rootReveal READ rootReveal WRITE setRootReveal)
public:
    explicit PopupWindow(QWidget* parent = nullptr);

    void showWord(const InflectionInfo& info, bool bookmarked, const QPoint& globalPos);
    void applyTheme(const QString& themeName, int fontSize);
    void refreshTheme();
    void showUpgradeHint(const QString& version);
    void hideUpgradeHint();
    bool isMuted() const { return muted; }
    void toggleDefinition();

    double reveal() const { return revealValue; }
    void setReveal(double v);
    double rootReveal() const { return rootRevealValue; }
    void setRootReveal(double v);
    void startReveal();

    // Size rules, public so the hub and tests can reason about a card.
    int minimumCardWidth() const;
    int preferredCardWidth(const QString& definition) const;
    int fitDefinitionFontSize(const QString& text, int w, int h) const;
    void placeNear(const QPoint& p);
    void keepOnScreen();

    QString currentTheme() const { return themeName; }
    QString shownWord() const { return currentWord; }
    bool isDefinitionVisible() const { return definitionVisible; }
    int currentDefinitionFontSize() const { return definitionFontSize; }
    QPair<int, int> rootSpan() const { return {rootStart, rootEnd}; }
    const QList<RootRow>& rows() const { return rootRows; }

signals:
    void wordbookToggled(const QString& word);
    void audioToggled(bool muted);
    void definitionToggled();
    void popupShown();
    void popupHidden();
    void upgradeHintClicked();
    void revealChanged(double reveal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTree();
    void buildContent(const InflectionInfo& info, bool isBookmarked);
    void clearRowsLayout();
    void setHeadword(const InflectionInfo& info);
    void setInflectionLine(const WordEntry& entry, const QString& originalWord);
    void setBaseLine(const InflectionInfo& info);
    void setPhonetic(const QString& pronunciation, int available);
    void setFrequency(int frequency);
    void styleStar();
    void styleAudioButton();
    void buildRootRows(const WordEntry& entry);
    QFrame* buildRootRow(const QString& tagText, const QString& text, bool shrunk);
    void updateExamTags(const WordEntry& entry);
    void buildDefinitionPanel(const QString& definition);
    void buildVersionLine();
    void ensureUpgradeHint();
    void placeUpgradeHint();
    void styleDefinitionLabel(bool fitted);
    void styleRevealButton();
    void styleDefinitionWrapper();
    void restyleRows(double r);
    void resetReveal();
    void resetRootReveal();
    void startRootReveal();
    void applyRootRule();
    void onHeightAnimationFinished();
    void fitHeightToWidth();
    void dropRowsBeyondScreen(int screenHeight);
    bool isDark() const { return themeName == QLatin1String("dark"); }

    QString themeName = QStringLiteral("light");
    int fontSize = 14;
    QString currentWord;
    bool definitionVisible = false;
    QString definitionText;
    bool muted = false;
    bool bookmarked = false;
    int definitionFontSize = 24;

    QFrame* card = nullptr;
    QFrame* accentStrip = nullptr;
    EmbossedWordLabel* wordLabel = nullptr;
    GoldStrokeLabel* titleLabel = nullptr;
    QLabel* baseLabel = nullptr;
    QLabel* inflectLabel = nullptr;
    QLabel* phoneticLabel = nullptr;
    QLabel* freqBadge = nullptr;
    QPushButton* audioButton = nullptr;
    QPushButton* starButton = nullptr;
    QFrame* divider = nullptr;
    QWidget* chipBar = nullptr;
    QHBoxLayout* chipLayout = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QPointer<QFrame> defWrapper;
    QPointer<QWidget> defInner;
    QPointer<QScrollArea> defScroll;
    QPointer<QLabel> definitionLabel;
    QPointer<QPushButton> revealButton;
    QPointer<QPropertyAnimation> heightAnimation;
    QPointer<QLabel> versionLabel;
    QPushButton* upgradeHintButton = nullptr;
    QString upgradeHintVersion;
    QList<RootRow> rootRows;
    QTimer* preRevealTimer = nullptr;
    QTimer* revealTimer = nullptr;
    QPropertyAnimation* revealAnimation = nullptr;
    double revealValue = 0;
    int rootStart = -1;
    int rootEnd = -1;
    double rootRevealValue = 0;
    QTimer* rootTimer = nullptr;
    QPropertyAnimation* rootAnimation = nullptr;
};
