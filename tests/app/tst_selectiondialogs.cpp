/*
 * Operates two modal selection dialogs from the inside: whileRunning() queues steps that click and
 * type on the dialog's own event loop while selectItem() or selectName() blocks. The steps must be
 * queued before the blocking call, and the last one has to close the dialog, or the call would not
 * return. The tests then compare the returned choice and the warnings that a local
 * MessageBoxRecorder collected. A confirm that is refused leaves the dialog open, so those scripts
 * go on with a better choice or a cancel.
 */
#include "datasourceselform.h"
#include "localdbselform.h"
#include "messagebox.h"
#include "messageboxrecorder.h"
#include "translation.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// The warnings as the user reads them; they match only with the translation that initTestCase()
// installs.
const QString kSelectDevice = QStringLiteral("Need to select a Device to continue.");
const QString kSelectOrEnter = QStringLiteral("Select one Database or enter a new Database name");
const QString kInvalidName =
    QStringLiteral("Invalid Local Database name(can't contain \\ / : * ? \" < > |).");

// Runs the steps one after another once the dialog's own event loop is running; each step
// is given the dialog. A step that closes the dialog ends the run.
void whileRunning(QDialog *dialog, QList<std::function<void(QDialog *)>> steps)
{
    // Ends the chain. A dialog that is still open at this point stays open.
    if (steps.isEmpty())
        return;
    // A zero timer fires only when an event loop runs, so the first step waits for the dialog's
    // exec. The dialog as context drops the step if the dialog is destroyed first. The lambda is
    // mutable because takeFirst() shortens its own copy of the list.
    QTimer::singleShot(0, dialog, [dialog, steps]() mutable {
        QVERIFY(dialog->isVisible());
        auto step = steps.takeFirst();
        step(dialog);
        // The remaining steps get a new timer, so each one starts in a fresh pass of the event
        // loop. Once the dialog is hidden the rest is dropped.
        if (dialog->isVisible())
            whileRunning(dialog, steps);
    });
}

void press(QDialog *dialog, const char *button)
{
    auto *b = dialog->findChild<QPushButton *>(button);
    // A failure is recorded, but QVERIFY returns only from this helper; the calling step goes on.
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

class TestSelectionDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Must come before any dialog is built, since the tests compare texts in English.
    void initTestCase() { QVERIFY(installTranslation()); }

    void dataSourceFormBuiltAsSpecified();
    void oneItemConfirmsAtOnce();
    void twoItemsNeedAChoice();
    void noItemsWarnsAndCancelReturnsNull();

    void localDbFormBuiltAsSpecified();
    void localDbNames_data();
    void localDbNames();
    void proposalConfirmedAtOnce();
    void existingNameChosenFromTheList();
    void localDbCancelReturnsEmpty();
};

void TestSelectionDialogs::dataSourceFormBuiltAsSpecified()
{
    DataSourceSelForm form;
    QCOMPARE(form.minimumSize(), QSize(421, 152));
    QCOMPARE(form.maximumSize(), QSize(421, 152));
    // The window flags may hold further bits, so only these two are masked out and compared.
    QCOMPARE(form.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint),
        Qt::Dialog | Qt::FramelessWindowHint);
    // Without this check the next line would also pass if both style sheets were empty.
    QVERIFY(!styleSheet().isEmpty());
    QCOMPARE(form.styleSheet(), styleSheet());
    QCOMPARE(form.findChild<QLabel *>("lbSelDevice")->text(),
        QStringLiteral("Please select a Device."));
    auto *combo = form.findChild<QComboBox *>("cbDevice");
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->geometry(), QRect(10, 50, 401, 22));
    QCOMPARE(form.findChild<QPushButton *>("btnOK")->text(), QStringLiteral("Confirm"));
    QCOMPARE(form.findChild<QPushButton *>("btnClose")->text(), QStringLiteral("Cancel"));
}

// A single item is selected from the start, so Confirm works without touching the combo box.
void TestSelectionDialogs::oneItemConfirmsAtOnce()
{
    MessageBoxRecorder boxes;
    int phone = 0;
    DataSourceSelForm form;
    whileRunning(&form, { [](QDialog *d) {
        QCOMPARE(d->findChild<QLabel *>("lbSelDevice")->text(), QStringLiteral("Pick one:"));
        QCOMPARE(d->findChild<QComboBox *>("cbDevice")->currentText(), QStringLiteral("Phone A"));
        press(d, "btnOK");
    } });
    // The pointer given with the item comes back as the result. The address of a local int is
    // enough to tell the items apart.
    void *chosen = form.selectItem(QStringLiteral("Pick one:"),
        { _DataSourceItem(QStringLiteral(":res/iphone.png"), QStringLiteral("Phone A"), &phone) });
    QCOMPARE(chosen, static_cast<void *>(&phone));
    QVERIFY(boxes.calls().isEmpty());
}

// With two items nothing is selected beforehand: the index is -1, and the first Confirm gives one
// warning and leaves the dialog open, which lets the second step run.
void TestSelectionDialogs::twoItemsNeedAChoice()
{
    MessageBoxRecorder boxes;
    int a = 0, b = 0;
    DataSourceSelForm form;
    whileRunning(&form,
        { [](QDialog *d) {
             QCOMPARE(d->findChild<QComboBox *>("cbDevice")->currentIndex(), -1);
             press(d, "btnOK"); // nothing chosen: warned, stays open
         },
            [](QDialog *d) {
                // Index 1 is item B, so the expected result is &b.
                d->findChild<QComboBox *>("cbDevice")->setCurrentIndex(1);
                press(d, "btnOK");
            } });
    void *chosen = form.selectItem(QStringLiteral("Pick:"),
        { _DataSourceItem(QString(), QStringLiteral("A"), &a),
            _DataSourceItem(QString(), QStringLiteral("B"), &b) });
    QCOMPARE(chosen, static_cast<void *>(&b));
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().icon, int(QMessageBox::Warning));
    QCOMPARE(boxes.calls().first().text, kSelectDevice);
}

void TestSelectionDialogs::noItemsWarnsAndCancelReturnsNull()
{
    MessageBoxRecorder boxes;
    DataSourceSelForm form;
    // Confirming an empty list gives the same warning as choosing nothing; the second step has to
    // close the dialog.
    whileRunning(&form, { [](QDialog *d) { press(d, "btnOK"); },
                            [](QDialog *d) { press(d, "btnClose"); } });
    QCOMPARE(form.selectItem(QStringLiteral("Pick:"), {}), nullptr);
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().text, kSelectDevice);

    // Cancel with an item chosen still returns nothing.
    int a = 0;
    // A new form, whose single item is selected from the start, as oneItemConfirmsAtOnce() shows.
    // Cancel must discard that selection.
    DataSourceSelForm second;
    whileRunning(&second, { [](QDialog *d) { press(d, "btnClose"); } });
    QCOMPARE(second.selectItem(QStringLiteral("Pick:"),
                 { _DataSourceItem(QString(), QStringLiteral("A"), &a) }),
        nullptr);
}

void TestSelectionDialogs::localDbFormBuiltAsSpecified()
{
    LocalDbSelForm form({ QStringLiteral("one"), QStringLiteral("two") }, QString());
    QCOMPARE(form.minimumSize(), QSize(423, 156));
    QCOMPARE(form.maximumSize(), QSize(423, 156));
    QCOMPARE(form.windowTitle(), QStringLiteral("Select one Database for backup"));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.styleSheet(), styleSheet());
    auto *combo = form.findChild<QComboBox *>("cbLocalDbNames");
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->toolTip(),
        QStringLiteral("Selecting current Database will merge data;entering new DB name will "
                       "create a new Database."));
    // An empty entry comes before the given names: 0 is empty, 1 is "one", 2 is "two".
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QString());
    QCOMPARE(combo->itemText(2), QStringLiteral("two"));
    // Without a proposal neither an entry nor a text is set, not even the empty entry at 0.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->currentText(), QString());
}

// Blanks around a name are ignored when it is judged but kept when it is accepted: "   " counts as
// nothing entered and " .. " as dots only, while "  my db  " comes back unchanged.
void TestSelectionDialogs::localDbNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning"); // empty = accepted
    QTest::newRow("empty") << QString() << kSelectOrEnter;
    QTest::newRow("blanks-only") << QStringLiteral("   ") << kSelectOrEnter;
    // A tab alone counts as an empty name, whereas a tab between letters makes the name invalid,
    // see "inner-tab".
    QTest::newRow("tab-only") << QStringLiteral("\t") << kSelectOrEnter;
    QTest::newRow("slash") << QStringLiteral("a/b") << kInvalidName;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << kInvalidName;
    QTest::newRow("colon") << QStringLiteral("c:x") << kInvalidName;
    QTest::newRow("star") << QStringLiteral("a*") << kInvalidName;
    QTest::newRow("question") << QStringLiteral("a?") << kInvalidName;
    QTest::newRow("quote") << QStringLiteral("a\"b") << kInvalidName;
    QTest::newRow("angles") << QStringLiteral("<a>") << kInvalidName;
    QTest::newRow("bar") << QStringLiteral("a|b") << kInvalidName;
    QTest::newRow("inner-tab") << QStringLiteral("a\tb") << kInvalidName;
    QTest::newRow("dot") << QStringLiteral(".") << kInvalidName;
    QTest::newRow("dot-dot") << QStringLiteral("..") << kInvalidName;
    // Names made of dots alone are refused whatever their number; dots next to other characters
    // are accepted, as "a..b" and ".hidden" show.
    QTest::newRow("dots-only") << QStringLiteral("....") << kInvalidName;
    QTest::newRow("dot-dot-padded") << QStringLiteral(" .. ") << kInvalidName;
    QTest::newRow("plain") << QStringLiteral("x_Backup") << QString();
    QTest::newRow("blanks-kept") << QStringLiteral("  my db  ") << QString();
    QTest::newRow("dots-inside") << QStringLiteral("a..b") << QString();
    QTest::newRow("leading-dot") << QStringLiteral(".hidden") << QString();
    QTest::newRow("unicode") << QStringLiteral("Sicherung ä") << QString();
}

// An accepted name closes the dialog in the first step and comes back exactly as typed. A refused
// one gives one warning, and the cancel that follows makes the result empty.
void TestSelectionDialogs::localDbNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    MessageBoxRecorder boxes;
    LocalDbSelForm form({ QStringLiteral("existing") }, QString());
    QList<std::function<void(QDialog *)>> steps {
        [typed](QDialog *d) {
            d->findChild<QComboBox *>("cbLocalDbNames")->setEditText(typed);
            press(d, "btnOK");
        },
    };
    // A refused name leaves the dialog open, so without this step selectName() would never return.
    if (!warning.isEmpty())
        steps.append([](QDialog *d) { press(d, "btnClose"); });
    whileRunning(&form, steps);
    const QString result = form.selectName();
    if (warning.isEmpty()) {
        QCOMPARE(result, typed);
        QVERIFY(boxes.calls().isEmpty());
    } else {
        QCOMPARE(result, QString());
        QCOMPARE(boxes.calls().size(), 1);
        QCOMPARE(boxes.calls().first().icon, int(QMessageBox::Warning));
        QCOMPARE(boxes.calls().first().text, warning);
    }
}

// The proposal is not among the given names, yet it stands in the edit field and can be confirmed
// as it is.
void TestSelectionDialogs::proposalConfirmedAtOnce()
{
    MessageBoxRecorder boxes;
    LocalDbSelForm form({ QStringLiteral("a") }, QStringLiteral("Alice_Backup"));
    QCOMPARE(form.findChild<QComboBox *>("cbLocalDbNames")->currentText(),
        QStringLiteral("Alice_Backup"));
    whileRunning(&form, { [](QDialog *d) { press(d, "btnOK"); } });
    QCOMPARE(form.selectName(), QStringLiteral("Alice_Backup"));
    QVERIFY(boxes.calls().isEmpty());
}

void TestSelectionDialogs::existingNameChosenFromTheList()
{
    LocalDbSelForm form({ QStringLiteral("first"), QStringLiteral("second") }, QString());
    whileRunning(&form, { [](QDialog *d) {
        // Index 2 is "second", because the empty entry takes index 0.
        d->findChild<QComboBox *>("cbLocalDbNames")->setCurrentIndex(2);
        press(d, "btnOK");
    } });
    QCOMPARE(form.selectName(), QStringLiteral("second"));
}

// Cancel returns an empty string even though a proposal stands in the field; the list of names may
// be empty too.
void TestSelectionDialogs::localDbCancelReturnsEmpty()
{
    MessageBoxRecorder boxes;
    LocalDbSelForm form({}, QStringLiteral("proposal"));
    whileRunning(&form, { [](QDialog *d) { press(d, "btnClose"); } });
    QCOMPARE(form.selectName(), QString());
    QVERIFY(boxes.calls().isEmpty());
}

QTEST_MAIN(TestSelectionDialogs)
#include "tst_selectiondialogs.moc"
