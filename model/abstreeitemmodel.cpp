/*
 * Qt addresses items by row and parent index, while the nodes know just their parent pointer and
 * child list; the code here translates between the two. An index carries its node's address in
 * internalPointer, and the way back searches the sibling list for the row. In the list operations
 * a null parent stands for the top level, so the same code serves roots and nested nodes.
 * Insertions and removals look up the parent index first, then change the list between the begin
 * and end calls that views rely on.
 */
#include "abstreeitemmodel.h"

AbsTreeItemModel::_ItemNode::_ItemNode(int type, const QString &text, _ItemNode *parent)
    : type(type)
    , text(text)
    , parent(parent)
{
}

AbsTreeItemModel::_ItemNode::~_ItemNode()
{
    qDeleteAll(children);
    children.clear();
}

AbsTreeItemModel::AbsTreeItemModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

AbsTreeItemModel::~AbsTreeItemModel()
{
    qDeleteAll(roots);
    roots.clear();
}

AbsTreeItemModel::_ItemNode *AbsTreeItemModel::nodeFromIndex(const QModelIndex &index)
{
    // The pointer is taken as it stands: an index of another model, or one kept after its node was
    // deleted, must not be passed in.
    return index.isValid() ? static_cast<_ItemNode *>(index.internalPointer()) : nullptr;
}

const QList<AbsTreeItemModel::_ItemNode *> &AbsTreeItemModel::siblingsOf(
    const _ItemNode *node) const
{
    return node->parent ? node->parent->children : roots;
}

QList<AbsTreeItemModel::_ItemNode *> &AbsTreeItemModel::listOf(_ItemNode *parent)
{
    return parent ? parent->children : roots;
}

QModelIndex AbsTreeItemModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex compares row and column with rowCount and columnCount, which keeps at(row) below
    // within the list.
    if (!hasIndex(row, column, parent))
        return {};
    _ItemNode *p = nodeFromIndex(parent);
    _ItemNode *node = (p ? p->children : roots).at(row);
    // The stored copy has the column asked for and is not updated when rows shift; indexFromNode
    // computes the current position instead.
    node->index = createIndex(row, column, node);
    return node->index;
}

QModelIndex AbsTreeItemModel::parent(const QModelIndex &child) const
{
    const _ItemNode *node = nodeFromIndex(child);
    if (!node || !node->parent)
        return {};
    return indexFromNode(node->parent);
}

int AbsTreeItemModel::rowCount(const QModelIndex &parent) const
{
    // Only the first column has children: an index of another column of the same row must not
    // look like a second parent of the same nodes.
    if (parent.column() > 0)
        return 0;
    const _ItemNode *p = nodeFromIndex(parent);
    return int(p ? p->children.size() : roots.size());
}

QModelIndex AbsTreeItemModel::indexFromNode(_ItemNode *node) const
{
    if (!node)
        return {};
    // A linear search, so the cost grows with the number of siblings.
    const qsizetype row = siblingsOf(node).indexOf(node);
    if (row < 0)
        return {};
    return createIndex(int(row), 0, node);
}

void AbsTreeItemModel::removeChildren(_ItemNode *node)
{
    QList<_ItemNode *> &list = listOf(node);
    if (list.isEmpty())
        return;
    const QModelIndex parentIndex = indexFromNode(node);
    // A node outside the tree has rows no view knows: they go without announcement.
    const bool announce = !node || parentIndex.isValid();
    if (announce)
        beginRemoveRows(parentIndex, 0, int(list.size()) - 1);
    // The list is emptied before the nodes are deleted, so the tree holds no pointer to a dead
    // node while the destructors run.
    const QList<_ItemNode *> doomed = list;
    list.clear();
    qDeleteAll(doomed);
    if (announce)
        endRemoveRows();
}

void AbsTreeItemModel::removeNode(_ItemNode *node)
{
    if (!node)
        return;
    // The subtree goes first under its own signals, so the node is a leaf when its row is
    // announced.
    removeChildren(node);
    QList<_ItemNode *> &list = listOf(node->parent);
    const qsizetype row = list.indexOf(node);
    if (row < 0)
        return;
    beginRemoveRows(indexFromNode(node->parent), int(row), int(row));
    list.removeAt(row);
    delete node;
    endRemoveRows();
}

QList<AbsTreeItemModel::_ItemNode *> AbsTreeItemModel::allNodes() const
{
    QList<_ItemNode *> out;
    for (_ItemNode *root : roots)
        collectNodes(out, root);
    return out;
}

void AbsTreeItemModel::collectNodes(QList<_ItemNode *> &out, _ItemNode *node) const
{
    if (!node)
        return;
    out.append(node);
    const QList<_ItemNode *> children = node->children;
    for (_ItemNode *child : children)
        collectNodes(out, child);
}

void AbsTreeItemModel::emitLayoutChanged()
{
    // No node moves between the two signals; the pair makes attached views lay out their rows
    // again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void AbsTreeItemModel::emitNodeChanged(_ItemNode *node)
{
    if (!node || node->children.isEmpty())
        return;
    // A changed range must not span two parents: the node, then its children.
    const QModelIndex self = indexFromNode(node);
    emit dataChanged(self, self);
    emit dataChanged(indexFromNode(node->children.first()), indexFromNode(node->children.last()));
}

void AbsTreeItemModel::insertNode(_ItemNode *node)
{
    insertNodes(node->parent, { node });
}

void AbsTreeItemModel::insertNodes(_ItemNode *parent, const QList<_ItemNode *> &nodes)
{
    if (nodes.isEmpty())
        return;
    QList<_ItemNode *> &list = listOf(parent);
    const QModelIndex parentIndex = indexFromNode(parent);
    if (parent && !parentIndex.isValid()) {
        list.append(nodes); // a parent outside the tree: no view to tell
        return;
    }
    // The rows must be announced before the append: with 3 children present and 2 new nodes, first
    // is 3 and the last row 4.
    const int first = int(list.size());
    beginInsertRows(parentIndex, first, first + int(nodes.size()) - 1);
    list.append(nodes);
    endInsertRows();
}
