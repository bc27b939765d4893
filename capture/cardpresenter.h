#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

namespace capture {

// What the capture session asks of the window that shows word cards (the
// hub). It is all the session knows of it. GUI thread only.
class CardPresenter {
public:
    virtual ~CardPresenter() = default;

    // Looks `word` up and shows its card. `pos` is the capture point,
    // `fromOcr` tells where the word came from, `wordRect` is the screen box
    // that keeps the card open (invalid: only the card itself does), and
    // `afterShow` runs right after the card has been shown.
    virtual void lookupAndShow(const QString& word, const QPoint& pos, bool fromOcr, const QRect& wordRect,
                               std::function<void()> afterShow)
        = 0;

    // The card, for placing it against a word's box.
    virtual QSize popupSize() const = 0;
    virtual bool popupVisible() const = 0;
    virtual void movePopup(const QPoint& topLeft) = 0;

    // Native id of the presenter's own top-level window (platform::WindowId),
    // 0 while it has none; a capture over it never reads the screen.
    virtual quint64 ownWindowId() const = 0;
    // Every window of the program on screen now (the card, dialogs, menus,
    // a tray balloon the toolkit draws itself): nothing over them is
    // captured. By default only the window above.
    virtual QList<quint64> ownWindowIds() const
    {
        const quint64 own = ownWindowId();
        return own ? QList<quint64> {own} : QList<quint64> {};
    }
    // A tray message of the program may be on screen, shown by the desktop's
    // notification service in a window of that service: desktop
    // notifications are not captured meanwhile.
    virtual bool ownNotificationShowing() const { return false; }

    virtual bool takewordEnabled() const = 0;
    // A challenge dialog is open; capture waits until it is answered.
    virtual bool challengeDialogOpen() const = 0;

    // Lookups need a provider; none is set until start-up hands one over.
    virtual bool hasProvider() const = 0;
    // Hands the trigger's human confidence to the provider when it takes one;
    // false when it does not.
    virtual bool setProviderHumanConf(double confidence) = 0;
};

} // namespace capture
