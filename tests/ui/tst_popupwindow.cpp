/*
 * Registers a popup window test class with no test slots, so the suite builds and runs with
 * nothing to check.
 */
#include <QtTest>
class TstPopupWindow : public QObject { Q_OBJECT };
QTEST_MAIN(TstPopupWindow)
#include "tst_popupwindow.moc"
