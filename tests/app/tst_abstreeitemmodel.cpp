#include "abstreeitemmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

int g_liveNodes = 0;

// A node that counts how many of its kind are alive, to see that subtrees are deleted.
class CountedNode : public AbsTreeItemModel::_ItemNode
{
public:
    CountedNode(const QString &text, _ItemNode *parent)
        : _ItemNode(0, text, parent)
    {
        ++g_liveNodes;
    }
    ~CountedNode() override { --g_liveNodes; }
};

// The smallest subclass: one column, the text as display data, public insertion.
class TreeModel : public AbsTreeItemModel
{
public:
    int columnCount(const QModelIndex & = {}) const override { return 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const _ItemNode *node = nodeFromIndex(index);
        return node && role == Qt::DisplayRole ? QVariant(node->text) : QVariant();
    }
    CountedNode *add(const QString &text, _ItemNode *parent = nullptr)
    {
        auto *node = new CountedNode(text, parent);
        insertNode(node);
        return node;
    }
    // Inserts at the front of roots, as no caller of the base does: rows below must follow.
    CountedNode *prependRoot(const QString &text)
    {
        auto *node = new CountedNode(text, nullptr);
        beginInsertRows({}, 0, 0);
        roots.prepend(node);
        endInsertRows();
        return node;
    }
    QList<_ItemNode *> &rootList() { return roots; }
};

QStringList texts(const QList<AbsTreeItemModel::_ItemNode *> &nodes)
{
    QStringList out;
    for (const auto *n : nodes)
        out << n->text;
    return out;
}

} // namespace

class TestAbsTreeItemModel : public QObject
{
    Q_OBJECT

private slots:
    void init() { g_liveNodes = 0; }
    void navigation();
    void indexFromNodeWithoutView();
    void rowsStayRightAfterInsertAbove();
    void removeChildren();
    void removeNodeAnnouncesTwoSteps();
    void removeNodeOutsideTree();
    void deletingModelDeletesEveryNode();
    void preOrder();
};

void TestAbsTreeItemModel::navigation()
{
    TreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *a = model.add("a");
    model.add("b");
    auto *a1 = model.add("a1", a);
    model.add("a2", a);

    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(2, 0), QModelIndex()); // row outside
    QCOMPARE(model.index(0, 2), QModelIndex()); // column outside
    QCOMPARE(model.index(-1, 0), QModelIndex());

    const QModelIndex ia = model.index(0, 0);
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(ia), a);
    QCOMPARE(model.parent(ia), QModelIndex()); // a top-level node
    const QModelIndex ia1 = model.index(0, 1, ia); // column is kept
    QCOMPARE(ia1.column(), 1);
    QCOMPARE(a1->index, ia1);
    QCOMPARE(model.parent(ia1), ia);
    QCOMPARE(model.rowCount(ia), 2);
    QCOMPARE(model.rowCount(model.index(0, 1)), 0); // children hang under the first column only
    QCOMPARE(model.parent(QModelIndex()), QModelIndex());
}

void TestAbsTreeItemModel::indexFromNodeWithoutView()
{
    TreeModel model;
    model.add("a");
    auto *b = model.add("b");
    auto *b1 = model.add("b1", b);
    auto *b2 = model.add("b2", b);
    QVERIFY(!b2->index.isValid());
    const QModelIndex i = model.indexFromNode(b2);
    QCOMPARE(i.row(), 1);
    QCOMPARE(i.column(), 0);
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(i), b2);
    QCOMPARE(model.parent(i), model.indexFromNode(b));
    QCOMPARE(model.indexFromNode(b).row(), 1);
    Q_UNUSED(b1);

    CountedNode loose("loose", nullptr); // in no list
    QVERIFY(!model.indexFromNode(&loose).isValid());
    QVERIFY(!model.indexFromNode(nullptr).isValid());
}

// The row of a node is looked up each time: an index handed out after rows were inserted above
// the node (or above its parent) is right, even for a node whose stored index is stale.
void TestAbsTreeItemModel::rowsStayRightAfterInsertAbove()
{
    TreeModel model; // no tester here: it would refresh every stored index
    auto *a = model.add("a");
    auto *a1 = model.add("a1", a);
    QVERIFY(!a->index.isValid());
    QCOMPARE(model.index(5, 0), QModelIndex());
    QVERIFY(!a->index.isValid()); // nothing stored by a refused request
    const QModelIndex before = model.index(0, 0, model.index(0, 0));
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(before), a1);
    QCOMPARE(a->index.row(), 0);

    model.prependRoot("z"); // a moves to row 1; its stored index still says row 0
    QCOMPARE(a->index.row(), 0);
    QCOMPARE(model.indexFromNode(a).row(), 1);
    const QModelIndex parentOfChild = model.parent(model.indexFromNode(a1));
    QCOMPARE(parentOfChild.row(), 1);
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(parentOfChild), a);

    model.removeNode(model.rootList().first()); // "z" goes, a back to row 0
    QCOMPARE(model.parent(model.indexFromNode(a1)).row(), 0);
}

void TestAbsTreeItemModel::removeChildren()
{
    TreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *a = model.add("a");
    auto *leaf = model.add("leaf", a);
    model.add("deep", leaf);
    auto *b = model.add("b");
    model.add("b1", b);
    model.add("b2", b);
    QCOMPARE(g_liveNodes, 6);

    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.removeChildren(model.rootList().last()->children.first()); // b1: no children
    QCOMPARE(about.count(), 0);
    QCOMPARE(removed.count(), 0);

    model.removeChildren(b);
    QCOMPARE(about.count(), 1);
    QCOMPARE(about.first().at(0).value<QModelIndex>(), model.indexFromNode(b));
    QCOMPARE(about.first().at(1).toInt(), 0);
    QCOMPARE(about.first().at(2).toInt(), 1);
    QCOMPARE(removed.count(), 1);
    QVERIFY(b->children.isEmpty());
    QCOMPARE(g_liveNodes, 4);

    model.removeChildren(nullptr); // every top-level node with its subtree
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(g_liveNodes, 0);
    QCOMPARE(about.last().at(0).value<QModelIndex>(), QModelIndex());
    QCOMPARE(about.last().at(2).toInt(), 1);
}

void TestAbsTreeItemModel::removeNodeAnnouncesTwoSteps()
{
    TreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.add("a");
    auto *b = model.add("b");
    model.add("b1", b);
    model.add("b2", b);
    model.add("b3", b);
    model.add("c");

    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    model.removeNode(b);
    QCOMPARE(about.count(), 2);
    QCOMPARE(about.at(0).at(0).value<QModelIndex>().row(), 1); // under b: rows 0..2
    QCOMPARE(about.at(0).at(1).toInt(), 0);
    QCOMPARE(about.at(0).at(2).toInt(), 2);
    QCOMPARE(about.at(1).at(0).value<QModelIndex>(), QModelIndex()); // b itself, row 1
    QCOMPARE(about.at(1).at(1).toInt(), 1);
    QCOMPARE(about.at(1).at(2).toInt(), 1);
    QCOMPARE(texts(model.allNodes()), QStringList({ "a", "c" }));
    QCOMPARE(g_liveNodes, 2);
}

void TestAbsTreeItemModel::removeNodeOutsideTree()
{
    TreeModel model;
    model.add("a");
    auto *loose = new CountedNode("loose", nullptr);
    loose->children.append(new CountedNode("child", loose));
    loose->children.append(new CountedNode("child2", loose));
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    model.removeNode(loose);
    QCOMPARE(about.count(), 0);
    QVERIFY(loose->children.isEmpty()); // emptied, but neither removed nor deleted
    QCOMPARE(loose->text, QStringLiteral("loose"));
    delete loose;
}

void TestAbsTreeItemModel::deletingModelDeletesEveryNode()
{
    auto *model = new TreeModel;
    auto *a = model->add("a");
    model->add("a1", model->add("a0", a));
    model->add("b");
    QCOMPARE(g_liveNodes, 4);
    QSignalSpy about(model, &QAbstractItemModel::rowsAboutToBeRemoved);
    delete model;
    QCOMPARE(g_liveNodes, 0);
    QCOMPARE(about.count(), 0);
}

void TestAbsTreeItemModel::preOrder()
{
    TreeModel model;
    auto *a = model.add("a");
    auto *a1 = model.add("a1", a);
    model.add("a1x", a1);
    model.add("a2", a);
    model.add("b");
    QCOMPARE(texts(model.allNodes()), QStringList({ "a", "a1", "a1x", "a2", "b" }));
    QList<AbsTreeItemModel::_ItemNode *> out;
    model.collectNodes(out, nullptr);
    QVERIFY(out.isEmpty());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.emitNodeChanged(a);
    QCOMPARE(changed.count(), 2); // the node, then its children: a range never spans parents
    QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(changed.at(1).at(1).value<QModelIndex>().row(), 1);
    model.emitNodeChanged(model.add("leaf"));
    QCOMPARE(changed.count(), 2);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    model.emitLayoutChanged();
    QCOMPARE(layout.count(), 1);
}

QTEST_MAIN(TestAbsTreeItemModel)
#include "tst_abstreeitemmodel.moc"
