#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QModelIndex>
#include <QString>

// Common base of the program's tree-shaped item models: Qt's navigation (index, parent,
// rowCount) over a tree of polymorphic nodes, and the operations with which the owner finds a
// node's index and removes nodes with their subtrees. Subclasses give the columns and the data,
// create the nodes and hang them into the tree with insertNode, which tells the views.
// GUI thread only.
//
// Ownership: the model owns the nodes in `roots`, every node owns its `children`; deleting a
// node deletes its subtree.
//
// Row numbers are never cached: parent() and indexFromNode() look the node up in its sibling
// list each time, so an index handed out after nodes above it were inserted or removed is
// always right.
class AbsTreeItemModel : public QAbstractItemModel
{
public:
    class _ItemNode
    {
    public:
        // Stores the arguments only: the node is not added to parent's children nor to roots.
        _ItemNode(int type, const QString &text, _ItemNode *parent);
        // Deletes every child (and so the whole subtree).
        virtual ~_ItemNode();
        _ItemNode(const _ItemNode &) = delete;
        _ItemNode &operator=(const _ItemNode &) = delete;

        int type; // node type code; its meaning belongs to the subclass model
        QString text; // display text
        QModelIndex index; // the index index() last handed out for this node; invalid until then
        _ItemNode *parent; // null for a top-level node; not owned
        QList<_ItemNode *> children; // in display order; owned
    };

    explicit AbsTreeItemModel(QObject *parent = nullptr);
    // Deletes every node of every level; emits nothing.
    ~AbsTreeItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;

    // The node an index of this model stands for; null for the invalid index.
    static _ItemNode *nodeFromIndex(const QModelIndex &index);

    // The index (column 0) of node: its row among its parent's children (among roots for a
    // top-level node). A node found in no list gives the invalid index.
    QModelIndex indexFromNode(_ItemNode *node) const;
    // Removes and deletes every child of node (every top-level node when node is null), with one
    // begin/end pair of row-removal signals; nothing when there are none.
    void removeChildren(_ItemNode *node);
    // removeChildren(node), then removes and deletes node itself with its own pair of signals.
    // A node found in no list keeps existing (without children) and is not deleted.
    void removeNode(_ItemNode *node);
    // Every node in pre-order.
    QList<_ItemNode *> allNodes() const;
    void collectNodes(QList<_ItemNode *> &out, _ItemNode *node) const;
    void emitLayoutChanged();
    // dataChanged for node, then for the range of its children; nothing for a leaf.
    void emitNodeChanged(_ItemNode *node);

protected:
    // Appends node (whose parent field is already set) to its parent's children, or to roots
    // when the parent is null, announcing the row to the views. Takes ownership.
    void insertNode(_ItemNode *node);
    // Appends nodes, which share one parent, after that parent's last child in one announced
    // insertion. Takes ownership; nothing happens for an empty list.
    void insertNodes(_ItemNode *parent, const QList<_ItemNode *> &nodes);

    QList<_ItemNode *> roots; // top-level nodes in display order; owned

private:
    const QList<_ItemNode *> &siblingsOf(const _ItemNode *node) const;
    QList<_ItemNode *> &listOf(_ItemNode *parent);
};
