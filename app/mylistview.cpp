/*
 * Passes selection changes and context-menu events on as signals; directly connected receivers
 * finish before the Qt base class handles the same event.
 */
#include "mylistview.h"

MyListView::MyListView(QWidget *parent)
    : QListView(parent)
{
}

MyListView::~MyListView() = default;

void MyListView::contextMenuEvent(QContextMenuEvent *event)
{
    emit createContextMenu();
    QAbstractScrollArea::contextMenuEvent(event);
}

void MyListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    emit onSelectionChanged(selected, deselected);
    QListView::selectionChanged(selected, deselected);
}
