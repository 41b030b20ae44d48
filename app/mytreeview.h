#pragma once

#include <QItemSelection>
#include <QTreeView>

// A tree view that reports selection changes and context-menu requests through signals of its
// own; the receiver builds and shows its menu itself.
class MyTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit MyTreeView(QWidget *parent = nullptr);
    ~MyTreeView() override;

signals:
    // Emitted before the view repaints the change.
    void onSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void createContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void selectionChanged(
        const QItemSelection &selected, const QItemSelection &deselected) override;
};
