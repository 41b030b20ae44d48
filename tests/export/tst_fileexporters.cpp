/*
 * Writes fixture messages through the CSV and the text exporter into a temporary folder and checks
 * the resulting files from outside. Both exporters take the same calls: beginThrow(), writeItem()
 * per message, finish(). The CSV is parsed by python3, so its quoting is judged by an independent
 * reader, and python3 must be on the path. The text file is compared by fixed character positions.
 * An output that fails to open must surface as a std::runtime_error from beginThrow().
 */
#include "exportmessagescsv.h"
#include "exportmessagestxt.h"
#include "kikfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

// The rows of a CSV file as python3's csv module reads them.
QList<QStringList> readCsvWithPython(const QString &file)
{
    QProcess python;
    // The file name goes in as an argument of its own, so no shell quoting is involved; after -c
    // it arrives as sys.argv[1]. newline='' stops Python from translating line ends, which would
    // turn the lone CR and the CRLF in the bodies into plain LF.
    python.start("python3",
        { "-c",
            "import csv, json, sys\n"
            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
            "    print(json.dumps(list(csv.reader(f))))\n",
            file });
    // A missing python3, a run over 20 seconds or a script error gives an empty list, which the
    // caller's row count then reports as a failure.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {};
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

} // namespace

// The text and CSV exporters: the CSV read back by another reader field for field, the text
// columns, and an output that cannot be opened.
class TestFileExporters : public QObject
{
    Q_OBJECT

private slots:
    void csvReadsBackFieldForField();
    void textColumns();
    void unopenableOutputThrows_data();
    void unopenableOutputThrows();

private:
    QTemporaryDir m_dir;
};

void TestFileExporters::csvReadsBackFieldForField()
{
    KikFixture fx;
    _KikUser *ann = fx.addUser("ann@x", "Ann");
    _KikUser *doe = fx.addUser("doe@x", "Doe, John");
    _KikChat *single = fx.addChat(ann);
    _KikChat *comma = fx.addChat(doe);
    _KikChat *group = fx.addChat(fx.addGroup("g@groups", "Team", { ann, doe }));
    _KikChat *noUser = fx.addChat(nullptr);
    struct Row
    {
        _KikMessage *message;
        QString user;
    };
    // The bodies cover a comma, a quote and three kinds of line break. For the group message the
    // expected user is the sender, not the group, and a chat without a user gives an empty field.
    const QList<Row> rows = {
        { fx.addMessage(single, "1", "a,b", true), "Ann" },
        { fx.addMessage(single, "2", "line\nfeed"), "Ann" },
        { fx.addMessage(single, "3", "say \"hi\""), "Ann" },
        { fx.addMessage(single, "4", "lone\rcr"), "Ann" },
        { fx.addMessage(single, "5", "cr\r\nlf"), "Ann" },
        { fx.addMessage(comma, "6", "plain"), "Doe, John" },
        { fx.addMessage(noUser, "7", "nobody"), "" },
        { fx.addMessage(group, "8", "from doe", false, doe), "Doe, John" },
    };

    const QString file = m_dir.filePath("out.csv");
    {
        ExportMessagesCsv csv(file);
        csv.beginThrow();
        for (const Row &row : rows)
            csv.writeItem(row.message);
        csv.finish();
    }
    const QList<QStringList> read = readCsvWithPython(file);
    // One header row plus eight messages makes 9. An unquoted line break would split a record and
    // raise the count.
    QCOMPARE(read.size(), rows.size() + 1);
    QCOMPARE(read.at(0), QStringList({ "date", "send", "user", "content" }));
    for (int i = 0; i < rows.size(); ++i) {
        const _KikMessage *m = rows.at(i).message;
        const QStringList expected = { m->ts.toString("yyyy-MM-dd hh:mm:ss"),
            m->was_me ? "1" : "0", rows.at(i).user, m->body };
        QCOMPARE(read.at(i + 1), expected);
    }
}

void TestFileExporters::textColumns()
{
    KikFixture fx;
    _KikUser *ann = fx.addUser("ann@x", "Ann");
    // Five characters wider than the 40 of the name column.
    const QString longName(45, 'L');
    // LF and CRLF each have to become a single space, or the message would take more than one line
    // of the file.
    _KikMessage *sent = fx.addMessage(fx.addChat(ann), "1", "two\nlines\r\nand crlf", true);
    _KikMessage *received = fx.addMessage(fx.addChat(fx.addUser("l@x", longName)), "2", "hi");
    _KikMessage *noUser = fx.addMessage(fx.addChat(nullptr), "3", "nobody");

    const QString file = m_dir.filePath("out.txt");
    {
        ExportMessagesTxt txt(file);
        txt.beginThrow();
        for (_KikMessage *m : { sent, received, noUser })
            txt.writeItem(m);
        txt.finish();
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    QCOMPARE(lines.size(), 5); // four lines and the empty rest after the last line feed
    QCOMPARE(lines.at(0), QString("Date").leftJustified(30) + QString("Flag").leftJustified(6)
            + QString("Name").leftJustified(40) + "Message");
    // The name starts at 30 + 6 = 36 and the message at 36 + 40 = 76.
    QCOMPARE(lines.at(1).mid(30, 6), QString("To    "));
    QCOMPARE(lines.at(1).mid(36, 40), QString("Ann").leftJustified(40));
    QCOMPARE(lines.at(1).mid(76), QString("two lines and crlf"));
    QCOMPARE(lines.at(2).mid(30, 6), QString("From  "));
    // A name wider than its column pushes the message along.
    QCOMPARE(lines.at(2).mid(36), longName + "hi");
    QCOMPARE(lines.at(3).mid(36), QString(40, ' ') + "nobody");
    QCOMPARE(lines.at(4), QString());
}

void TestFileExporters::unopenableOutputThrows_data()
{
    QTest::addColumn<bool>("csv");
    QTest::newRow("text") << false;
    QTest::newRow("csv") << true;
}

void TestFileExporters::unopenableOutputThrows()
{
    QFETCH(bool, csv);
    // A regular file where the output's folder should be: nothing can be created below it.
    const QString blocker = m_dir.filePath("blocker");
    QFile b(blocker);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.close();
    const QString file = blocker + "/out";
    // The base pointer lets one test body serve both exporters. Construction sits outside the
    // exception check, so the throw has to come from beginThrow().
    std::unique_ptr<TextFileExport> exporter;
    if (csv)
        exporter = std::make_unique<ExportMessagesCsv>(file);
    else
        exporter = std::make_unique<ExportMessagesTxt>(file);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, exporter->beginThrow());
    QVERIFY(!QFileInfo::exists(file));
}

QTEST_MAIN(TestFileExporters)
#include "tst_fileexporters.moc"
