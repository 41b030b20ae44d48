/*
 * Checks that both view classes pass on selection changes and context menu requests through their
 * own signals. One template holds the checks, and a plain slot per view class runs it, since moc
 * cannot make a slot of a template.
 */
#include "mylistview.h"
#include "mytreeview.h"

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

class TestMyTreeView : public QObject
{
    Q_OBJECT

private slots:
    void treeViewReports() { reports<MyTreeView>(); }
    void listViewReports() { reports<MyListView>(); }

private:
    template <typename View> void reports();
};

template <typename View> void TestMyTreeView::reports()
{
    // Declared before the view, so it is destroyed after it.
    QStandardItemModel model;
    for (const char *text : { "a", "b", "c" })
        model.appendRow(new QStandardItem(QString::fromLatin1(text)));
    View view;
    view.setModel(&model);
    QSignalSpy selection(&view, &View::onSelectionChanged);
    QSignalSpy menu(&view, &View::createContextMenu);

    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(selection.count(), 1);
    QCOMPARE(selection.first().at(0).value<QItemSelection>().indexes(),
        QModelIndexList({ model.index(1, 0) }));
    // Nothing was selected before, so nothing is deselected; moving from row 1 to row 2 then
    // reports row 1 here.
    QVERIFY(selection.first().at(1).value<QItemSelection>().isEmpty());
    view.selectionModel()->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(selection.count(), 2);
    QCOMPARE(selection.last().at(1).value<QItemSelection>().indexes(),
        QModelIndexList({ model.index(1, 0) }));

    // Scroll areas receive such events on their viewport.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QCoreApplication::sendEvent(view.viewport(), &event);
    QCOMPARE(menu.count(), 1);
    QVERIFY(!event.isAccepted()); // the receiver shows its own menu
}

QTEST_MAIN(TestMyTreeView)
#include "tst_mytreeview.moc"
