/*
 * Checks that the program's temporary folder belongs to one user and is closed to others.
 * Os::privateTempDir is expected to return a folder named after the effective user id below the
 * system's temporary path, to make it if needed, and to choose another when a symbolic link has
 * that name. init() points TMPDIR at a new folder before each test, and QDir::tempPath() follows
 * it, so no test meets the folder of another.
 */
#include "privatetemp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat so that a symbolic link is reported as itself and not as its target. A failure gives
// 0, which S_ISDIR rejects.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

} // namespace

class TestPrivateTemp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createdPrivateAndReused();
    void recreatedAfterRemoval();
    void widerRightsAreNarrowed();
    void symlinkInTheWayIsNotUsed();

private:
    QTemporaryDir m_tmp;
};

void TestPrivateTemp::init()
{
    // Each case gets a fresh system temporary folder, so the shared name starts out free.
    QVERIFY(m_tmp.isValid());
    // Named after the running test function, which makes it different for each case inside the one
    // m_tmp.
    const QString tmp
        = QDir(m_tmp.path()).absoluteFilePath(QString::fromLatin1(QTest::currentTestFunction()));
    QVERIFY(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
}

void TestPrivateTemp::createdPrivateAndReused()
{
    const QString dir = Os::privateTempDir();
    QCOMPARE(QFileInfo(dir).absolutePath(), QDir::tempPath());
    QCOMPARE(QFileInfo(dir).fileName(), QStringLiteral("vintelbar-%1").arg(::geteuid()));
    QVERIFY(S_ISDIR(modeOf(dir)));
    QCOMPARE(modeOf(dir) & 0777, mode_t(0700));
    QCOMPARE(Os::privateTempDir(), dir);
}

void TestPrivateTemp::recreatedAfterRemoval()
{
    const QString shared
        = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vintelbar-%1").arg(::geteuid()));
    QCOMPARE(Os::privateTempDir(), shared);
    // The path was already returned once, so this catches an answer that is remembered without
    // looking whether the folder still exists.
    QVERIFY(QDir(shared).removeRecursively());
    QCOMPARE(Os::privateTempDir(), shared);
    QVERIFY(QFileInfo(shared).isDir());
}

void TestPrivateTemp::widerRightsAreNarrowed()
{
    const QString shared
        = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vintelbar-%1").arg(::geteuid()));
    QVERIFY(QDir().mkpath(shared));
    // Set explicitly because the umask limits what mkpath grants.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    QCOMPARE(Os::privateTempDir(), shared);
    QCOMPARE(modeOf(shared) & 0777, mode_t(0700));
}

void TestPrivateTemp::symlinkInTheWayIsNotUsed()
{
    // Someone planted a link under the shared name that points at their own folder.
    const QString elsewhere = QDir(m_tmp.path()).absoluteFilePath("planted");
    QVERIFY(QDir().mkpath(elsewhere));
    // A known mode to compare with afterwards: narrowing through the link would turn 0755 into
    // 0700.
    QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    const QString shared
        = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vintelbar-%1").arg(::geteuid()));
    QVERIFY(QFile::link(elsewhere, shared));

    const QString dir = Os::privateTempDir();
    QVERIFY(!dir.isEmpty());
    QVERIFY(dir != shared);
    QCOMPARE(QFileInfo(dir).absolutePath(), QDir::tempPath());
    QVERIFY(S_ISDIR(modeOf(dir)));
    QCOMPARE(modeOf(dir) & 0777, mode_t(0700));
    QCOMPARE(modeOf(elsewhere) & 0777, mode_t(0755)); // the link's target was not narrowed
    QVERIFY(QFileInfo(shared).isSymLink());
    // The substitute folder is kept for later calls, so files written by different callers end up
    // together.
    QCOMPARE(Os::privateTempDir(), dir);
}

QTEST_GUILESS_MAIN(TestPrivateTemp)
#include "tst_privatetemp.moc"
