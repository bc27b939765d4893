#pragma once
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "lexicon/wordentry.h"
#include "ui/card/cardstyle.h"
#include "ui/card/rootrows.h"

class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace card {
class CardHeader;
class DefinitionPanel;
class ExamChipBar;
struct CardContent;
} // namespace card

// The card that shows one looked-up word beside the pointer. The hub owns one
// for the program's life, calls showWord for every result and decides when to
// hide it; the card never hides itself.
//
// A show works out the card's content once (card::cardContent), hands each
// piece its part (header, exam chips, root rows, definition panel), then
// sizes and places the window (card/placement.h). Styles come from
// card/cardstyle.h; the timed colour reveal lives in popupreveal.cpp.
class PopupWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double reveal READ reveal WRITE setReveal NOTIFY revealChanged)
    Q_PROPERTY(double rootReveal READ rootReveal WRITE setRootReveal)
public:
    explicit PopupWindow(QWidget* parent = nullptr);
    ~PopupWindow() override;

    void showWord(const InflectionInfo& info, bool bookmarked, const QPoint& globalPos);
    void applyTheme(const QString& themeName, int fontSize);
    void refreshTheme();
    void showUpgradeHint(const QString& version);
    void hideUpgradeHint();
    bool isMuted() const { return m_muted; }
    // The star of the word shown, after the wordbook changed it.
    void setBookmarked(bool bookmarked);
    bool isBookmarked() const { return m_bookmarked; }
    void toggleDefinition();

    double reveal() const { return m_reveal; }
    void setReveal(double v);
    double rootReveal() const { return m_rootReveal; }
    void setRootReveal(double v);
    void startReveal();

    // Size rules, public so the hub and tests can reason about a card.
    int minimumCardWidth() const;
    int preferredCardWidth(const QString& definition) const;
    int fitDefinitionFontSize(const QString& text, int w, int h) const;
    void placeNear(const QPoint& p);
    void keepOnScreen();

    QString currentTheme() const { return m_theme.name; }
    QString shownWord() const { return m_currentWord; }
    bool isDefinitionVisible() const { return m_definitionVisible; }
    int currentDefinitionFontSize() const { return m_definitionFontSize; }
    QPair<int, int> rootSpan() const { return m_rootSpan; }
    const QList<card::RootRow>& rows() const;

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
    void buildContent(const card::CardContent& content);
    void clearRowsLayout();
    void stopHeightAnimation();
    void onHeightAnimationFinished();
    void buildVersionLine();
    void ensureUpgradeHint();
    void placeUpgradeHint();
    void fitHeightToWidth();
    void dropRowsBeyondScreen(int screenHeight);
    // The timed reveal of the row colours and of the root in the headword.
    void stopReveal();
    void resetReveal();
    void resetRootReveal();
    void startRootReveal();
    void applyRootRule();

    card::CardTheme m_theme;
    QString m_currentWord;
    bool m_definitionVisible = false;
    QString m_definitionText;
    bool m_muted = false;
    bool m_bookmarked = false;
    int m_definitionFontSize = 24;

    QFrame* m_card = nullptr;
    QFrame* m_accentStrip = nullptr;
    std::unique_ptr<card::CardHeader> m_header;
    card::ExamChipBar* m_chipBar = nullptr;
    QFrame* m_divider = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::unique_ptr<card::RootRows> m_rows;
    std::unique_ptr<card::DefinitionPanel> m_definition;
    QPointer<QPropertyAnimation> m_heightAnimation;
    QPointer<QLabel> m_versionLabel;
    QPushButton* m_upgradeHintButton = nullptr;
    QString m_upgradeHintVersion;

    QTimer* m_preRevealTimer = nullptr;
    QTimer* m_revealTimer = nullptr;
    QPropertyAnimation* m_revealAnimation = nullptr;
    double m_reveal = 0;
    QPair<int, int> m_rootSpan {-1, -1};
    double m_rootReveal = 0;
    QTimer* m_rootTimer = nullptr;
    QPropertyAnimation* m_rootAnimation = nullptr;
};
