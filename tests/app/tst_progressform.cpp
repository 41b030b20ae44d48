/*
 * Runs a ProgressForm against a scripted worker thread: the script calls the form's post methods
 * while exec() runs the dialog's event loop on the test's thread, and the result, labels, bar and
 * recorded boxes are compared afterwards. Where only the form's own reaction matters, the tests
 * call it directly, without a job. The scripts hold references to locals of the test, so each test
 * waits for its job before the form goes out of scope. Message boxes end up in one recorder shared
 * by all the tests, so a test that causes boxes has to clear them at its end.
 */
#include "messagebox.h"
#include "messageboxrecorder.h"
#include "progressform.h"
#include "showntext.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>

namespace {

// A job whose run() is a script given by the test.
class ScriptedJob : public QThread
{
public:
    explicit ScriptedJob(std::function<void()> script)
        : m_script(std::move(script))
    {
    }

protected:
    void run() override
    {
        // A script leaves early by throwing an int, as the cancel test does with throw -1. It has
        // to be caught here, because an exception that escapes a thread's run() terminates the
        // whole test program.
        try {
            m_script();
        } catch (int) {
        }
    }

private:
    // Called on the job's thread, so whatever it captures by reference must outlive the job.
    std::function<void()> m_script;
};

// The result of findChild() is used unchecked, so the name must be the object name of a QLabel in
// the form.
QString text(const ProgressForm &form, const char *name)
{
    return form.findChild<QLabel *>(QLatin1String(name))->text();
}

int bar(const ProgressForm &form)
{
    return form.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value();
}

} // namespace

class TestProgressForm : public QObject
{
    Q_OBJECT

private slots:
    void builtAsSpecified();
    void updateProgressKeepsWhatIsEmpty();
    void namesInTheLinesAreText_data();
    void namesInTheLinesAreText();
    void scriptedJobWaitsForTheBox();
    void cancelEndsDialogAndJob();
    void cancelEndsTipsWait();
    void errorShowsBoxAndFails();
    void emptySuccessClosesWithoutBox();
    void enterAndEscapeDoNothing();
    void latePostsAfterEndAreDropped();

private:
    // Lives as long as the test object. Calls left behind by one test would break the isEmpty()
    // and size() checks of the next, hence the clear() at the end of tests that expect boxes.
    MessageBoxRecorder m_boxes;
};

void TestProgressForm::builtAsSpecified()
{
    // The one constructor argument is expected twice: as the window title and as the first status
    // line.
    ProgressForm form(QStringLiteral("Loading"));
    QCOMPARE(form.objectName(), QStringLiteral("ProgressForm"));
    QCOMPARE(form.size(), QSize(350, 122));
    QCOMPARE(form.windowTitle(), QStringLiteral("Loading"));
    QCOMPARE(text(form, "lbStatus"), QStringLiteral("Loading"));
    QCOMPARE(text(form, "lbProgress"), QString());
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(form.styleSheet().contains("#ProgressForm"));
    QCOMPARE(form.styleSheet(), styleSheet());
    auto *cancel = form.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(cancel->geometry(), QRect(130, 90, 75, 23));
    QVERIFY(!form.cancelled);
    QVERIFY(!form.tipsPending);
    form.setCancelEnabled(false);
    QVERIFY(!cancel->isEnabled());
}

// An empty status and a negative value leave what is shown as it is. An empty detail text is not
// kept: it is replaced by "Progress:N%".
void TestProgressForm::updateProgressKeepsWhatIsEmpty()
{
    ProgressForm form(QStringLiteral("T"));
    form.updateProgress(QString(), -1, QString());
    QCOMPARE(text(form, "lbStatus"), QStringLiteral("T"));
    QCOMPARE(bar(form), 0);
    QCOMPARE(text(form, "lbProgress"), QStringLiteral("Progress:0%"));

    form.updateProgress(QStringLiteral("Reading"), 30, QString());
    QCOMPARE(text(form, "lbStatus"), QStringLiteral("Reading"));
    QCOMPARE(text(form, "lbProgress"), QStringLiteral("Progress:30%"));

    // An explicit detail text takes the place of the percentage, while the bar still moves to 40.
    form.updateProgress(QString(), 40, QStringLiteral("Messages: 4/10"));
    QCOMPARE(text(form, "lbStatus"), QStringLiteral("Reading"));
    QCOMPARE(bar(form), 40);
    QCOMPARE(text(form, "lbProgress"), QStringLiteral("Messages: 4/10"));

    // The percentage comes from the bar and not from the argument: -5 leaves the bar at 40, so the
    // line reads "Progress:40%".
    form.updateProgress(QString(), -5, QString());
    QCOMPARE(bar(form), 40);
    QCOMPARE(text(form, "lbProgress"), QStringLiteral("Progress:40%"));
}

// Each row puts the name with markup into one of the two lines and plain text into the other.
void TestProgressForm::namesInTheLinesAreText_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    // Names of phone and backup files reach both lines.
    const QString name = "Loading <img src=\"/dev/zero\"><b>kik</b>.sqlite, 3KB / 9KB";
    QTest::newRow("status-line") << name << "Progress:5%";
    QTest::newRow("detail-line") << "Reading" << name;
}

void TestProgressForm::namesInTheLinesAreText()
{
    QFETCH(QString, status);
    // This local hides the helper text() above, which is why the labels are looked up with
    // findChild() below.
    QFETCH(QString, text);
    ProgressForm form { QString() };
    form.updateProgress(status, 5, text);
    for (const auto &[name, expected] :
        { std::pair { "lbStatus", status }, std::pair { "lbProgress", text } }) {
        const auto *label = form.findChild<QLabel *>(QLatin1String(name));
        QCOMPARE(label->text(), expected);
        // Comparing text() alone would not notice markup being interpreted, since it returns the
        // string as it was set. The label's format is therefore passed along too: under
        // Qt::AutoText a label may take such a string for rich text and show it without its tags.
        QCOMPARE(shownText(label->text(), label->textFormat()), expected);
    }
}

// The value of step tells how far the job got: 0 while it waits for the box, 1 once the wait is
// over, -1 if tipsPending was not yet set when postTipsWait() returned.
void TestProgressForm::scriptedJobWaitsForTheBox()
{
    ProgressForm form { QString() };
    std::atomic<int> step { 0 };
    ScriptedJob job([&] {
        form.postUpdateProgress(QStringLiteral("Connecting"), 10, QString());
        form.postTipsWait(QStringLiteral("Confirm on the phone"));
        if (!form.tipsPending)
            step = -1; // the flag must be set before the post returns
        // True means the box was answered and the job may go on; false means the dialog has ended,
        // see cancelEndsTipsWait().
        if (!form.waitWhileTipsPending(10))
            throw -1;
        step = 1;
        form.postUpdateProgress(QString(), 80, QStringLiteral("Copying"));
        form.postSucceed(QStringLiteral("All done"));
    });

    // Starts at -2, a value the job never stores, so a box that never appeared can't pass for a
    // job that was waiting.
    int stepWhileBoxOpen = -2;
    bool pendingWhileBoxOpen = false;
    QString statusAtBox;
    // Wraps the responder already in place and forwards to it, so that the box is still answered
    // and recorded as in the other tests.
    const MessageBoxResponder outer = setMessageBoxResponder([&](const MessageBoxCall &call) {
        if (call.text == QLatin1String("Confirm on the phone")) {
            statusAtBox = text(form, "lbStatus");
            QThread::msleep(150); // the job must still be waiting
            stepWhileBoxOpen = step;
            pendingWhileBoxOpen = form.tipsPending;
        }
        return outer(call);
    });

    job.start();
    const int result = form.exec();
    QVERIFY(job.wait(5000));
    // Put back before the comparisons: a failing QCOMPARE returns at once and would leave a
    // responder installed that refers to dead locals.
    setMessageBoxResponder(outer);

    QCOMPARE(result, 1);
    QVERIFY(!form.cancelled);
    // The status was posted before the instruction and must already be on the label when the box
    // opens, so posts take effect in the order they were made.
    QCOMPARE(statusAtBox, QStringLiteral("Connecting"));
    QCOMPARE(stepWhileBoxOpen, 0);
    QVERIFY(pendingWhileBoxOpen);
    QVERIFY(!form.tipsPending);
    QCOMPARE(step.load(), 1);
    QCOMPARE(text(form, "lbProgress"), QStringLiteral("Copying"));
    QCOMPARE(bar(form), 80);
    // One box for the instruction and one for the success message; the progress posts cause none.
    QCOMPARE(m_boxes.calls().size(), 2);
    QCOMPARE(m_boxes.calls().at(0).icon, int(QMessageBox::Information));
    QCOMPARE(m_boxes.calls().at(1).text, QStringLiteral("All done"));
    m_boxes.clear();
}

// The job loops without an end of its own, so job.wait() can succeed only if the script sees
// cancelled and throws.
void TestProgressForm::cancelEndsDialogAndJob()
{
    ProgressForm form { QString() };
    QSignalSpy userCancel(&form, &ProgressForm::userCacel);
    std::atomic<int> posts { 0 };
    ScriptedJob job([&] {
        for (;;) {
            if (form.cancelled)
                throw -1;
            // Keeps the value between 0 and 99: the first post sends 1, the hundredth sends 0.
            form.postUpdateProgress(QString(), ++posts % 100, QString());
            QThread::msleep(5);
        }
    });
    // With the form as context the timer fires on the form's thread, inside exec(). The 100 ms
    // give the job time to post first.
    QTimer::singleShot(100, &form, [&] {
        // Only a press is sent, without a release, so the button has to act on the press itself.
        QTest::mousePress(
            form.findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    job.start();
    const int result = form.exec();
    QCOMPARE(result, 0);
    QVERIFY(form.cancelled);
    QCOMPARE(userCancel.count(), 1);
    QVERIFY(job.wait(5000));
    QVERIFY(posts > 0);
    QVERIFY(m_boxes.calls().isEmpty());
}

// The test's thread is blocked in job.wait() and runs no event loop, so nobody can answer the
// instruction. The wait has to end because of the earlier cancel() alone.
void TestProgressForm::cancelEndsTipsWait()
{
    ProgressForm form { QString() };
    std::atomic<bool> waited { false };
    ScriptedJob job([&] {
        form.postTipsWait(QStringLiteral("Unlock the phone"));
        // Inverted: waitWhileTipsPending() must return false here, which stores true.
        waited = !form.waitWhileTipsPending(10);
    });
    form.cancel(); // the dialog ends before the instruction is delivered
    job.start();
    QVERIFY(job.wait(5000));
    QVERIFY(waited);
    // Delivers what the job queued while this thread was blocked; the ended form must ignore it.
    QCoreApplication::processEvents(); // the late instruction shows nothing
    QVERIFY(m_boxes.calls().isEmpty());
}

// An error ends the dialog like a cancel, with result 0 and cancelled set, although the user
// pressed nothing.
void TestProgressForm::errorShowsBoxAndFails()
{
    ProgressForm form { QString() };
    ScriptedJob job([&] {
        form.postUpdateProgress(QStringLiteral("Working"), 50, QString());
        form.postErrorOccurred(QStringLiteral("The file is damaged."));
    });
    job.start();
    const int result = form.exec();
    QVERIFY(job.wait(5000));
    QCOMPARE(result, 0);
    QVERIFY(form.cancelled);
    QCOMPARE(m_boxes.calls().size(), 1);
    QCOMPARE(m_boxes.calls().first().icon, int(QMessageBox::Critical));
    QVERIFY(m_boxes.calls().first().text.contains(QLatin1String("The file is damaged.")));
    m_boxes.clear();
}

void TestProgressForm::emptySuccessClosesWithoutBox()
{
    ProgressForm form { QString() };
    // The job may post before exec() is entered. That loses nothing, since the call waits in the
    // queue of the form's thread until the event loop runs.
    ScriptedJob job([&] { form.postSucceed(QString()); });
    job.start();
    const int result = form.exec();
    QVERIFY(job.wait(5000));
    // Success without a message gives the same result as with one; only the box is left out.
    QCOMPARE(result, 1);
    QVERIFY(!form.cancelled);
    QVERIFY(m_boxes.calls().isEmpty());
}

void TestProgressForm::enterAndEscapeDoNothing()
{
    ProgressForm form { QString() };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Return);
    // QDialog normally closes through these two on Enter and Escape, so they are also called
    // directly. Only cancel() may close this form.
    form.accept();
    form.reject();
    QVERIFY(form.isVisible());
    QVERIFY(!form.cancelled);
    form.cancel();
    QVERIFY(!form.isVisible());
    QVERIFY(form.cancelled);
}

// A form ends once: after the first cancel(), a success, an error and a second cancel() show no
// box and emit no further signal.
void TestProgressForm::latePostsAfterEndAreDropped()
{
    ProgressForm form { QString() };
    QSignalSpy userCancel(&form, &ProgressForm::userCacel);
    form.cancel();
    form.succeed(QStringLiteral("too late"));
    form.errorOccurred(QStringLiteral("too late"));
    form.cancel();
    QVERIFY(form.cancelled);
    QCOMPARE(userCancel.count(), 1);
    QVERIFY(m_boxes.calls().isEmpty());
}

// Widgets need a QApplication, which this macro creates. The moc include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestProgressForm)
#include "tst_progressform.moc"
