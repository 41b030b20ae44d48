/*
 * Hands links straight to onLinkClicked and checks which way out they take: opened through the
 * desktop, offered in a save dialog, reported in a message box, or dropped without a word. A file
 * link is judged by where it leads, whether the file has content, and its suffix; an atta: link is
 * first turned into a temporary copy that goes the same way. Recorders catch the outgoing calls,
 * so they are set up before the click. The attachments lie in one folder shared by the tests,
 * inside the data folder.
 */
#include "common.h"
#include "filedialogrecorder.h"
#include "kikbubbleviewmgr.h"
#include "messageboxrecorder.h"
#include "recordingurlopener.h"
#include "testenv.h"
#include "translation.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// What the chat pane does with the links of its page (the page itself is not needed: the web
// page hands every followed link to onLinkClicked).
class TestKikBubbleViewMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void localMediaIsOpened_data();
    void localMediaIsOpened();
    void otherLocalFilesAreOfferedForSaving_data();
    void otherLocalFilesAreOfferedForSaving();
    void missingFileIsReported_data();
    void missingFileIsReported();
    void savingOverAnExistingTarget();
    void savingOntoItselfKeepsTheFile();
    void failedSaveKeepsTheOldTarget();
    void cancelledSaveDoesNothing();
    void attachmentLinkOpensATemporaryCopy();
    void attachmentLinkWithUnsafeSuffixIsRefused();
    void webLinksOnlyHttpAndHttps_data();
    void webLinksOnlyHttpAndHttps();
    void fileLinksOutsideTheProgramDoNothing_data();
    void fileLinksOutsideTheProgramDoNothing();

private:
    // Members are destroyed in reverse order, so the folder of m_dir is removed before this one
    // goes.
    TestDataHome m_home;
    // Attachments lie in the program's data folder: so do the files of these tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The default is not empty because an empty file counts as missing and would be reported
    // instead of opened or offered.
    QString file(const QString &name, const QByteArray &bytes = "data")
    {
        const QString path = m_dir->filePath(name);
        writeTestFile(path, bytes);
        return path;
    }
};

void TestKikBubbleViewMgr::initTestCase()
{
    QVERIFY(installTranslation());
    // dataDir() must be worked out afresh under m_home before the attachments folder is made in
    // it: links to files outside the data folder do nothing, and the tests would then fail.
    resetDataDirCache();
    m_dir = std::make_unique<QTemporaryDir>(dataDir().filePath("attachments-XXXXXX"));
}

void TestKikBubbleViewMgr::init()
{
    QVERIFY(m_dir->isValid());
}

void TestKikBubbleViewMgr::localMediaIsOpened_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : { "a.jpg", "b.jpeg", "c.png", "d.bmp", "e.gif", "f.mp3", "g.mp4",
             "h.mov" })
        QTest::newRow(name) << QString(name);
}

void TestKikBubbleViewMgr::localMediaIsOpened()
{
    QFETCH(QString, name);
    RecordingUrlOpener opener;
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString path = file(name);
    mgr.onLinkClicked(QUrl::fromLocalFile(path));
    QCOMPARE(opener.urls(), QList<QUrl>({ QUrl::fromLocalFile(path) }));
    QVERIFY(dialogs.calls().isEmpty());
    QVERIFY(boxes.calls().isEmpty());
}

void TestKikBubbleViewMgr::otherLocalFilesAreOfferedForSaving_data()
{
    QTest::addColumn<QString>("name");
    // The suffix of a file link is matched with its case, so JPG is offered for saving rather than
    // opened. The suffix in an atta: link is put into lower case first.
    QTest::newRow("upper-case-suffix") << "photo.JPG";
    QTest::newRow("no-suffix") << "content";
    QTest::newRow("part-of-an-entry") << "x.pn"; // a substring of "png", not an entry
    // The whole text after the dot must equal one entry; jpg mp3 would pass a plain search in a
    // space-separated list.
    QTest::newRow("two-entries-joined") << "x.jpg mp3";
    QTest::newRow("document") << "notes.txt";
}

void TestKikBubbleViewMgr::otherLocalFilesAreOfferedForSaving()
{
    QFETCH(QString, name);
    RecordingUrlOpener opener;
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    mgr.onLinkClicked(QUrl::fromLocalFile(file(name)));
    QVERIFY(opener.urls().isEmpty());
    QCOMPARE(dialogs.calls().size(), 1);
    QCOMPARE(dialogs.calls().at(0).kind, FileDialogCall::Save);
    QCOMPARE(dialogs.calls().at(0).caption, QString("Save Attachment"));
    QCOMPARE(dialogs.calls().at(0).dir, QDir::home().filePath(name));
    QVERIFY(boxes.calls().isEmpty()); // cancelled
}

void TestKikBubbleViewMgr::missingFileIsReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    // m_dir is usable here because Qt Test calls initTestCase before the data functions. The
    // message keeps the last three parts of the path: no/such/dir/b/c/d.txt becomes ...b/c/d.txt.
    QTest::newRow("deep") << m_dir->filePath("no/such/dir/b/c/d.txt")
                          << "can not find ...b/c/d.txt.";
    // The path is escaped, so a name that looks like markup shows as it is instead of being
    // rendered by the message box.
    QTest::newRow("markup-in-the-name")
        << m_dir->filePath("a/b/<b>c/d&.txt") << "can not find ...b/&lt;b&gt;c/d&amp;.txt.";
}

void TestKikBubbleViewMgr::missingFileIsReported()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    RecordingUrlOpener opener;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    mgr.onLinkClicked(QUrl::fromLocalFile(path));
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().at(0).icon, int(QMessageBox::Warning));
    QCOMPARE(boxes.calls().at(0).text, text);

    // An empty file and a folder count as missing too.
    boxes.clear();
    mgr.onLinkClicked(QUrl::fromLocalFile(file("empty.jpg", QByteArray())));
    mgr.onLinkClicked(QUrl::fromLocalFile(m_dir->path()));
    QCOMPARE(boxes.calls().size(), 2);
    QVERIFY(boxes.calls().at(1).text.startsWith("can not find "));
    QVERIFY(opener.urls().isEmpty());
}

void TestKikBubbleViewMgr::savingOverAnExistingTarget()
{
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString source = file("report.pdf", "new content");
    // The old text has to be the longer one: writing over it in place without cutting it off would
    // leave "new content that is longer".
    const QString target = file("saved.pdf", "old content that is longer");
    dialogs.setNextAnswer(target);
    mgr.onLinkClicked(QUrl::fromLocalFile(source));
    QCOMPARE(readTestFile(target), QByteArray("new content"));
    QCOMPARE(readTestFile(source), QByteArray("new content"));
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().at(0).icon, int(QMessageBox::Information));
    QCOMPARE(boxes.calls().at(0).text, QString("Attachment saved successfully."));
    // Nothing is left beside the target.
    QCOMPARE(
        QDir(m_dir->path()).entryList({ "saved.pdf*" }, QDir::Files), QStringList { "saved.pdf" });
}

void TestKikBubbleViewMgr::savingOntoItselfKeepsTheFile()
{
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString source = file("keep.pdf", "precious");
    // The same file, also when named through another path.
    dialogs.setNextAnswer(source);
    // One answer for each of the two clicks. Comparing path strings would miss that this one names
    // the source; opening it for writing would then empty the file before it is read.
    dialogs.setNextAnswer(m_dir->path() + "/./keep.pdf");
    mgr.onLinkClicked(QUrl::fromLocalFile(source));
    mgr.onLinkClicked(QUrl::fromLocalFile(source));
    QCOMPARE(readTestFile(source), QByteArray("precious"));
    QCOMPARE(boxes.calls().size(), 2);
    QCOMPARE(boxes.calls().at(1).text, QString("Attachment saved successfully."));
}

void TestKikBubbleViewMgr::failedSaveKeepsTheOldTarget()
{
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString source = file("a.pdf", "new");
    const QString target = file("old.pdf", "old");
    // The attachment goes away while the dialog is open: the copy cannot be made.
    const FileDialogResponder previous = setFileDialogResponder([&](const FileDialogCall &) {
        // The file exists when the link is checked and is gone when the copy starts, so the
        // failure falls between the two.
        QFile::remove(source);
        return target;
    });
    mgr.onLinkClicked(QUrl::fromLocalFile(source));
    // The responder holds source and target by reference, so it is taken out before they go, and
    // ahead of the checks, which leave the function when they fail.
    setFileDialogResponder(previous);
    QCOMPARE(readTestFile(target), QByteArray("old"));
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().at(0).icon, int(QMessageBox::Critical));
    QVERIFY(boxes.calls().at(0).text.contains("Failed to save attachment."));
    QCOMPARE(QDir(m_dir->path()).entryList({ "old.pdf*" }, QDir::Files), QStringList { "old.pdf" });
}

// The recorder is given no answer and then stands for a cancelled dialog, which must not be
// reported as a failed save.
void TestKikBubbleViewMgr::cancelledSaveDoesNothing()
{
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    mgr.onLinkClicked(QUrl::fromLocalFile(file("x.doc")));
    QCOMPARE(dialogs.calls().size(), 1);
    QVERIFY(boxes.calls().isEmpty());
}

void TestKikBubbleViewMgr::attachmentLinkOpensATemporaryCopy()
{
    TestDataHome home;
    RecordingUrlOpener opener;
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString content = file("files/0f3c-content", "picture bytes");
    // The link carries the path as the hex digits of its UTF-8 bytes, so characters such as & need
    // no escaping in the query: /a would be 2f61.
    const QString hex = QString::fromLatin1(content.toUtf8().toHex());
    // The copy is named after the MD5 of the path, not of the bytes, and takes the suffix in lower
    // case: sf=JPG gives .jpg.
    const QString copy = privateTempDir() + "/" + md5Hex(content) + ".jpg";
    QFile::remove(copy);

    mgr.onLinkClicked(QUrl("atta:///?ph=" + hex + "&sf=JPG"));
    QCOMPARE(opener.urls(), QList<QUrl>({ QUrl::fromLocalFile(copy) }));
    QCOMPARE(readTestFile(copy), QByteArray("picture bytes"));

    // A suffix that is not opened: the copy is offered for saving.
    mgr.onLinkClicked(QUrl("atta:///?ph=" + hex + "&sf=pdf"));
    QCOMPARE(dialogs.calls().size(), 1);
    QCOMPARE(dialogs.calls().at(0).dir, QDir::home().filePath(md5Hex(content) + ".pdf"));
    QFile::remove(copy);
    QFile::remove(privateTempDir() + "/" + md5Hex(content) + ".pdf");

    // No content path: nothing.
    mgr.onLinkClicked(QUrl("atta:///?ph=&sf=jpg"));
    QCOMPARE(opener.urls().size(), 1);
    QVERIFY(boxes.calls().isEmpty());
}

void TestKikBubbleViewMgr::attachmentLinkWithUnsafeSuffixIsRefused()
{
    RecordingUrlOpener opener;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    const QString content = file("content", "x");
    const QString hex = QString::fromLatin1(content.toUtf8().toHex());
    const QString escape = m_dir->filePath("escaped");
    // Put after the dot, this suffix would turn the copy's name into a path that climbs out of the
    // temporary folder. Percent encoding keeps it a single query value. The link is dropped
    // without a message.
    mgr.onLinkClicked(QUrl("atta:///?ph=" + hex
        + "&sf=" + QString::fromLatin1(QUrl::toPercentEncoding("/../../../../" + escape))));
    QVERIFY(opener.urls().isEmpty());
    QVERIFY(boxes.calls().isEmpty());
    QVERIFY(!QFile::exists(escape));
}

void TestKikBubbleViewMgr::webLinksOnlyHttpAndHttps_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://example.test/a?b=c" << true;
    QTest::newRow("https") << "https://example.test/" << true;
    QTest::newRow("mailto") << "mailto:someone@example.test" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom") << "foo://bar" << false;
}

void TestKikBubbleViewMgr::webLinksOnlyHttpAndHttps()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    RecordingUrlOpener opener;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    mgr.onLinkClicked(QUrl(link));
    QCOMPARE(opener.urls(), opened ? QList<QUrl>({ QUrl(link) }) : QList<QUrl>());
    QVERIFY(boxes.calls().isEmpty());
}

void TestKikBubbleViewMgr::fileLinksOutsideTheProgramDoNothing_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : { "system-file", "dot-dot-out-of-the-data-folder", "outside-picture",
             "outside-document", "missing-outside", "link-inside-leading-out" })
        QTest::newRow(kind) << QString(kind);
}

void TestKikBubbleViewMgr::fileLinksOutsideTheProgramDoNothing()
{
    QFETCH(QString, kind);
    QTemporaryDir outside;
    // Inside the data folder the picture would be opened and the notes offered for saving, so the
    // two cover both ways out.
    QVERIFY(writeTestFile(outside.filePath("pic.jpg"), "picture"));
    QVERIFY(writeTestFile(outside.filePath("notes.txt"), "private notes"));
    QString path;
    if (kind == "system-file")
        path = "/etc/passwd";
    else if (kind == "dot-dot-out-of-the-data-folder")
        path = m_dir->path() + "/../../../../../../../../../.." + outside.filePath("notes.txt");
    else if (kind == "outside-picture")
        path = outside.filePath("pic.jpg");
    else if (kind == "outside-document")
        path = outside.filePath("notes.txt");
    else if (kind == "missing-outside")
        path = outside.filePath("no/such/dir/gone.txt");
    else {
        // The link's own path is inside, the file behind it is not, so the target has to be judged
        // and not the name.
        path = m_dir->filePath("link.txt");
        QFile::remove(path);
        QVERIFY(QFile::link(outside.filePath("notes.txt"), path));
    }
    RecordingUrlOpener opener;
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    KikBubbleViewMgr mgr;
    mgr.onLinkClicked(QUrl::fromLocalFile(path));
    QVERIFY(opener.urls().isEmpty());
    QVERIFY(dialogs.calls().isEmpty());
    // No message even for the missing file, unlike one missing inside: the answer is the same
    // whether or not an outside file exists.
    QVERIFY(boxes.calls().isEmpty());
}

QTEST_MAIN(TestKikBubbleViewMgr)
#include "tst_kikbubbleviewmgr.moc"
