/*
 * Checks the shared helpers for the data folder, file names and paths, hashing, HTML escaping,
 * folder removal and opening links. The data folder tests put the data home in a temporary place,
 * optionally write a redirect file there and then compare what dataDir() returns and creates. That
 * location is remembered between calls, so cleanup() clears it after each test. The file system
 * tests build real trees in temporary folders, while the text and path helpers are driven by data
 * tables.
 */
#include "common.h"
#include "recordingurlopener.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names both the product folder and its redirect file, <id>.redirect in the maker folder. It has
// to match the id used by the tested code, or the path comparisons below fail.
const char kProductId[] = "7D1F0C93B54E2A86F0B7C31D9E42A5F8";

} // namespace

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void dataFolderInsideDataHome();
    void redirect_data();
    void redirect();
    void writeRedirectDoesNotCreateMakerFolder();
    void dataFolderRecreatedWhenRemoved();

    void uniqueFilePath_data();
    void uniqueFilePath();
    void validFileName_data();
    void validFileName();
    void md5();
    void htmlEscape_data();
    void htmlEscape();
    void htmlAttributeEscape();

    void removeDirTakesHiddenEntriesAndKeepsLinkTargets();
    void removeDirOnLinkRemovesOnlyTheLink();
    void removeDirOnMissingFolder();

    void isPlainName_data();
    void isPlainName();
    void isPathInside_data();
    void isPathInside();

    void shellOpenGoesThroughTheOpener();
    void privateTempDirIsPrivate();
};

void TestCommon::cleanup()
{
    // Each test has its own data home. A location remembered from the previous test would point
    // into a folder that is already deleted.
    resetDataDirCache();
}

void TestCommon::dataFolderInsideDataHome()
{
    TestDataHome home;
    QVERIFY(home.isValid());
    const QString maker = QDir(home.path()).absoluteFilePath("QuillMarten");
    QCOMPARE(makerDataRoot(), maker);
    QVERIFY(!QFileInfo::exists(maker)); // makerDataRoot creates nothing

    const QString expected = QDir(maker).absoluteFilePath(kProductId);
    QCOMPARE(dataDir().absolutePath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(localDatabasesDir().absolutePath(), expected + "/local_databases");
    QVERIFY(QFileInfo(expected + "/local_databases").isDir());
    // The cache folder is only named by its function, whereas the data and database folders are
    // created on request.
    QCOMPARE(dataCacheDir().absolutePath(), expected + "/cache");
    QVERIFY(!QFileInfo::exists(expected + "/cache"));
}

void TestCommon::redirect_data()
{
    // content of the redirect file; whether it names the folder "target"; "" = use the maker folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("redirected");
    QTest::newRow("existing-folder") << QByteArray("@") << true;
    // The explicit length keeps the NUL in the array: one byte for @, one for the NUL and seven
    // for the rest make 9. Without it the content would end at @ and the row would repeat the
    // first one.
    QTest::newRow("nul-ends-the-path") << QByteArray("@\0garbage", 9) << true;
    // The line break is not trimmed. It counts as part of the path, which then names no existing
    // folder.
    QTest::newRow("trailing-line-break") << QByteArray("@\n") << false;
    QTest::newRow("missing-folder") << QByteArray("@/nothing-here") << false;
    QTest::newRow("names-a-file") << QByteArray("@/plain.txt") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void TestCommon::redirect()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, redirected);

    TestDataHome home;
    QTemporaryDir target;
    QVERIFY(home.isValid() && target.isValid());
    QVERIFY(writeTestFile(target.path() + "/plain.txt", "x"));
    // The row cannot know the temporary path, so @ stands for it. "@/plain.txt" thus becomes a
    // path that exists but is a file, which is no valid target.
    content.replace('@', target.path().toUtf8());
    const QString redirectFile = makerDataRoot() + "/" + kProductId + ".redirect";
    QVERIFY(writeTestFile(redirectFile, content));

    // A redirect that is not accepted reads as an empty string, and dataDir() falls back to the
    // maker folder. In both cases the product folder is added below the chosen root and created.
    QCOMPARE(readDataDirRedirect(), redirected ? target.path() : QString());
    const QString expected = redirected ? QDir(target.path()).absoluteFilePath(kProductId)
                                        : QDir(makerDataRoot()).absoluteFilePath(kProductId);
    QCOMPARE(dataDir().absolutePath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
}

void TestCommon::writeRedirectDoesNotCreateMakerFolder()
{
    TestDataHome home;
    QTemporaryDir target;
    // The maker folder does not exist yet, and writing a redirect must not bring it into being.
    writeDataDirRedirect(target.path());
    QVERIFY(!QFileInfo::exists(makerDataRoot()));

    QVERIFY(QDir().mkpath(makerDataRoot()));
    // The longer path goes first so that a second write that failed to truncate the file would
    // leave its tail behind and break the comparison.
    writeDataDirRedirect(target.path() + "/longer-name-first");
    writeDataDirRedirect(target.path());
    QCOMPARE(
        readTestFile(makerDataRoot() + "/" + kProductId + ".redirect"), target.path().toUtf8());
    QCOMPARE(readDataDirRedirect(), target.path());
}

void TestCommon::dataFolderRecreatedWhenRemoved()
{
    TestDataHome home;
    const QString path = dataDir().absolutePath();
    QVERIFY(QDir(path).removeRecursively());
    // The path was already worked out once, yet the second call must notice that the folder is
    // gone and make it again.
    QCOMPARE(dataDir().absolutePath(), path);
    QVERIFY(QFileInfo(path).isDir());
}

void TestCommon::uniqueFilePath_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<qint64>("from"); // the number the search begins at
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("number"); // the result's
    QTest::newRow("free") << QStringList { "y.txt" } << "x.txt" << qint64(0) << "x.txt"
                          << qint64(0);
    // Number 0 means the name as asked. Here 0 and 1 are taken, so the search stops at 2.
    QTest::newRow("taken-twice") << QStringList { "x.txt", "x(1).txt" } << "x.txt" << qint64(0)
                                 << "x(2).txt" << qint64(2);
    QTest::newRow("no-suffix") << QStringList { "x" } << "x" << qint64(0) << "x(1)" << qint64(1);
    // The stem ends at the first dot and the suffix starts at the last one, so the part between is
    // dropped: a.tar.gz becomes a(1).gz.
    QTest::newRow("two-dots") << QStringList { "a.tar.gz" } << "a.tar.gz" << qint64(0) << "a(1).gz"
                              << qint64(1);
    QTest::newRow("folder-counts") << QStringList { "d/" } << "d" << qint64(0) << "d(1)"
                                   << qint64(1);
    // A caller that knows the lower numbers are taken: they are not looked at again.
    QTest::newRow("from-number") << QStringList { "x.txt", "x(2).txt" } << "x.txt" << qint64(2)
                                 << "x(3).txt" << qint64(3);
    // The starting number is itself tried: x(1).txt is free, so 1 comes back unchanged.
    QTest::newRow("from-number-free") << QStringList { "x.txt" } << "x.txt" << qint64(1)
                                      << "x(1).txt" << qint64(1);
}

void TestCommon::uniqueFilePath()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, asked);
    QFETCH(qint64, from);
    QFETCH(QString, expected);
    QFETCH(qint64, number);
    QTemporaryDir dir;
    for (const QString &name : existing) {
        // A trailing slash marks an entry to be created as a folder; the slash is cut off before
        // mkdir.
        if (name.endsWith('/'))
            QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
        else
            QVERIFY(writeTestFile(dir.filePath(name), "x"));
    }
    // The one-argument form has no starting number, so it can only be compared with rows that
    // begin at 0.
    if (from == 0)
        QCOMPARE(::uniqueFilePath(dir.filePath(asked)), dir.filePath(expected));
    // n is both input and output: the first number to try, then the number of the path returned.
    // With x(2).txt taken and a start of 2, it comes back as 3.
    qint64 n = from;
    QCOMPARE(::uniqueFilePath(dir.filePath(asked), n), dir.filePath(expected));
    QCOMPARE(n, number);
}

void TestCommon::validFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reserved") << "aux"
                              << "$$aux$$";
    QTest::newRow("reserved-with-suffix") << "con.txt"
                                          << "$$con$$.txt";
    // The reserved name is found in the part before the first dot, whatever its case, and keeps
    // its own spelling. As in uniqueFilePath, only the last suffix survives.
    QTest::newRow("reserved-any-case") << "Com9.tar.gz"
                                       << "$$Com9$$.gz";
    // The dollar sign belongs to the reserved name, so the wrapped result ends in three: one of
    // its own and two added.
    QTest::newRow("clock") << "clock$"
                           << "$$clock$$$";
    QTest::newRow("lpt2-is-allowed") << "LPT2.txt"
                                     << "LPT2.txt";
    // Forbidden characters are removed, not replaced, and blanks are trimmed at the ends only.
    QTest::newRow("forbidden-and-blanks") << " a:b?.txt "
                                          << "ab.txt";
    QTest::newRow("every-forbidden") << "a\\b/c:d*e?f\"g<h>i|j\nk\rl\tm"
                                     << "abcdefghijklm";
    QTest::newRow("dots-and-inner-blanks-stay") << "my chat. v2.txt"
                                                << "my chat. v2.txt";
    // The result can be empty, so a caller has to be ready to supply a name of its own.
    QTest::newRow("nothing-left") << "???"
                                  << "";
}

void TestCommon::validFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(::validFileName(name), expected);
}

void TestCommon::md5()
{
    // RFC 1321 test vector.
    QCOMPARE(md5Hex("abc"), QString("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(md5HexOfBytes("abc", false), QString("900150983cd24fb0d6963f7d28e17f72"));
    // With true the 32 hex digits are grouped 8-4-4-4-12 by four dashes, giving 36 characters.
    // Empty input still yields a digest of that full length.
    QCOMPARE(md5HexOfBytes("abc", true), QString("90015098-3cd2-4fb0-d696-3f7d28e17f72"));
    // Text is hashed as UTF-8.
    QCOMPARE(md5Hex(QString::fromUtf8("\xc3\xa9")), md5HexOfBytes("\xc3\xa9"));
    QCOMPARE(md5HexOfBytes(QByteArray(), true).size(), 36);
}

void TestCommon::htmlEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all") << "a<b & c\n"
                         << "a&lt;b &amp; c<br/>";
    // Existing entities are not recognised: every ampersand is escaped. It must not be done after
    // the angle brackets, or the & of a freshly made &lt; would be escaped a second time.
    QTest::newRow("entity-not-doubled") << "&lt;"
                                        << "&amp;lt;";
    // Quotes pass through, so this result does not fit inside an attribute value;
    // htmlAttributeEscape also turns both kinds of quote into entities.
    QTest::newRow("quotes-and-cr-stay") << "\"x\"\r'"
                                        << "\"x\"\r'";
}

void TestCommon::htmlEscape()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::htmlEscape(text), expected);
}

void TestCommon::htmlAttributeEscape()
{
    QCOMPARE(::htmlAttributeEscape("x\" onerror='a()' <b>&amp;"),
        QString("x&quot; onerror=&#39;a()&#39; &lt;b&gt;&amp;amp;"));
    QCOMPARE(::htmlAttributeEscape("file:///a b/c.png"), QString("file:///a b/c.png"));
}

void TestCommon::removeDirTakesHiddenEntriesAndKeepsLinkTargets()
{
    QTemporaryDir base;
    const QString tree = base.filePath("tree");
    const QString outside = base.filePath("outside");
    QVERIFY(writeTestFile(outside + "/keep.txt", "precious"));
    QVERIFY(writeTestFile(outside + "/.hidden-keep", "precious"));
    QVERIFY(writeTestFile(tree + "/a.txt", "a"));
    QVERIFY(writeTestFile(tree + "/.dotfile", "b"));
    QVERIFY(writeTestFile(tree + "/.dotdir/inner/.x", "c"));
    QVERIFY(writeTestFile(tree + "/sub/deeper/file", "d"));
    // Following this link would delete the files in outside, so removal has to take the link
    // itself and not descend into it.
    QVERIFY(QFile::link(outside, tree + "/sub/link-to-outside"));
    QVERIFY(QFile::link(outside + "/keep.txt", tree + "/link-to-file"));
    // exists() is false for a link whose target is missing. It must still be removed, because a
    // folder that holds any entry cannot be deleted.
    QVERIFY(QFile::link(base.filePath("missing"), tree + "/.dangling"));

    removeDir(tree);

    QVERIFY(!QFileInfo(tree).exists());
    // exists() follows links and would also be false for a dangling one, so the link test is
    // needed to show that nothing is left at this path.
    QVERIFY(!QFileInfo(tree).isSymLink());
    QCOMPARE(readTestFile(outside + "/keep.txt"), QByteArray("precious"));
    QCOMPARE(readTestFile(outside + "/.hidden-keep"), QByteArray("precious"));
}

void TestCommon::removeDirOnLinkRemovesOnlyTheLink()
{
    QTemporaryDir base;
    QVERIFY(writeTestFile(base.filePath("outside/keep.txt"), "precious"));
    QVERIFY(QFile::link(base.filePath("outside"), base.filePath("link")));
    removeDir(base.filePath("link"));
    QVERIFY(!QFileInfo(base.filePath("link")).isSymLink());
    QCOMPARE(readTestFile(base.filePath("outside/keep.txt")), QByteArray("precious"));
}

void TestCommon::removeDirOnMissingFolder()
{
    QTemporaryDir base;
    removeDir(base.filePath("missing"));
    QVERIFY(writeTestFile(base.filePath("file"), "x"));
    removeDir(base.filePath("file")); // not a folder: left alone
    QCOMPARE(readTestFile(base.filePath("file")), QByteArray("x"));
}

void TestCommon::isPlainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << "kikDatabase.db" << true;
    // Only the whole names "." and ".." are refused; dots within a longer name are harmless.
    QTest::newRow("dots-inside") << "..a..b" << true;
    QTest::newRow("hidden") << ".redirect" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot-dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("absolute") << "/etc" << false;
    // A backslash is refused on every platform, including those where it is an ordinary character
    // in a name.
    QTest::newRow("backslash") << "..\\x" << false;
    // The name is put together from pieces because a literal would end at the NUL and leave just
    // "a".
    QTest::newRow("nul") << QString("a") + QChar(0) + "b" << false;
}

void TestCommon::isPlainName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(::isPlainName(name), plain);
}

void TestCommon::isPathInside_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("child") << "/r/base"
                           << "/r/base/a" << true;
    // A relative path is resolved against the root, not against the current folder.
    QTest::newRow("relative-child") << "/r/base"
                                    << "a/b" << true;
    QTest::newRow("dots-that-stay") << "/r/base"
                                    << "/r/base/a/../b" << true;
    QTest::newRow("root-with-slash") << "/r/base/"
                                     << "/r/base/a" << true;
    // Inside means strictly below, so the root itself does not count, however it is spelled.
    QTest::newRow("root-itself") << "/r/base"
                                 << "/r/base" << false;
    QTest::newRow("root-itself-dot") << "/r/base"
                                     << "." << false;
    // Dots are resolved before comparing: this path becomes /r/x, while /r/base/a/../b above
    // becomes /r/base/b and stays inside.
    QTest::newRow("escape-by-dots") << "/r/base"
                                    << "/r/base/a/../../x" << false;
    QTest::newRow("relative-escape") << "/r/base"
                                     << "../base2/x" << false;
    // /r/base2/x begins with the text /r/base, so a bare prefix test would accept it. The match
    // has to end at a separator.
    QTest::newRow("sibling-prefix") << "/r/base"
                                    << "/r/base2/x" << false;
    QTest::newRow("absolute-elsewhere") << "/r/base"
                                        << "/etc/passwd" << false;
    // This root already ends in a slash. Adding another would make the prefix "//", which /etc
    // does not begin with.
    QTest::newRow("filesystem-root") << "/"
                                     << "/etc" << true;
    QTest::newRow("empty-path") << "/r/base"
                                << "" << false;
}

void TestCommon::isPathInside()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(::isPathInside(root, path), inside);
}

void TestCommon::shellOpenGoesThroughTheOpener()
{
    // The recorder is not passed to the calls below, so it has to exist before the first of them.
    RecordingUrlOpener opener;
    shellOpen("https://h.example/vintelbar/help.html");
    openInExplorer("/tmp/some folder");
    // The expected warning has to be announced before the call that logs it. The refused link must
    // then be absent from the recorded list.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^open: refused"));
    shellOpen("javascript:alert(1)");
    QCOMPARE(opener.urls(),
        (QList<QUrl> { QUrl("https://h.example/vintelbar/help.html"),
            QUrl::fromLocalFile("/tmp/some folder") }));
}

void TestCommon::privateTempDirIsPrivate()
{
    QTemporaryDir tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString dir = privateTempDir();
    // Put back before the checks, because a failing QVERIFY leaves the function at once and would
    // keep the changed value for later code.
    qputenv("TMPDIR", previous);
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(QFileInfo(dir).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    // The mask drops the owner's bits; of the rest, none may be set for group or others.
    QCOMPARE(QFileInfo(dir).permissions()
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther
                | QFile::ExeGroup | QFile::ExeOther),
        QFile::Permissions());
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
