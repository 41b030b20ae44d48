// Android backup archive benchmark: packs a tree shaped like a phone's messenger data (one
// large database-like file and thousands of small files) into an archive and unpacks it again,
// next to python's own zlib and tarfile doing the same on the same data in the same run.
//
//   android_archive [--size-mb N]... [--work FOLDER]
//
// Defaults: sizes 100 and 500 MB, a temporary work folder. Prints the times, their ratios
// (ours / reference) and the peak resident memory of each step's process.
#include "abfile.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The benchmark process prints only through this stream, and the --pack and --unpack child
// processes only through printf, so the two buffers never mix in one process.
QTextStream out(stdout);

// The figure is the highest resident size over the life of the calling process, so each step needs
// its own process. run() looks for this exact text in the child's output.
void printPeakMemory()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrss_kb=%ld\n", usage.ru_maxrss);
}

const char *const Words[]
    = { "hey", "what's", "up", "see", "you", "tomorrow", "lol", "ok", "thanks", "the", "party",
          "was", "great", "kik", "photo", "sent", "from", "my", "phone", "haha", "sure" };

// A database-like page: a little binary header, some random fields, then message text.
void fillPage(char *page, int size, QRandomGenerator &gen)
{
    // fillRange counts 32-bit words: a 4096-byte page gets 256 words, or 1024 random bytes, which
    // is where the text begins at size / 4.
    gen.fillRange(reinterpret_cast<quint32 *>(page), size / 16);
    int pos = size / 4;
    while (pos < size) {
        const char *w = Words[gen.bounded(int(std::size(Words)))];
        while (*w && pos < size)
            page[pos++] = *w++;
        // The word may have ended exactly at the page's end, hence the second check. One separator
        // in eight, on average, is a digit instead of a space.
        if (pos < size)
            page[pos++] = gen.bounded(8) ? ' ' : char(gen.bounded(10) + '0');
    }
}

bool writeFile(const QString &path, qint64 size, bool picture, QRandomGenerator &gen)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // A size of 0 skips the loop and leaves an empty file, as makeTree() wants for the journal.
    for (qint64 done = 0; done < size;) {
        const int n = int(qMin<qint64>(block.size(), size - done));
        if (picture) {
            // Rounds up to whole words, so n = 5 fills 8 bytes. This stays inside the block
            // because its size is a multiple of 4.
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), (n + 3) / 4);
        } else {
            for (int p = 0; p < n; p += 4096)
                fillPage(block.data() + p, qMin(4096, n - p), gen);
        }
        if (f.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

// 40 % one database-like file, the rest small files (1 to 100 KB; pictures mostly).
int makeTree(const QString &root, qint64 totalBytes)
{
    // The fixed seed gives the same tree for the same size on each run. Adding or reordering draws
    // from gen changes all the data after that point.
    QRandomGenerator gen(20150312);
    const QString app = root + "/apps/kik.android";
    const qint64 dbSize = totalBytes * 4 / 10;
    writeFile(app + "/db/kikDatabase.db", dbSize, false, gen);
    writeFile(app + "/db/kikDatabase.db-journal", 0, false, gen);
    int files = 2;
    for (qint64 done = dbSize; done < totalBytes; ++files) {
        // bounded() excludes its limit, so sizes run from 1024 to 103423 bytes. The last file is
        // cut to what is left, which makes the tree total exactly totalBytes.
        const qint64 size = qMin<qint64>(1024 + gen.bounded(100 * 1024), totalBytes - done);
        const bool picture = gen.bounded(10) < 7;
        // The running file number keeps names unique and spreads pictures over 64 folders: file
        // 100 gives 100 % 64 = 36, hex 24, so thumbs/24/100.jpg.
        const QString path = picture
            ? QString("%1/f/staging/thumbs/%2/%3.jpg")
                  .arg(app)
                  .arg(files % 64, 2, 16, QLatin1Char('0'))
                  .arg(files)
            : QString("%1/f/content_manager/data_cache/%2.dat").arg(app).arg(files);
        writeFile(path, size, picture, gen);
        done += size;
    }
    return files;
}

struct Step
{
    double seconds = 0;
    long peakKb = 0;
};

Step run(const QString &program, const QStringList &args)
{
    ::sync(); // let the previous step's writes settle outside the measured time
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    // Started before the process, so the time includes program startup and exit, for python its
    // interpreter too.
    timer.start();
    p.start(program, args);
    // There is no time limit. A program that cannot start, crashes or returns non-zero ends the
    // whole benchmark through the exception caught in main().
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(
            QString("%1 %2 failed").arg(program, args.join(' ')).toStdString());
    Step step;
    step.seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray output = p.readAllStandardOutput();
    const qsizetype at = output.indexOf("maxrss_kb=");
    // 10 is the length of "maxrss_kb=". Output of "maxrss_kb=51200" gives 51200, and without the
    // marker peakKb stays 0.
    if (at >= 0)
        step.peakKb = output.mid(at + 10).trimmed().toLong();
    return step;
}

// Each file of a must exist in b with equal bytes. The final count then catches extra files in b.
// Empty folders, permissions and times are not compared.
bool sameTree(const QString &a, const QString &b)
{
    int files = 0;
    QDirIterator it(a, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile fa(path), fb(b + "/" + QDir(a).relativeFilePath(path));
        // With equal sizes established here, the loop below need only watch for the end of fa.
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)
            || fa.size() != fb.size())
            return false;
        while (!fa.atEnd()) {
            if (fa.read(1 << 20) != fb.read(1 << 20))
                return false;
        }
        ++files;
    }
    int copied = 0;
    QDirIterator itb(b, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (itb.hasNext()) {
        itb.next();
        ++copied;
    }
    return files == copied;
}

QString python()
{
    return QFileInfo::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

void bench(const QString &work, int sizeMb)
{
    const QString src = work + "/src", ours = work + "/ours.ab", ref = work + "/ref.ab";
    const QString oursOut = work + "/ours-out", refOut = work + "/ref-out";
    out << "== " << sizeMb << " MB tree: generating..." << Qt::endl;
    // Widened before the shift, since 2048 MB would already overflow an int.
    const int files = makeTree(src, qint64(sizeMb) << 20);
    const QString self = QCoreApplication::applicationFilePath();
    const QString reference = QStringLiteral(ANDROID_ARCHIVE_REFERENCE);

    // The steps run one after another, and each unpack needs the archive its pack step left. The
    // comparison waits until all four timings are taken.
    const Step packOurs = run(self, { "--pack", src, ours });
    const Step packRef = run(python(), { reference, "pack", src, ref });
    const Step unpackOurs = run(self, { "--unpack", ours, oursOut });
    const Step unpackRef = run(python(), { reference, "unpack", ref, refOut });
    const bool oursOk = sameTree(src, oursOut), refOk = sameTree(src, refOut);

    out << Qt::fixed << qSetRealNumberPrecision(2);
    out << "files " << files << ", archive " << QFileInfo(ours).size() / 1048576.0 << " MB (ours), "
        << QFileInfo(ref).size() / 1048576.0 << " MB (python)" << Qt::endl;
    out << "pack:   ours " << packOurs.seconds << " s, python zlib+tarfile " << packRef.seconds
        << " s, ratio " << packOurs.seconds / packRef.seconds << Qt::endl;
    out << "unpack: ours " << unpackOurs.seconds << " s, python zlib+tarfile " << unpackRef.seconds
        << " s, ratio " << unpackOurs.seconds / unpackRef.seconds << " (target <= 1.20)"
        << Qt::endl;
    out << "peak memory: ours pack " << packOurs.peakKb / 1024.0 << " MB, unpack "
        << unpackOurs.peakKb / 1024.0 << " MB; python pack " << packRef.peakKb / 1024.0
        << " MB, unpack " << unpackRef.peakKb / 1024.0 << " MB" << Qt::endl;
    out << "round trip identical: ours " << (oursOk ? "yes" : "NO") << ", python "
        << (refOk ? "yes" : "NO") << Qt::endl;

    // The next size reuses these paths, and makeTree() does not clear old files, so leftovers
    // would end up in the next archive.
    for (const QString &path : { src, oursOut, refOut })
        QDir(path).removeRecursively();
    QFile::remove(ours);
    QFile::remove(ref);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // bench() starts this same program again with --pack or --unpack, so these branches are
        // the measured child processes.
        if (args.size() == 4 && args[1] == "--pack") {
            createAbFileThrow(QDir(args[2]), args[3]);
            printPeakMemory();
            return 0;
        }
        if (args.size() == 4 && args[1] == "--unpack") {
            extractAbFileThrow(args[2], QDir(args[3]), "ab file data is corrupted.");
            printPeakMemory();
            return 0;
        }
        QList<int> sizes;
        QString workRoot;
        // Options are read in pairs, and --size-mb may repeat: "--size-mb 50 --size-mb 200"
        // benches both in that order. A last option without a value is ignored.
        for (int i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == "--size-mb")
                sizes << args[i + 1].toInt();
            else if (args[i] == "--work")
                workRoot = args[i + 1];
        }
        if (sizes.isEmpty())
            sizes = { 100, 500 };
        // Qt replaces the XXXXXX with a unique suffix. The folder is deleted when tmp goes out of
        // scope, also when a step throws before bench() cleans up.
        QTemporaryDir tmp(workRoot.isEmpty() ? QDir::tempPath() + "/android_archive-XXXXXX"
                                             : workRoot + "/android_archive-XXXXXX");
        if (!tmp.isValid())
            throw std::runtime_error("cannot make the work folder");
        for (int size : sizes)
            bench(tmp.path(), size);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "android_archive: %s\n", e.what());
        return 1;
    }
    return 0;
}
