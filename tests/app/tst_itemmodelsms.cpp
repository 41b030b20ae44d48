/*
 * Tests ItemModelSms, a flat table that shows a list of messages in four columns: date, direction,
 * contact and content. KikFixture builds the messages, setMessages() hands them to the model, and
 * the tests read them back through indexes and roles as a view would. Column 0 has a special part:
 * its index carries the message pointer and its cell the icon. The last test attaches a real view,
 * to see that a new list clears the current row and the selection.
 */
#include "itemmodelsms.h"
#include "kikfixture.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPixmap>
#include <QTreeView>
#include <QtTest>

namespace {

// No format conversion is needed here, since the model's pictures are pixmaps too and both sides
// go through toImage().
QImage resourcePicture(const QString &path)
{
    return QPixmap(path).scaledToWidth(18, Qt::FastTransformation).toImage();
}

} // namespace

class TestItemModelSms : public QObject
{
    Q_OBJECT

private slots:
    void emptyListKeepsHeaders();
    void contactColumn_data();
    void contactColumn();
    void columnsAndRoles();
    void setMessagesResetsViews();
};

void TestItemModelSms::emptyListKeepsHeaders()
{
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 4);
    // The titles have to be there before any message is, so a view can show its header over an
    // empty list.
    QStringList titles;
    for (int s = 0; s < 4; ++s)
        titles << model.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(titles, QStringList({ "Date", "Flag", "Contact", "Content" }));
    // Section 4 is one past the last column. Vertical headers and other roles have no text either.
    QVERIFY(!model.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model.indexOfRow(0).isValid());
    QVERIFY(!model.index(0, 0).isValid());
}

// Each row names one way in which a message leads to a person, or fails to. In a group the writer
// is wanted, so "Bob" is expected and not the group's name "Team"; in a one-to-one chat it is the
// chat's user. Where neither is known the text is "Unknown".
void TestItemModelSms::contactColumn_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("expected");
    QTest::newRow("group-writer") << "group-with-target"
                                  << "Bob";
    QTest::newRow("one-to-one-partner") << "partner"
                                        << "Ann";
    QTest::newRow("no-chat") << "no-chat"
                             << "Unknown";
    QTest::newRow("chat-without-user") << "chat-without-user"
                                       << "Unknown";
}

void TestItemModelSms::contactColumn()
{
    QFETCH(QString, shape);
    QFETCH(QString, expected);
    KikFixture f;
    _KikUser *ann = f.addUser("ann@x", "Ann");
    _KikUser *bob = f.addUser("bob@x", "Bob");
    // Set by one of the branches below; the last one also serves as the default and makes a chat
    // that has no user.
    _KikMessage *m = nullptr;
    if (shape == "group-with-target")
        m = f.addMessage(
            f.addChat(f.addGroup("g@groups", "Team", { ann, bob })), "m", "x", false, bob);
    else if (shape == "partner")
        m = f.addMessage(f.addChat(ann), "m", "x");
    else if (shape == "no-chat")
        m = f.addMessage(nullptr, "m", "x");
    else
        m = f.addMessage(f.addChat(nullptr), "m", "x");
    ItemModelSms model;
    model.setMessages({ m });
    QCOMPARE(model.index(0, 2).data().toString(), expected);
    // The tooltip repeats the cell's text, including the fallback.
    QCOMPARE(model.index(0, 2).data(Qt::ToolTipRole).toString(), expected);
}

void TestItemModelSms::columnsAndRoles()
{
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser("ann@x", "Ann"));
    // The fourth argument marks a message as the owner's own, which later decides between "To" and
    // "From", the icon and the background.
    _KikMessage *mine = f.addMessage(chat, "m1", "hello there", true);
    _KikMessage *theirs = f.addMessage(chat, "m2", "and back", false);
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMessages({ mine, theirs });
    QCOMPARE(model.rowCount(), 2);

    // The message pointer travels in column 0 only, column 1 giving null. Code that wants the
    // message should use indexOfRow(), which returns the index in column 0.
    QCOMPARE(model.index(0, 0).internalPointer(), mine);
    QCOMPARE(model.index(0, 1).internalPointer(), nullptr);
    QCOMPARE(model.indexOfRow(1), model.index(1, 0));
    // Row 2 is one past the end. Both this and -1 must give an invalid index.
    QVERIFY(!model.indexOfRow(2).isValid());
    QVERIFY(!model.indexOfRow(-1).isValid());
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.rowCount(model.index(0, 3)), 0); // no row has children, whatever its column
    QCOMPARE(model.parent(model.index(1, 2)), QModelIndex());

    // The text depends on the system's locale, so the expected value is computed with the same
    // call and not written out.
    QCOMPARE(model.index(0, 0).data().toString(),
        QLocale::system().toString(mine->ts, QLocale::ShortFormat));
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("To"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("From"));
    QCOMPARE(model.index(0, 3).data().toString(), mine->summaryText());
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("hello there"));

    QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
        resourcePicture(":/res/icon_sms-sent.png"));
    QCOMPARE(model.index(1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
        resourcePicture(":/res/icon_sms-receive.png"));
    // A decoration in the other columns would repeat the icon along the row.
    for (int c = 1; c < 4; ++c)
        QVERIFY(!model.index(0, c).data(Qt::DecorationRole).isValid());

    for (int c = 0; c < 4; ++c) {
        const QBrush own = model.index(0, c).data(Qt::BackgroundRole).value<QBrush>();
        const QBrush other = model.index(1, c).data(Qt::BackgroundRole).value<QBrush>();
        // A default brush has a colour but paints nothing, so the style is checked as well.
        QCOMPARE(own.style(), Qt::SolidPattern);
        QCOMPARE(own.color(), QColor(245, 255, 226, 255));
        QCOMPARE(other.color(), QColor(255, 255, 255, 255));
        QCOMPARE(model.index(0, c).data(Qt::SizeHintRole).toSize(), QSize(0, 23));
    }
    // An invalid variant for roles without a value lets the view use its own defaults.
    QVERIFY(!model.index(0, 0).data(Qt::EditRole + 100).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::FontRole).isValid());
    // The whole set is compared, so a cell that became editable or draggable would fail here.
    QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

    model.sort(2); // Qt's own sorting does nothing: the window sorts
    QCOMPARE(model.messageList(), KikMessageList({ mine, theirs }));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestItemModelSms::setMessagesResetsViews()
{
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser("ann@x", "Ann"));
    // Three messages, so that the shorter list set later still contains rows 0 and 1.
    KikMessageList list;
    for (int i = 0; i < 3; ++i)
        list << f.addMessage(chat, QString("m%1").arg(i), "x");
    ItemModelSms model;
    model.setMessages(list);
    QTreeView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setModel(&model);
    // Set before the current index, so that choosing row 1 selects its whole width; selectedRows()
    // leaves out rows that are only partly selected.
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setCurrentIndex(model.indexOfRow(1));
    view.selectionModel()->select(
        model.indexOfRow(2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(view.selectionModel()->selectedRows().size(), 2);

    // The message at row 1 is the same as before, yet the view must lose both current row and
    // selection: the model is reset, not updated row by row.
    model.setMessages(list.mid(0, 2));
    QVERIFY(!view.currentIndex().isValid());
    QVERIFY(view.selectionModel()->selectedRows().isEmpty());
    QCOMPARE(model.rowCount(), 2);
}

// QTreeView is a widget and needs the QApplication that this macro sets up.
QTEST_MAIN(TestItemModelSms)
#include "tst_itemmodelsms.moc"
