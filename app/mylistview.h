#pragma once

#include <QItemSelection>
#include <QListView>

// A list view that reports selection changes and context-menu requests through signals of its
// own; the receiver builds and shows its menu itself.
class MyListView : public QListView
{
    Q_OBJECT

public:
    explicit MyListView(QWidget *parent = nullptr);
    ~MyListView() override;

signals:
    // Emitted before the view repaints the change.
    void onSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void createContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void selectionChanged(
        const QItemSelection &selected, const QItemSelection &deselected) override;
};
