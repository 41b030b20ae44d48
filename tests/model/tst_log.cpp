/*
 * Points initLog at a temporary folder, logs through the ordinary Qt calls and reads the day's
 * file back to check what arrived. Since initLog takes over the process-wide message handler, init
 * remembers the framework's handler before a case and cleanup puts it back afterwards. logFile
 * works out the expected file name and lines turns that file into a list, so most checks compare
 * whole log lines. Pruning is checked by filling the folder before initLog runs.
 */
#include "common.h"
#include "log.h"
#include "testenv.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pruning_data();
    void pruning();
    void linesAppendToTheFileOfTheDay();
    void typeTags();
    void folderCreatedOnFirstMessage();
    void unwritableFolderLosesMessagesQuietly();
    void threadsDoNotInterleave();
    void startUpLayoutInDataHome();

private:
    QString logFile(const QString &folder) const;
    QStringList lines(const QString &folder) const;

    QtMessageHandler m_testHandler = nullptr;
};

// Qt has no getter for the current handler, so it is read by installing the default one and
// keeping the returned pointer; the second call puts it straight back.
void TestLog::init()
{
    // Keep the test framework's own handler, to give it back after each case.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void TestLog::cleanup()
{
    qInstallMessageHandler(m_testHandler);
}

QString TestLog::logFile(const QString &folder) const
{
    return QDir(folder).absoluteFilePath(
        QStringLiteral("log-%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

// A file ending in a newline splits into one empty string too many: "a\nb\n" gives "a", "b" and
// "". Only that one is dropped, so an unwanted blank line still shows up in the counts. Empty text
// gives an empty list.
QStringList TestLog::lines(const QString &folder) const
{
    const QString text = QString::fromUtf8(readTestFile(logFile(folder)));
    QStringList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

void TestLog::pruning_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("kept");

    // Zero padding makes name order equal date order, from log-20150101.txt to log-20150112.txt.
    // mid(2) therefore skips days 01 and 02 and holds the ten newest.
    QStringList twelve;
    for (int day = 1; day <= 12; ++day)
        twelve << QStringLiteral("log-201501%1.txt").arg(day, 2, 10, QLatin1Char('0'));
    QTest::newRow("twelve-keeps-ten-newest") << twelve << twelve.mid(2);
    QTest::newRow("ten-untouched") << twelve.mid(2) << twelve.mid(2);
    QTest::newRow("fewer-untouched") << twelve.mid(0, 3) << twelve.mid(0, 3);
    // Eleven files with a limit of ten: "a.txt" sorts before "log-", so it is the one expected to
    // go although it is no log file.
    QTest::newRow("stray-file-is-oldest")
        << (QStringList { "a.txt" } + twelve.mid(2)) << twelve.mid(2);
    // Eleven log files remain after mid(1), so only day 02 goes. If the hidden file or the folder
    // counted, more logs would be lost. The slash in "sub/" tells pruning() to make a folder;
    // directory listings return the name without it.
    QTest::newRow("hidden-and-folders-do-not-count")
        << (QStringList { ".hidden", "sub/" } + twelve.mid(1))
        << (QStringList { ".hidden", "sub" } + twelve.mid(2));
}

void TestLog::pruning()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, kept);

    QTemporaryDir dir;
    for (const QString &name : present) {
        if (name.endsWith('/'))
            QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
        else
            QVERIFY(writeTestFile(dir.filePath(name), "old\n"));
    }
    // Nothing is logged in this case, so the result also shows that initLog itself prunes, and no
    // file of today disturbs the comparison.
    initLog(dir.path(), 10);
    QStringList left
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    kept.sort();
    QCOMPARE(left, kept);
}

void TestLog::linesAppendToTheFileOfTheDay()
{
    QTemporaryDir dir;
    initLog(dir.path(), 10);
    qDebug("first %s", "line");
    qDebug() << "second";
    // The %1 and %2 must come out untouched, which would fail if the message were used as a
    // pattern for a later arg() call.
    qDebug("%s", QString::fromUtf8("non-ASCII \xc3\xa9\xe2\x82\xac %1 %2").toUtf8().constData());

    const QStringList got = lines(dir.path());
    QCOMPARE(got.size(), 3);
    const QRegularExpression shape("^\\(D \\d\\d:\\d\\d:\\d\\d\\) (.*)$");
    QStringList texts;
    for (const QString &line : got) {
        const auto match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        texts << match.captured(1);
    }
    QCOMPARE(texts,
        (QStringList {
            "first line", "second", QString::fromUtf8("non-ASCII \xc3\xa9\xe2\x82\xac %1 %2") }));
    // Checked on the raw bytes, because lines() would leave a carriage return at the end of each
    // text.
    QVERIFY(!readTestFile(logFile(dir.path())).contains('\r'));
}

void TestLog::typeTags()
{
    QTemporaryDir dir;
    initLog(dir.path(), 10);
    qDebug("d");
    qInfo("i");
    qWarning("w");
    qCritical("c");

    const QStringList got = lines(dir.path());
    QCOMPARE(got.size(), 4);
    const QStringList tags { "(D ", "(", "(W ", "(C " };
    const QStringList texts { ") d", ") i", ") w", ") c" };
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(got.at(i).startsWith(tags.at(i)) && got.at(i).endsWith(texts.at(i)),
            qPrintable(got.at(i)));
        QCOMPARE(got.at(i).size(), tags.at(i).size() + 8 + texts.at(i).size());
    }
}

void TestLog::folderCreatedOnFirstMessage()
{
    QTemporaryDir base;
    const QString folder = base.filePath("data/qlogs");
    initLog(folder, 10);
    QVERIFY(!QFileInfo::exists(folder)); // only the first message creates it
    qDebug("hello");
    QCOMPARE(lines(folder).size(), 1);

    // A second start in the same folder appends to the same day's file.
    initLog(folder, 10);
    qDebug("again");
    QCOMPARE(lines(folder).size(), 2);
}

void TestLog::unwritableFolderLosesMessagesQuietly()
{
    QTemporaryDir base;
    // A plain file in the place of a parent folder makes creation fail whatever rights the user
    // running the test has.
    QVERIFY(writeTestFile(base.filePath("blocker"), "a file where the folder should be"));
    const QString folder = base.filePath("blocker/qlogs");
    initLog(folder, 10);
    qDebug("lost");
    qWarning("lost too");
    QVERIFY(!QFileInfo::exists(folder));

    // Once the way is clear the next message gets through.
    QVERIFY(QFile::remove(base.filePath("blocker")));
    // No new initLog here: the handler has to try the folder again for a later message. The count
    // of one also shows that the lost messages were not held back and written now.
    qDebug("kept");
    const QStringList got = lines(folder);
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first().endsWith(") kept"));
}

void TestLog::threadsDoNotInterleave()
{
    QTemporaryDir dir;
    initLog(dir.path(), 10);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const QString filler(300, QLatin1Char('x'));
    std::atomic<int> started { 0 };

    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([t, &filler, &started] {
            ++started;
            // Each thread spins until all eight have started, so that their writes really overlap
            // instead of running one after the other.
            while (started.load() < kThreads) { }
            for (int i = 0; i < kLines; ++i)
                qDebug("t%d-%d %s", t, i, qPrintable(filler));
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(20000));
        delete thread;
    }

    const QStringList got = lines(dir.path());
    QCOMPARE(got.size(), kThreads * kLines);
    // One digit is enough for the thread number because kThreads is below ten. The anchors and the
    // full filler make a line fail if another thread's text has cut into it.
    const QRegularExpression shape(
        QStringLiteral("^\\(D \\d\\d:\\d\\d:\\d\\d\\) t(\\d)-(\\d+) %1$").arg(filler));
    QList<int> next(kThreads, 0);
    for (const QString &line : got) {
        const auto match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line.left(80)));
        const int t = match.captured(1).toInt();
        // Each thread's lines stay in its own order.
        QCOMPARE(match.captured(2).toInt(), next[t]++);
    }
}

void TestLog::startUpLayoutInDataHome()
{
    // What start-up does: the log in "qlogs" of the data folder, keeping the 10 newest files.
    TestDataHome home;
    // The reset comes after the new home is set up, so that dataDir() is worked out for this home
    // and not taken from an earlier result.
    resetDataDirCache();
    const QString qlogs
        = QDir(home.path()).absoluteFilePath("QuillMarten/7D1F0C93B54E2A86F0B7C31D9E42A5F8/qlogs");
    for (int day = 1; day <= 12; ++day)
        QVERIFY(writeTestFile(
            QStringLiteral("%1/log-201501%2.txt").arg(qlogs).arg(day, 2, 10, QLatin1Char('0')),
            "old\n"));

    initLog(dataDir().absoluteFilePath("qlogs"), 10);
    QVERIFY(!QFileInfo::exists(qlogs + "/log-20150101.txt"));
    QVERIFY(!QFileInfo::exists(qlogs + "/log-20150102.txt"));
    QVERIFY(QFileInfo::exists(qlogs + "/log-20150103.txt"));
    qDebug("started");
    // Ten old files survive the pruning in initLog, and the first message then adds today's file,
    // which makes 11.
    QCOMPARE(QDir(qlogs).entryList(QDir::Files).size(), 11);
    QVERIFY(lines(qlogs).last().endsWith(") started"));
    resetDataDirCache();
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
