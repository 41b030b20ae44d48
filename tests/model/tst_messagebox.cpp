/*
 * Checks the message box functions and the error reports that go with them. Where only the
 * arguments or the answer matter, a MessageBoxRecorder takes the place of the box; the realBox
 * cases leave it out and let a timer inspect and close the box while the call blocks. Reports go
 * to a LoopbackHttpServer whose address is passed in the VINTELBAR_WEB_HOST environment variable,
 * and an empty value turns sending off. The variable is process-wide, so cleanup empties it after
 * each case.
 */
#include "loopbackhttpserver.h"
#include "messagebox.h"
#include "messageboxrecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void styleSheetFromResource();
    void wrappers_data();
    void wrappers();
    void showQuestionAnswers_data();
    void showQuestionAnswers();
    void encodeReportField_data();
    void encodeReportField();

    void showErrorPostsReport();
    void reportCleansMessage_data();
    void reportCleansMessage();
    void emptyHostSendsNothing();
    void reportFromAnotherThread();

    void realBoxIsShownAndClosed_data();
    void realBoxIsShownAndClosed();
    void realBoxWithOwnButtons_data();
    void realBoxWithOwnButtons();

private:
    // Starts timer, which hands the real box to step once it is shown (the box runs its own
    // event loop meanwhile).
    void whenBoxShown(QTimer &timer, std::function<void(QMessageBox *)> step)
    {
        timer.setInterval(20);
        // step is copied into the lambda because the parameter is gone when the timer fires. timer
        // is held by reference, so the caller must keep it alive until the box has closed.
        connect(&timer, &QTimer::timeout, this, [&timer, step] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before step runs, so that events handled inside step cannot fire the timer
            // again and run step a second time.
            timer.stop();
            step(box);
        });
        timer.start();
    }
    // Form fields of a report body, in order, as name and raw encoded value.
    static QList<QPair<QByteArray, QByteArray>> fields(const QByteArray &body);
    static QByteArray decodeField(const QByteArray &value);
};

void TestMessageBox::cleanup()
{
    qputenv("VINTELBAR_WEB_HOST", "");
}

// Cuts at the first '=' of each part, so "err=YQ0KYg--" gives "err" and "YQ0KYg--". The values
// stay encoded because reportCleansMessage also checks their raw characters.
QList<QPair<QByteArray, QByteArray>> TestMessageBox::fields(const QByteArray &body)
{
    QList<QPair<QByteArray, QByteArray>> result;
    for (const QByteArray &part : body.split('&')) {
        const qsizetype eq = part.indexOf('=');
        result.append({ part.left(eq), part.mid(eq + 1) });
    }
    return result;
}

// Undoes encodeReportField: "YQ--" becomes "YQ==" and then "a". Neither '!' nor '-' belongs to the
// standard Base64 alphabet, so swapping them back is unambiguous. With the abort option a bad
// character gives an empty result instead of being skipped, so a damaged value cannot pass for a
// good one.
QByteArray TestMessageBox::decodeField(const QByteArray &value)
{
    QByteArray b64 = value;
    b64.replace('!', '/').replace('-', '=');
    return QByteArray::fromBase64(b64, QByteArray::AbortOnBase64DecodingErrors);
}

void TestMessageBox::styleSheetFromResource()
{
    const QString css = styleSheet();
    QVERIFY(css.contains("QPushButton"));
    QVERIFY(css.contains("url(:sub_bg.jpg)"));
    QVERIFY(css.contains("url(:main_bg.jpg)"));
    // A second call has to give the same text as the first.
    QCOMPARE(styleSheet(), css);
    // The pictures the rules name are in the same resource and readable.
    QVERIFY(!QPixmap(":sub_bg.jpg").isNull());
    QVERIFY(!QPixmap(":main_bg.jpg").isNull());
}

void TestMessageBox::wrappers_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::newRow("information") << 0 << int(QMessageBox::Information) << int(QMessageBox::Ok);
    QTest::newRow("warning") << 1 << int(QMessageBox::Warning) << int(QMessageBox::Ok);
    QTest::newRow("question") << 2 << int(QMessageBox::Question)
                              << int(QMessageBox::Yes | QMessageBox::No);
    QTest::newRow("critical") << 3 << int(QMessageBox::Critical) << int(QMessageBox::Ok);
}

void TestMessageBox::wrappers()
{
    QFETCH(int, which);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    MessageBoxRecorder boxes;
    // The markup is there to show that the wrappers hand the text on unchanged, neither escaped
    // nor stripped.
    const QString text = "Line<br/>with <b>markup</b>";
    switch (which) {
    case 0:
        showInformation(text);
        break;
    case 1:
        showWarning(text);
        break;
    case 2:
        showQuestion(text);
        break;
    case 3:
        showCritical(text);
        break;
    }
    // Exactly one box per call; the default-free switch would leave this at zero for an unknown
    // number in the which column.
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().icon, icon);
    QCOMPARE(boxes.calls().first().buttons, buttons);
    QCOMPARE(boxes.calls().first().text, text);
}

void TestMessageBox::showQuestionAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("expected");
    // Only Yes counts as consent. No, Cancel and a box closed without any choice all have to give
    // false.
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("closed-without-choice") << int(QMessageBox::NoButton) << false;
    QTest::newRow("escape") << int(QMessageBox::Cancel) << false;
}

void TestMessageBox::showQuestionAnswers()
{
    QFETCH(int, answer);
    QFETCH(bool, expected);
    MessageBoxRecorder boxes;
    boxes.setNextAnswer(answer);
    QCOMPARE(showQuestion("Go on?"), expected);
}

void TestMessageBox::encodeReportField_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padding-becomes-dashes") << "a"
                                            << "YQ--";
    // The bytes 3C 3C 3F split into the six-bit values 15, 3, 48 and 63, which is "PDw/" in
    // Base64; the final '/' is then replaced by '!'.
    QTest::newRow("slash-becomes-bang") << "<<?"
                                        << "PDw!";
    QTest::newRow("plus-stays") << ">>>"
                                << "Pj4+";
    QTest::newRow("empty") << ""
                           << "";
    // The character is two bytes in UTF-8, C3 A9, which encode to "w6k=". A single Latin-1 byte
    // would give a different text, so this row fixes the character encoding as well.
    QTest::newRow("utf8") << QString::fromUtf8("\xc3\xa9") << "w6k-";
}

void TestMessageBox::encodeReportField()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // The leading :: is needed because this slot has the same name and would hide the free
    // function inside the class.
    QCOMPARE(::encodeReportField(value), expected);
}

void TestMessageBox::showErrorPostsReport()
{
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    qputenv("VINTELBAR_WEB_HOST", server.baseUrl().toUtf8());
    MessageBoxRecorder boxes;

    showError("a<br/>b");

    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().icon, int(QMessageBox::Critical));
    QCOMPARE(boxes.calls().first().buttons, int(QMessageBox::Ok));
    // The box shows the message with its tags intact between the fixed sentences, while the report
    // below carries only the message itself, with the tag turned into a line break.
    QCOMPARE(boxes.calls().first().text,
        QString("An Error Occurred. <br/><br/>a<br/>b<br/><br/> Or you can contact "
                "help@support.test for help."));

    // The request arrives through the event loop, so the check keeps processing events until it is
    // there or the time runs out.
    QTRY_COMPARE(server.requests().size(), 1);
    const LoopbackHttpServer::Request &request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/err_report.php"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // prod = "Vintelbar", ver = "3.1.02(2)", err = "a\r\nb"
    QCOMPARE(request.body, QByteArray("prod=VmludGVsYmFy&ver=My4xLjAyKDIp&err=YQ0KYg--"));
}

void TestMessageBox::reportCleansMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("sent");
    // Break tags are recognised in either case and with a blank or a slash inside; the blank
    // before the second tag stays. They have to be replaced before the angle brackets are escaped,
    // or they would no longer be found as tags.
    QTest::newRow("line-break-tags")
        << "line1<BR/>line2 <br >x" << QByteArray("line1\r\nline2 \r\nx");
    QTest::newRow("angle-brackets") << "a<b" << QByteArray("a&lt;b");
    QTest::newRow("other-tags") << "<a href=\"x\">y</a>"
                                << QByteArray("&lt;a href=\"x\"&gt;y&lt;/a&gt;");
    // An empty message is still reported: the request has all three fields, with nothing in err.
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("slashes-and-padding") << "a?/b=" << QByteArray("a?/b=");
}

void TestMessageBox::reportCleansMessage()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, sent);
    LoopbackHttpServer server;
    qputenv("VINTELBAR_WEB_HOST", server.baseUrl().toUtf8());

    sendErrorReport(message);
    QTRY_COMPARE(server.requests().size(), 1);

    const auto form = fields(server.requests().first().body);
    QCOMPARE(form.size(), 3);
    QCOMPARE(form.at(0).first, QByteArray("prod"));
    QCOMPARE(form.at(1).first, QByteArray("ver"));
    QCOMPARE(form.at(2).first, QByteArray("err"));
    // A raw '=' inside a value could be mistaken for the separator between name and value, so its
    // absence is checked before decoding.
    for (const auto &field : form) {
        QVERIFY(!field.second.contains('/'));
        QVERIFY(!field.second.contains('='));
    }
    QCOMPARE(decodeField(form.at(2).second), sent);
}

void TestMessageBox::emptyHostSendsNothing()
{
    LoopbackHttpServer server;
    MessageBoxRecorder boxes;
    qputenv("VINTELBAR_WEB_HOST", "");
    showError("nothing leaves");
    showCritical("nothing leaves");
    sendErrorReport("nothing leaves");
    // showError and showCritical each open a box; sendErrorReport opens none, which leaves two for
    // three calls.
    QCOMPARE(boxes.calls().size(), 2);

    // A control report to the same server proves the event loop delivered everything queued
    // before it; only the control may have arrived.
    qputenv("VINTELBAR_WEB_HOST", server.baseUrl().toUtf8());
    sendErrorReport("control");
    QTRY_COMPARE(server.requests().size(), 1);
    // The extra wait gives a late request time to show up; without it the count could be read just
    // after the control arrived.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(
        decodeField(fields(server.requests().first().body).at(2).second), QByteArray("control"));
}

void TestMessageBox::reportFromAnotherThread()
{
    LoopbackHttpServer server;
    qputenv("VINTELBAR_WEB_HOST", server.baseUrl().toUtf8());
    QThread *thread = QThread::create([] { sendErrorReport("from a job"); });
    thread->start();
    // The main thread handles no events while it waits here, so sendErrorReport has to return
    // without its help. The report must also outlive the worker, which has ended and been deleted
    // before the server is checked.
    QVERIFY(thread->wait(5000));
    delete thread;
    QTRY_COMPARE(server.requests().size(), 1);
    QCOMPARE(
        decodeField(fields(server.requests().first().body).at(2).second), QByteArray("from a job"));
}

void TestMessageBox::realBoxIsShownAndClosed_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expectedButtons");
    QTest::addColumn<int>("press");
    QTest::newRow("yes-no-press-no")
        << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes | QMessageBox::No)
        << int(QMessageBox::No);
    QTest::newRow("all-four-press-cancel")
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel)
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel)
        << int(QMessageBox::Cancel);
    // Save and Abort are not among the buttons the function offers, so of the three requested bits
    // only Ok reaches the box.
    QTest::newRow("other-bits-ignored")
        << int(QMessageBox::Ok | QMessageBox::Save | QMessageBox::Abort) << int(QMessageBox::Ok)
        << int(QMessageBox::Ok);
}

void TestMessageBox::realBoxIsShownAndClosed()
{
    QFETCH(int, buttons);
    QFETCH(int, expectedButtons);
    QFETCH(int, press);

    // No responder: the real box runs its own event loop; a timer inspects and answers it.
    QPointer<QMessageBox> seen;
    // -1 means the step never ran. Zero would not do, as it is the value of NoButton.
    int seenButtons = -1;
    Qt::WindowFlags seenFlags;
    QString seenTitle, seenStyle;
    QTimer timer;
    // Everything to be checked is copied out here, since the box no longer exists once messageBox
    // returns.
    whenBoxShown(timer, [&](QMessageBox *box) {
        seen = box;
        seenButtons = int(box->standardButtons());
        seenFlags = box->windowFlags();
        seenTitle = box->windowTitle();
        seenStyle = box->styleSheet();
        // If the wanted button is missing, the box is rejected so that messageBox still returns
        // and the comparisons below fail, instead of the test hanging in the box's event loop.
        if (QAbstractButton *button = box->button(QMessageBox::StandardButton(press)))
            button->click();
        else
            box->reject();
    });

    const int result = messageBox(QMessageBox::Warning, "Real <b>box</b>", buttons);

    QVERIFY(seenButtons != -1);
    QCOMPARE(result, press);
    QCOMPARE(seenButtons, expectedButtons);
    QVERIFY(seenFlags.testFlag(Qt::FramelessWindowHint));
    // The window type shares bits between its values, so the whole masked part is compared rather
    // than a single flag tested.
    QCOMPARE(seenFlags & Qt::WindowType_Mask, Qt::Dialog);
    QCOMPARE(seenTitle, QString("Vintelbar"));
    QCOMPARE(seenStyle, styleSheet());
    QVERIFY(seen.isNull()); // the box lives only while messageBox runs
}

void TestMessageBox::realBoxWithOwnButtons_data()
{
    QTest::addColumn<bool>("twoButtons");
    QTest::addColumn<QString>("press"); // a button's text, or "escape"
    QTest::addColumn<int>("role");
    // The expected result is the role of the chosen button, not its position in the list or its
    // text.
    QTest::newRow("accept-pressed") << true << "Download now" << int(QMessageBox::AcceptRole);
    QTest::newRow("reject-pressed") << true << "Download later" << int(QMessageBox::RejectRole);
    QTest::newRow("escape-presses-reject") << true << "escape" << int(QMessageBox::RejectRole);
    // With a single button, Escape stands for that button, so the result is AcceptRole even though
    // nothing was accepted by a click.
    QTest::newRow("escape-presses-the-only-button")
        << false << "escape" << int(QMessageBox::AcceptRole);
}

void TestMessageBox::realBoxWithOwnButtons()
{
    QFETCH(bool, twoButtons);
    QFETCH(QString, press);
    QFETCH(int, role);

    QList<MessageBoxButton> buttons { { "Download now", QMessageBox::AcceptRole } };
    if (twoButtons)
        buttons.append({ "Download later", QMessageBox::RejectRole });
    QStringList seenTexts;
    Qt::WindowFlags seenFlags;
    QString seenTitle;
    QTimer timer;
    whenBoxShown(timer, [&](QMessageBox *box) {
        seenFlags = box->windowFlags();
        seenTitle = box->windowTitle();
        // A click only asks the box's event loop to end, so the loop goes on and collects the
        // remaining texts. For "escape" no text matches, and the key is sent after all buttons
        // have been noted.
        for (QAbstractButton *button : box->buttons()) {
            seenTexts << button->text();
            if (button->text() == press)
                button->click();
        }
        if (press == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
    });

    const int result = messageBoxWithButtons(QMessageBox::Question, "New?", buttons);

    QCOMPARE(result, role);
    // Sorted because the order of the buttons in the box need not be the order in which they were
    // passed.
    seenTexts.sort();
    QCOMPARE(seenTexts,
        twoButtons ? QStringList({ "Download later", "Download now" })
                   : QStringList({ "Download now" }));
    QVERIFY(seenFlags.testFlag(Qt::FramelessWindowHint));
    QCOMPARE(seenTitle, QString("Vintelbar"));
}

// This variant creates a QApplication, which the real boxes and QPixmap need.
QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
