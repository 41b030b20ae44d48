/*
 * Runs the window's message export and print preview with scripted dialogs, then checks the boxes
 * shown and the files left on disk. An export test builds chats in a KikFixture, queues a path and
 * type in a FileDialogRecorder and calls exportMessages, which takes them as the user's choice.
 * Results are read from m_env and the temporary folder m_dir, both made anew for each test so that
 * counts and listings can be compared exactly. Answers and modal watchers have to be set before
 * the launcher is called.
 */
#include "filedialogrecorder.h"
#include "kikfixture.h"
#include "mainwindow.h"
#include "messagehtml.h"
#include "progressform.h"
#include "translation.h"
#include "whenmodal.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// A file that cannot be opened reads as an empty string, so a missing page shows up as a failed
// content or count check in the caller.
QString readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QString kText = "Text Files(*.txt)";
const QString kDoc = "Doc Files(*.doc)";
const QString kCsv = "CSV Files(*.csv)";
const QString kPdf = "PDF Files(*.pdf)";
const QString kHtml = "HTML Files(*.html)";

} // namespace

// The print and export launchers: the save dialog's choice turned into a format and an output,
// the files of an HTML export, an unknown file type, a cancel, and the print preview.
class TestMainWindowExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void chosenNameAndType_data();
    void chosenNameAndType();
    void threeChatsAsHtml();
    void unknownTypeExportsNothing();
    void cancelLeavesNothing();
    void printOpensThePreview();

private:
    QStringList successTexts() const;

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMainWindowExport::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1);
    setBubbleInstallDir(qEnvironmentVariable("VINTELBAR_BIN_DIR"));
}

void TestMainWindowExport::init()
{
    m_env = std::make_unique<WindowTestEnv>();
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestMainWindowExport::cleanup()
{
    m_dir.reset();
    m_env.reset();
}

// Picks the success boxes out of everything shown. Callers compare the whole list, so a second
// success box fails as surely as a missing one.
QStringList TestMainWindowExport::successTexts() const
{
    QStringList out;
    for (const MessageBoxCall &call : m_env->boxes->calls()) {
        if (call.text.startsWith("Successfully exported"))
            out << call.text;
    }
    return out;
}

// chosen is the name given in the dialog, written the single entry expected in the folder
// afterwards. PDF and HTML turn the name into a directory ending in -pdf or -html, while text, doc
// and csv give one file.
void TestMainWindowExport::chosenNameAndType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("folder");
    QTest::newRow("pdf-folder") << kPdf << "out.pdf" << "out-pdf" << true;
    QTest::newRow("text-suffix-added") << kText << "out" << "out.txt" << false;
    QTest::newRow("text-other-suffix-kept") << kText << "out.log" << "out.log" << false;
    // The base name ends at the first dot, not the last: a.b.pdf gives a, and with the format
    // appended a-pdf.
    QTest::newRow("pdf-first-dot") << kPdf << "a.b.pdf" << "a-pdf" << true;
    QTest::newRow("doc") << kDoc << "notes" << "notes.doc" << false;
    QTest::newRow("csv") << kCsv << "table" << "table.csv" << false;
    QTest::newRow("html-without-suffix") << kHtml << "page" << "page-html" << true;
}

void TestMainWindowExport::chosenNameAndType()
{
    QFETCH(QString, type);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, folder);
    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "hello");
    MainWindow w;
    FileDialogRecorder dialogs;
    const QDir x(m_dir->path());
    dialogs.setNextAnswer(x.filePath(chosen), type);
    w.exportMessages({ m });

    QCOMPARE(dialogs.calls().size(), 1);
    const FileDialogCall &call = dialogs.calls().first();
    QCOMPARE(call.caption, QString("Please select Save Path for messages."));
    QCOMPARE(call.filter, QStringList({ kText, kDoc, kCsv, kPdf, kHtml }).join(";;"));
    QVERIFY2(QRegularExpression("/chats\\(\\d{8}-\\d{6}\\)$").match(call.dir).hasMatch(),
        qPrintable(call.dir));
    QVERIFY(call.dir.startsWith(QDir::homePath()));
    QCOMPARE(successTexts(), QStringList { "Successfully exported 1 Messages." });
    const QFileInfo out(x.filePath(written));
    QVERIFY2(folder ? out.isDir() : out.isFile(), qPrintable(out.filePath()));
    // Nothing else was written beside it.
    QCOMPARE(x.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { written });
}

void TestMainWindowExport::threeChatsAsHtml()
{
    KikFixture fx;
    _KikChat *first = fx.addChat(fx.addUser("a@x", "Twin"));
    _KikChat *second = fx.addChat(fx.addUser("b@x", "Twin"));
    // U+202A is an invisible direction mark. The page name expected below is CARL 2000.html, so it
    // has to be dropped while the space stays.
    _KikChat *carl = fx.addChat(fx.addUser("c@x", QString("CARL") + QChar(0x202A) + " 2000"));
    const QString photo = m_dir->filePath("photo.jpg");
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(photo, "JPEG"));
    // Interleaved across the chats, selected newest first.
    KikMessageList selected;
    QHash<_KikChat *, QStringList> bodies;
    for (int i = 0; i < 30; ++i) {
        // Ten messages fall to each chat: 0, 3 to 27 to first, 1, 4 to 28 to second, 2, 5 to 29 to
        // carl.
        _KikChat *chat = i % 3 == 0 ? first : i % 3 == 1 ? second : carl;
        _KikMessage *m = fx.addMessage(chat, QString::number(i), QString("body-%1").arg(i), i % 2);
        // Hits 0, 10 and 20, whose remainders by 3 are 0, 1 and 2, so each chat gets exactly one
        // photo message and nine text ones. All three point at the same picture file.
        if (i % 10 == 0) {
            m->app_id = "com.kik.ext.camera";
            m->contentPath = photo;
            m->previewPath = photo;
        } else {
            // Collected oldest first while selected is built newest first, so the search further
            // down only succeeds if the export puts the messages back in order.
            bodies[chat] << m->body;
        }
        selected.prepend(m);
    }
    MainWindow w;
    FileDialogRecorder dialogs;
    dialogs.setNextAnswer(m_dir->filePath("out.html"), kHtml);
    w.exportMessages(selected);

    QCOMPARE(successTexts(), QStringList { "Successfully exported 30 Messages." });
    const QDir out(m_dir->filePath("out-html"));
    QCOMPARE(out.entryList(QDir::Files | QDir::Hidden),
        QStringList({ "CARL 2000.html", "Twin(1).html", "Twin.html" }));
    QCOMPARE(out.entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList({ "emoji", "files", "kikemoji" }));
    // The selection meets second (message 28) before first (27), yet first keeps the plain name,
    // so the numbering of equal names must not follow the order of selection.
    const QHash<QString, _KikChat *> files
        = { { "Twin.html", first }, { "Twin(1).html", second }, { "CARL 2000.html", carl } };
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString html = readAll(out.filePath(it.key()));
        int at = 0;
        for (const QString &body : bodies.value(it.value())) {
            // The closing tag keeps body-1 from matching inside body-13. Searching on from the
            // last hit checks the order, and a body not found gives -1, which is below at and
            // fails.
            const int found = html.indexOf(body + "</div>", at);
            QVERIFY2(found >= at, qPrintable(it.key() + ": " + body));
            at = found;
        }
        QCOMPARE(html.count("<div class=\"bb1\">") + html.count("<div class=\"bb2\">"),
            it.value()->messages.size());
    }
    const QDir filesDir(out.filePath("files"));
    for (const char *name : { "style.css", "bb1_01.png", "bb2_09.png", "photo.jpg" })
        QVERIFY2(filesDir.exists(name), name);
    // The one photo of all three chats is copied once, and each page links that copy.
    QVERIFY(!filesDir.exists("photo(1).jpg"));
    for (auto it = files.begin(); it != files.end(); ++it)
        QCOMPARE(readAll(out.filePath(it.key())).count("<a href=\"files/photo.jpg\""), 1);
    QVERIFY(QDir(out.filePath("emoji")).exists("1F604.png"));
    QVERIFY(!QDir(out.filePath("kikemoji")).isEmpty());
}

void TestMainWindowExport::unknownTypeExportsNothing()
{
    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "hello");
    MainWindow w;
    FileDialogRecorder dialogs;
    dialogs.setNextAnswer(m_dir->filePath("out.xyz"), "All Files(*)");
    w.exportMessages({ m });
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().text, QString("unknown export format."));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    // A cancelled dialog ends it too, with nothing shown.
    m_env->boxes->clear();
    // No new answer was queued, so the recorder has nothing left to give and the dialog counts as
    // cancelled.
    w.exportMessages({ m });
    QCOMPARE(m_env->boxes->calls().size(), 0);
}

void TestMainWindowExport::cancelLeavesNothing()
{
    KikFixture fx;
    KikMessageList messages;
    for (int c = 0; c < 50; ++c) {
        _KikChat *chat = fx.addChat(fx.addUser(QString("u%1@x").arg(c), QString("User %1").arg(c)));
        // 50 chats with 2000 messages each make 100000, enough work for the export to be still
        // running when the cancel arrives.
        for (int i = 0; i < 2000; ++i)
            messages << fx.addMessage(chat, QString::number(i), "some text to write");
    }
    const QString csv = m_dir->filePath("out.csv");
    QFile older(csv);
    QVERIFY(older.open(QIODevice::WriteOnly));
    // An older export already stands under the chosen name, and its content must be the same after
    // the cancel.
    older.write("date,send,user,content\nolder,0,,kept\n");
    older.close();
    const QByteArray before = readAll(csv).toUtf8();

    for (const QString &type : { kCsv, kHtml }) {
        MainWindow w;
        FileDialogRecorder dialogs;
        dialogs.setNextAnswer(type == kCsv ? csv : m_dir->filePath("out.html"), type);
        bool cancelled = false;
        // The watcher is armed first, since exportMessages returns only when the export has ended
        // or been cancelled; a wait after it would come too late.
        whenModal<ProgressForm>(&w, [&](ProgressForm *form) {
            form->cancel();
            cancelled = true;
        });
        w.exportMessages(messages);
        QVERIFY2(cancelled, "the progress dialog did not come up");
        QVERIFY2(successTexts().isEmpty(), "the export ended before the cancel");
    }
    // Checked after both rounds: the HTML round must not leave out-html behind, nor the CSV round
    // a partial file beside out.csv.
    QCOMPARE(readAll(csv).toUtf8(), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "out.csv" });
}

void TestMainWindowExport::printOpensThePreview()
{
    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "hello");
    MainWindow w;
    QString title;
    whenModal<QPrintPreviewDialog>(&w, [&](QPrintPreviewDialog *dialog) {
        // The title is taken while the dialog is certain to exist; reject then closes it so that
        // printMessages can return.
        title = dialog->windowTitle();
        dialog->reject();
    });
    w.printMessages({ m });
    QCOMPARE(title, QString("Print Messages"));
}

QTEST_MAIN(TestMainWindowExport)
#include "tst_mainwindow_export.moc"
