/*
 * Empties a layout item by item, detaching each widget it held and deferring that widget's
 * deletion.
 */
#include "ui/card/layoutitems.h"

#include <QLayout>
#include <QWidget>

namespace card {

void releaseItems(QLayout* layout, QObject* eventFilter)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            if (eventFilter)
                w->removeEventFilter(eventFilter);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace card
