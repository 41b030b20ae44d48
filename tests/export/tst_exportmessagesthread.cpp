/*
 * Runs the message export in its own job against fixture chats and checks the files it leaves on
 * disk. Most checks follow one path: a KikFixture builds chats and messages, runJob() exports them
 * and waits, and a RecordingReporter holds the success and error texts to compare. The output is
 * then read back, PDFs through pdfinfo and pdftotext, folders through contentsOf(), whose result
 * before a job is compared with that after it. The file name tests skip the job and call
 * chatFileName() with a shared UsedFileNames. init() gives each test and data row a fresh output
 * path, so no row sees another's files.
 */
#include "absformatexport.h"
#include "exportmessagespdf.h"
#include "exportmessagesthread.h"
#include "foldersnapshot.h"
#include "kikfixture.h"
#include "kikmsgpainter.h"
#include "messagehtml.h"
#include "recordingreporter.h"
#include "testenv.h"
#include "translation.h"

#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

namespace {

// Gives back just the program's standard output. A program that is absent or runs longer than 30
// seconds yields a null string, and the exit code is not looked at, so callers notice a failure by
// the text they miss.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the number behind "Pages:" in pdfinfo's output. Without such a line, as when pdfinfo is
// not installed or rejects the file, the result is -1, which no expected page count equals.
int pdfPages(const QString &file)
{
    static const QRegularExpression pages("Pages:\\s+(\\d+)");
    const auto match = pages.match(run("pdfinfo", { file }));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The text of each page, as pdftotext gives it.
QStringList pdfPageTexts(const QString &file)
{
    // pdftotext ends each page with a form feed, so two pages arrive as "one\ftwo\f" and split
    // into three parts, the last one empty. Dropping that part makes the list's size the page
    // count. The "-" sends the text to standard output, where run() picks it up.
    QStringList pages = run("pdftotext", { "-layout", file, "-" }).split('\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// What lies in a folder: names, and each file's size and content (folders' own times left out,
// since temporary files come and go in them).
QStringList contentsOf(const QString &root)
{
    QStringList out;
    for (const QString &line : folderSnapshot(root)) {
        // The second field of a snapshot line tells folders from files. A folder keeps its name
        // here, so one that was added or has gone still makes two lists differ.
        if (line.section(' ', 1, 1) == "dir")
            out << line.section(' ', 0, 0);
        else
            out << line;
    }
    return out;
}

// Path is a file for text and CSV and a folder for PDF and HTML. The job holds a pointer to the
// reporter, so the reporter is the caller's and must live until the wait is over. A failed
// QVERIFY2 leaves only this function: the test goes on and its own checks of the reporter follow.
void runJob(const KikMessageList &messages, const QString &path, unsigned format,
    RecordingReporter &reporter)
{
    ExportMessagesThread job(messages, path, format, &reporter);
    job.start();
    QVERIFY2(job.wait(60000), "the export job did not end within a minute");
}

// Removes the hidden files of a folder (the new files, still under their temporary names) as the
// progress report with a given detail line arrives, so that moving them into place fails later.
class VanishingReporter : public RecordingReporter
{
public:
    VanishingReporter(const QString &folder, const QString &at)
        : m_folder(folder)
        , m_at(at)
    {
    }

    void postUpdateProgress(const QString &status, int percent, const QString &text) override
    {
        RecordingReporter::postUpdateProgress(status, percent, text);
        // An empty detail line turns the removal off, so the same reporter also serves the rows
        // that need a plain recording one.
        if (m_at.isEmpty() || text != m_at)
            return;
        const QDir dir(m_folder);
        // QDir::Hidden is needed for names with a leading dot to be listed at all. The check of
        // that dot then spares the visible files, among them those of the earlier export that must
        // survive.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
            if (name.startsWith('.'))
                QFile::remove(dir.filePath(name));
        }
    }

private:
    QString m_folder;
    QString m_at;
};

} // namespace

// The export job: PDF files page for page, file names of chats, failures and cancels that leave
// nothing behind and keep older files.
class TestExportMessagesThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pdfOfOneMessage();
    void pdfPagesFollowTheLayout();
    void chatFileNames_data();
    void chatFileNames();
    void chatFileNamesInTurn_data();
    void chatFileNamesInTurn();
    void chatlessSkippedAndEmptyList();
    void unwritableFolderLeavesNothing();
    void cancelKeepsOlderOutput_data();
    void cancelKeepsOlderOutput();
    void failedRenameKeepsOlderOutput_data();
    void failedRenameKeepsOlderOutput();
    void pictureSentAgainCopiedOnce_data();
    void pictureSentAgainCopiedOnce();

private:
    QTemporaryDir m_dir;
    // Set anew by init() and not created there; tests also add endings such as "-new" or
    // "-empty.txt" to it to get further paths of their own.
    QString m_out;
};

// Has to come first: the tests compare whole message texts, and the HTML export's bubble pictures
// are looked up under the install folder set here. If a check fails at this point, Qt Test runs
// none of the test functions.
void TestExportMessagesThread::initTestCase()
{
    QVERIFY(installTranslation());
    setBubbleInstallDir(qEnvironmentVariable("VINTELBAR_BIN_DIR"));
}

void TestExportMessagesThread::init()
{
    // Qt Test calls init() before each data row too, so the counter has to outlast the calls: the
    // rows get run1, run2 and so on.
    static int n = 0;
    m_out = m_dir.filePath(QString("run%1").arg(++n));
}

void TestExportMessagesThread::pdfOfOneMessage()
{
    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "hello");
    RecordingReporter reporter;
    runJob({ m }, m_out, ExportPdf, reporter);
    QCOMPARE(reporter.texts(RecordingReporter::Succeed),
        QStringList { "Successfully exported 1 Messages." });
    const QString pdf = m_out + "/Ann.pdf";
    // Hidden files are listed as well, so a temporary file left beside the finished PDF would fail
    // the comparison.
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList { "Ann.pdf" });
    QCOMPARE(pdfPages(pdf), 1);
    const QStringList pages = pdfPageTexts(pdf);
    QCOMPARE(pages.size(), 1);
    QVERIFY2(pages.at(0).contains("01 Jan 2015 @ 12:01 AM"), qPrintable(pages.at(0)));
    // The page number is the last thing on a page. simplified() turns line breaks and runs of
    // spaces into single spaces, so the last word is that number.
    QCOMPARE(pages.at(0).simplified().split(' ').last(), QString("1"));
}

void TestExportMessagesThread::pdfPagesFollowTheLayout()
{
    KikFixture fx;
    _KikChat *chat = fx.addChat(fx.addUser("a@x", "Ann"));
    KikMessageList messages;
    // Every third message, 67 of the 200, is an own one, so the pages hold bubbles of both sides.
    for (int i = 0; i < 200; ++i)
        messages << fx.addMessage(chat, QString::number(i), QString("message %1").arg(i), i % 3 == 0);

    // The expected page count comes from placing the same messages with KikPageLayout directly.
    // Paper size, margins and resolution decide the content rectangle and so where pages break;
    // they have to agree with the exporter's, or the two counts drift apart.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    KikPageLayout layout;
    layout.start(_KikMsgPainter::contentRect(&printer));
    for (const _KikMessage *m : messages)
        layout.place(m);
    const int expected = layout.pageNo();
    // Guards the test itself: with fewer pages, the page breaks would hardly be exercised.
    QVERIFY(expected > 2);

    RecordingReporter reporter;
    runJob(messages, m_out, ExportPdf, reporter);
    const QString pdf = m_out + "/Ann.pdf";
    QCOMPARE(pdfPages(pdf), expected);
    const QStringList pages = pdfPageTexts(pdf);
    QCOMPARE(pages.size(), expected);
    // Page i of the list must end in the number i + 1, which shows that no page is lost, repeated
    // or out of order.
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(pages.at(i).simplified().split(' ').last(), QString::number(i + 1));
}

void TestExportMessagesThread::chatFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "Ann" << "Ann.pdf";
    // Direction marks, the no-break space, the tab and the line break all vanish from the name,
    // while the next row shows that an ordinary space stays.
    QTest::newRow("marks") << QString("CARL") + QChar(0x202A) + QChar(0x00A0) + "2000"
            + QChar(0x202C) + "\t\n"
                           << "CARL2000.pdf";
    QTest::newRow("spaces-kept") << "CARL 2000" << "CARL 2000.pdf";
    QTest::newRow("colon-slash") << "a:b/c" << "abc.pdf";
    // CON is a device name on Windows and cannot serve as a file name there, even with a suffix.
    QTest::newRow("reserved") << "CON" << "$$CON$$.pdf";
    QTest::newRow("cleans-to-nothing") << "/:*" << "unknown-chat.pdf";
    QTest::newRow("dots") << ".." << "unknown-chat.pdf";
    // The letter takes two bytes in UTF-8. A file name may have 255 bytes and ".pdf" needs 4, so
    // 251 remain: 125 letters make 250 bytes, and one more would make 252.
    QTest::newRow("long") << QString(300, QChar(0x00E9)) << QString(125, QChar(0x00E9)) + ".pdf";
    // Cut to the 251 bytes left beside ".pdf", never through a surrogate pair; a lone surrogate
    // counts as the one byte it is written as.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    // One round of this string is 2 + 3 + 4 = 9 bytes. In the "long-mixed" row 27 rounds make 243,
    // the next two characters bring it to 248, and the emoji would reach 252, over the 251
    // allowed, hence left(2).
    const QString mixed = QString(QChar(0x00E9)) + QChar(0x20AC) + emoji;
    QTest::newRow("long-ascii") << QString(300, 'a') << QString(251, 'a') + ".pdf";
    QTest::newRow("long-three-byte") << QString(300, QChar(0x20AC))
                                     << QString(83, QChar(0x20AC)) + ".pdf";
    // Each emoji is four bytes and two QChars: 62 of them make 248 bytes, and a 63rd would make
    // 252.
    QTest::newRow("long-pairs") << emoji.repeated(100) << emoji.repeated(62) + ".pdf";
    QTest::newRow("long-mixed") << mixed.repeated(50) << mixed.repeated(27) + mixed.left(2) + ".pdf";
    QTest::newRow("lone-high-surrogates") << QString(300, QChar(0xD800))
                                          << QString(250, QChar(0xD800)) + ".pdf";
    QTest::newRow("lone-low-surrogates") << QString(300, QChar(0xDC00))
                                         << QString(251, QChar(0xDC00)) + ".pdf";
    // Only the first low half stands alone; after it each high half meets the low half of the next
    // round and forms a pair. That gives 1 + 62 * 4 = 249 bytes, and another pair would make 253.
    QTest::newRow("pairs-after-lone-low") << (low + high).repeated(150)
                                          << low + emoji.repeated(62) + ".pdf";
    // Each round is a lone high half of one byte and a pair of four. Fifty rounds make 250 bytes,
    // so one more lone half fits exactly into 251, but the pair after it does not.
    QTest::newRow("lone-high-before-pairs") << (high + emoji).repeated(80)
                                            << (high + emoji).repeated(50) + high + ".pdf";
}

void TestExportMessagesThread::chatFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    KikFixture fx;
    _KikChat *chat = fx.addChat(fx.addUser("a@x", name));
    UsedFileNames used;
    QCOMPARE(ExportMessagesThread::chatFileName(chat, ".pdf", used), file);
    QVERIFY(file.toUtf8().size() <= 255);
    // The same name again, in another letter case, gets "(1)" and keeps within 255 bytes.
    chat->user->display_name = name.toLower();
    const QString second = ExportMessagesThread::chatFileName(chat, ".pdf", used);
    QVERIFY2(second.endsWith("(1).pdf"), qPrintable(second));
    QVERIFY(second.toUtf8().size() <= 255);
    // A chat without a user gets the fallback name. In rows whose own name came down to that
    // fallback, the two calls above have already taken "unknown-chat.pdf" and its "(1)" form, so
    // this one is numbered 2.
    QCOMPARE(ExportMessagesThread::chatFileName(fx.addChat(nullptr), ".pdf", used),
        file == "unknown-chat.pdf" ? QString("unknown-chat(2).pdf") : QString("unknown-chat.pdf"));
}

void TestExportMessagesThread::chatFileNamesInTurn_data()
{
    QTest::addColumn<QStringList>("names"); // a null name: a chat without user
    QTest::addColumn<QStringList>("files");
    QTest::newRow("same-name") << QStringList { "Ann", "Ann", "Ann" }
                               << QStringList { "Ann.pdf", "Ann(1).pdf", "Ann(2).pdf" };
    // Chats without a user and names that clean to nothing share one fallback name, and so one run
    // of numbers.
    QTest::newRow("no-name") << QStringList { QString(), QString(), "/:*", QString() }
                             << QStringList { "unknown-chat.pdf", "unknown-chat(1).pdf",
                                    "unknown-chat(2).pdf", "unknown-chat(3).pdf" };
    // Names that differ just in letter case count as the same, since they would be one file on a
    // file system that ignores case. Each still keeps its own spelling in front of the number.
    QTest::newRow("case-variants") << QStringList { "Ann", "ANN", "ann", "Ann" }
                                   << QStringList { "Ann.pdf", "ANN(1).pdf", "ann(2).pdf",
                                          "Ann(3).pdf" };
    // The second "a" finds "a(1).pdf" taken by a chat really named so and moves on to 2. The last
    // chat's name is taken too, and its number goes behind the whole name: "a(1)(1).pdf".
    QTest::newRow("numbered-name-first") << QStringList { "a(1)", "a", "a", "a(1)" }
                                         << QStringList { "a(1).pdf", "a.pdf", "a(2).pdf",
                                                "a(1)(1).pdf" };
    // The third "a" finds 1 used by the second and 2 used by "A(2).pdf", which matches ignoring
    // case, so it gets 3.
    QTest::newRow("numbered-name-between") << QStringList { "a", "a", "A(2)", "a", "A(2)" }
                                           << QStringList { "a.pdf", "a(1).pdf", "A(2).pdf",
                                                  "a(3).pdf", "A(2)(1).pdf" };
    // Letters equal ignoring case that differ in their number of UTF-8 bytes.
    QTest::newRow("fold-across-byte-lengths")
        << QStringList { "s", "S", QString(QChar(0x017F)), "k", QString(QChar(0x212A)) }
        << QStringList { "s.pdf", "S(1).pdf", QString(QChar(0x017F)) + "(2).pdf", "k.pdf",
               QString(QChar(0x212A)) + "(1).pdf" };
    // Letters beyond the basic plane, a capital and its small letter: surrogate pairs that
    // differ only in their low half, equal ignoring case.
    const QString capitalLongI = QString::fromUcs4(U"\U00010400");
    const QString smallLongI = QString::fromUcs4(U"\U00010428");
    QTest::newRow("fold-beyond-the-basic-plane")
        << QStringList { capitalLongI, smallLongI }
        << QStringList { capitalLongI + ".pdf", smallLongI + "(1).pdf" };
    // Long names lose more of their end as the number grows; a name that is another's cut form.
    const QString a300(300, 'a');
    QStringList longNames(11, a300);
    // The number takes its room from the name. "(1).pdf" to "(9).pdf" are 7 bytes and leave 248
    // letters of the 255, while "(10).pdf" is 8 bytes and leaves 247.
    QStringList longFiles { QString(251, 'a') + ".pdf" };
    for (int n = 1; n < 10; ++n)
        longFiles << QString(248, 'a') + QString("(%1).pdf").arg(n);
    longFiles << QString(247, 'a') + "(10).pdf";
    // The first of these names is 251 bytes long and fits uncut, but equals the second file's
    // name. Its numbered forms are cut back to the same letters as the others', so 1 to 10 are all
    // taken and it gets 11; the plain long name after it gets 12.
    longNames << QString(248, 'a') + "(1)" << a300;
    longFiles << QString(247, 'a') + "(11).pdf" << QString(247, 'a') + "(12).pdf";
    QTest::newRow("long-names") << longNames << longFiles;
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QStringList emojiFiles { emoji.repeated(62) + ".pdf" };
    for (int n = 1; n < 10; ++n)
        emojiFiles << emoji.repeated(62) + QString("(%1).pdf").arg(n);
    // Up to "(9)" the 62 emoji fit exactly: 248 + 7 = 255 bytes. With "(10)" 247 bytes are left,
    // and as a pair is not split, a whole emoji goes.
    emojiFiles << emoji.repeated(61) + "(10).pdf";
    QTest::newRow("long-pairs") << QStringList(11, emoji.repeated(100)) << emojiFiles;
}

// Names handed out one after another in one folder, as the chats of one export get them.
void TestExportMessagesThread::chatFileNamesInTurn()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, files);
    KikFixture fx;
    UsedFileNames used;
    QStringList out;
    for (int i = 0; i < names.size(); ++i) {
        // The index in the address keeps users apart even where their names are equal.
        _KikUser *user
            = names.at(i).isNull() ? nullptr : fx.addUser(QString("u%1@x").arg(i), names.at(i));
        // One record of used names serves all the chats; with a new one per call nothing would
        // ever be numbered.
        out << ExportMessagesThread::chatFileName(fx.addChat(user), ".pdf", used);
    }
    QCOMPARE(out, files);
}

void TestExportMessagesThread::chatlessSkippedAndEmptyList()
{
    KikFixture fx;
    _KikMessage *kept = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "kept");
    _KikMessage *chatless = fx.addMessage(nullptr, "2", "dropped");
    RecordingReporter reporter;
    // The message without a chat comes first, so the test also shows that skipping it does not end
    // the job. The success text counts just the message that was written.
    runJob({ chatless, kept }, m_out + ".csv", ExportCsv, reporter);
    QCOMPARE(reporter.texts(RecordingReporter::Succeed),
        QStringList { "Successfully exported 1 Messages." });
    QFile csv(m_out + ".csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // One line break ends the kept message's row and one a line besides it; a row for the dropped
    // message would make three.
    QCOMPARE(csv.readAll().count('\n'), 2);

    RecordingReporter empty;
    runJob({}, m_out + "-empty.txt", ExportTxt, empty);
    QCOMPARE(empty.texts(RecordingReporter::Succeed),
        QStringList { "Successfully exported 0 Messages." });
    // An empty list counts as success, yet no file is created for it.
    QVERIFY(!QFileInfo::exists(m_out + "-empty.txt"));
    RecordingReporter emptyHtml;
    runJob({}, m_out + "-html", ExportHtml, emptyHtml);
    QCOMPARE(emptyHtml.count(RecordingReporter::Succeed), 1);
    QCOMPARE(QDir(m_out + "-html").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

void TestExportMessagesThread::unwritableFolderLeavesNothing()
{
    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "Ann")), "1", "hello");
    // An ordinary file stands where the output's parent folder would have to be, so nothing can be
    // created below it, whatever rights the user running the tests has.
    const QString blocker = m_out + "-blocker";
    QFile b(blocker);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.close();
    for (unsigned format : { ExportTxt, ExportPdf, ExportHtml }) {
        RecordingReporter reporter;
        const QString path = blocker + (format == ExportTxt ? "/out.txt" : "/out");
        runJob({ m }, path, format, reporter);
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
        QCOMPARE(reporter.count(RecordingReporter::Error), 1);
        // The blocking file must be neither replaced by a folder nor written to.
        QVERIFY(QFileInfo(blocker).isFile());
        QCOMPARE(QFileInfo(blocker).size(), 0);
    }
    // A PDF file that cannot be created is an error, not an empty success.
    const QString taken = m_out + "-taken.pdf";
    QVERIFY(QDir().mkpath(taken));
    {
        // The inner scope destroys the exporter before the folder is looked at again, so the check
        // after it covers the exporter's cleanup too.
        ExportMessagesPdf pdf(taken);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pdf.beginThrow());
    }
    QVERIFY(QFileInfo(taken).isDir());

    RecordingReporter unknown;
    // A number that is no known format must end in an error text rather than in silence.
    runJob({ m }, m_out, 7, unknown);
    QCOMPARE(unknown.texts(RecordingReporter::Error), QStringList { "not support export format." });
}

void TestExportMessagesThread::cancelKeepsOlderOutput_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::newRow("text") << unsigned(ExportTxt);
    QTest::newRow("csv") << unsigned(ExportCsv);
    QTest::newRow("pdf") << unsigned(ExportPdf);
    QTest::newRow("html") << unsigned(ExportHtml);
}

void TestExportMessagesThread::cancelKeepsOlderOutput()
{
    QFETCH(unsigned, format);
    KikFixture fx;
    KikMessageList messages;
    for (const QString name : { "Ann", "Bob" }) {
        _KikChat *chat = fx.addChat(fx.addUser(name + "@x", name));
        for (int i = 0; i < 30; ++i)
            messages << fx.addMessage(chat, name + QString::number(i), "text");
    }
    const bool folder = format == ExportPdf || format == ExportHtml;
    // An earlier export's file of the same name, and for folders the earlier folder itself.
    const QString path = folder ? m_out : m_out + ".out";
    // For folder formats the older file bears the name the first chat's file will get, so a
    // finished new file would replace it. For text and CSV it is the output path itself.
    const QString older = folder ? path + (format == ExportPdf ? "/Ann.pdf" : "/Ann.html") : path;
    QDir().mkpath(QFileInfo(older).absolutePath());
    QFile f(older);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("older export\n");
    f.close();
    // Taken after the older file is written and over its whole folder, so it would also reveal
    // temporary files left beside it.
    const QStringList before = contentsOf(QFileInfo(older).absolutePath());

    RecordingReporter reporter;
    reporter.cancelAtProgress(40); // within the second chat
    runJob(messages, path, format, reporter);
    // A cancel is neither a success nor a failure, so no report of either kind may come.
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    QCOMPARE(reporter.count(RecordingReporter::Error), 0);
    QCOMPARE(contentsOf(QFileInfo(older).absolutePath()), before);

    // Without the older folder, a cancelled folder export leaves no folder.
    if (folder) {
        RecordingReporter again;
        again.cancelAtProgress(40);
        runJob(messages, path + "-new", format, again);
        QVERIFY(!QFileInfo::exists(path + "-new"));
    }
}

void TestExportMessagesThread::failedRenameKeepsOlderOutput_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("vanishAt"); // the progress report that removes the new files
    QTest::addColumn<QString>("failing");
    // No vanishing is asked for here. Alice's file moves into place, then Bob's fails because a
    // folder already has its name.
    QTest::newRow("pdf") << unsigned(ExportPdf) << ".pdf" << QString() << "Bob";
    QTest::newRow("html") << unsigned(ExportHtml) << ".html" << QString() << "Bob";
    // The earlier export's file is already renamed aside when the new one cannot be moved in.
    QTest::newRow("new-file-gone") << unsigned(ExportHtml) << ".html" << "Messages: 1/2"
                                   << "Alice";
}

// An earlier export in the folder, and a folder where the second chat's file goes: the first
// chat's file is renamed into place before the second fails. The earlier export comes back whole.
void TestExportMessagesThread::failedRenameKeepsOlderOutput()
{
    QFETCH(unsigned, format);
    QFETCH(QString, suffix);
    QFETCH(QString, vanishAt);
    QFETCH(QString, failing);
    KikFixture fx;
    KikMessageList messages;
    for (const QString name : { "Alice", "Bob" })
        messages << fx.addMessage(fx.addChat(fx.addUser(name + "@x", name)), name, "text");
    QVERIFY(writeTestFile(m_out + "/Alice" + suffix, "older export of Alice\n"));
    // A file inside that folder lets the later comparison show that the folder's content was left
    // alone as well.
    QVERIFY(writeTestFile(m_out + "/Bob" + suffix + "/kept", "someone's folder\n"));
    // The asset folders of an earlier HTML export, with a picture of the same name.
    QVERIFY(writeTestFile(m_out + "/files/style.css", "older style\n"));
    const QStringList before = contentsOf(m_out);

    VanishingReporter reporter(m_out, vanishAt);
    runJob(messages, m_out, format, reporter);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    // The error names the file that could not be put in place, which tells the rows where Bob
    // fails from the one where Alice does.
    QCOMPARE(reporter.texts(RecordingReporter::Error),
        QStringList { "can not create " + m_out + "/" + failing + suffix });
    QCOMPARE(readTestFile(m_out + "/Alice" + suffix), QByteArray("older export of Alice\n"));
    // Covers the rest of the folder: no new page, asset or set-aside file may remain, and the old
    // style sheet must have its former content.
    QCOMPARE(contentsOf(m_out), before);
}

void TestExportMessagesThread::pictureSentAgainCopiedOnce_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("chats");
    QTest::newRow("two-messages") << 2 << 1;
    QTest::newRow("twenty-messages-two-chats") << 20 << 2;
}

// Messages naming one picture, in one chat or several: the HTML export's "files" gets one copy
// of it beside the installation's bubble pictures, and every message links to that copy.
void TestExportMessagesThread::pictureSentAgainCopiedOnce()
{
    QFETCH(int, messages);
    QFETCH(int, chats);
    const QString picture = m_out + "-sent/picture.jpg";
    QVERIFY(QDir().mkpath(m_out + "-sent"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(picture, "JPEG"));
    KikFixture fx;
    QList<_KikChat *> chatList;
    for (int c = 0; c < chats; ++c)
        chatList << fx.addChat(fx.addUser(QString("u%1@x").arg(c), QString("User %1").arg(c)));
    KikMessageList list;
    for (int i = 0; i < messages; ++i) {
        // Messages go to the chats in turn, so 20 messages over two chats give each chat ten. The
        // pages then share the picture across chats, not just within one.
        _KikMessage *m = fx.addMessage(chatList.at(i % chats), QString::number(i), QString());
        m->app_id = "com.kik.ext.gallery";
        m->contentPath = picture;
        list << m;
    }
    RecordingReporter reporter;
    runJob(list, m_out, ExportHtml, reporter);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);

    const QDir assets(QDir(bubbleInstallDir()).filePath("kikbb"));
    qint64 assetBytes = 0;
    // The export puts these bubble files into "files" as well. Their sizes and names are gathered
    // so that they can be told from the copies of attachments.
    for (const QFileInfo &file : assets.entryInfoList(QDir::Files))
        assetBytes += file.size();
    QStringList copies;
    qint64 bytes = 0;
    for (const QFileInfo &file : QDir(m_out + "/files").entryInfoList(QDir::Files | QDir::Hidden)) {
        bytes += file.size();
        if (!assets.exists(file.fileName()))
            copies << file.fileName();
    }
    QCOMPARE(copies, QStringList { "picture.jpg" });
    // The sum of bytes backs up the list of names: it also fails if the copy is cut short or an
    // asset was overwritten by something of another size.
    QCOMPARE(bytes, assetBytes + QFileInfo(picture).size());
    int links = 0;
    const QStringList pages = QDir(m_out).entryList({ "*.html" }, QDir::Files);
    QCOMPARE(pages.size(), chats);
    for (const QString &page : pages) {
        const QString html = QString::fromUtf8(readTestFile(m_out + "/" + page));
        // Equal counts mean that each link into "files" on this page leads to the one copy; a link
        // to a numbered second copy would raise only the first count.
        QCOMPARE(html.count("<a href=\"files/"), html.count("<a href=\"files/picture.jpg\""));
        links += int(html.count("<a href=\"files/picture.jpg\""));
    }
    // Summed over the pages of all chats, there is one link for each message sent, so sharing the
    // copy costs no message its link.
    QCOMPARE(links, messages);
}

// Supplies main() with an application object, which painting the pages relies on. The moc file is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestExportMessagesThread)
#include "tst_exportmessagesthread.moc"
