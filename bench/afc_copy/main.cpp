// File-service copy benchmark. Puts --files files (default 1,000; 1 KiB to 4 MiB, about --mb MB
// in all, default 200) five folder levels deep into the simulated phone's messenger container,
// then measures over house_arrest:
//   (a) downloadDirThrow of the whole container into an empty mirror, download cache on
//   (b) the same again with nothing changed (no file data may travel)
//   (c) an upload, file by file, into an empty phone folder (its folders made first)
// against, in the same run:
//   cp -r of the container folder, and the protocol's floor: a bare loop of request/reply pairs
//   of at most 64 KiB over a socket pair moving the same bytes per file (no disk on either side).
// It prints times, ratios, requests per file and bytes per request, and checks the request
// limits. With --memory it also compares the peak memory of one download and one upload of a
// 1 GiB file against a 16 MiB one (each in its own child process).
// Every time is the best of --runs runs (default 3).
//
//   afc_copy [--files N] [--mb N] [--runs N] [--work FOLDER] [--memory]
#include "benchutil.h"
#include "afcclient.h"
#include "afcprotocol.h"
#include "afcserver.h"
#include "iosafccacheddownload.h"
#include "iosafcfiledownload.h"
#include "mobiledeviceloader.h"
#include "simphone.h"
#include "simphonebench.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

const char kUdid[] = "00008030-00000000000bench";
const char kAppId[] = "com.kik.chat";

// One generated file. The same relative path is used below the container, the mirror, the upload
// folder and the loop's copy, so one plan drives all the measurements.
struct PlannedFile
{
    QString relative; // below the container
    qint64 size;
};

// Sizes log-uniform between 1 KiB and 4 MiB, scaled toward the wanted total; five levels.
QList<PlannedFile> planFiles(int files, qint64 totalBytes)
{
    // The fixed seed repeats the same sizes for the same file count and total, which keeps
    // separate runs comparable.
    QRandomGenerator rng(20261217);
    QList<double> exps;
    for (int i = 0; i < files; ++i)
        exps << rng.generateDouble();
    double power = 1.0;
    QList<PlannedFile> plan;
    for (int round = 0; round < 60; ++round) {
        plan.clear();
        qint64 sum = 0;
        for (int i = 0; i < files; ++i) {
            // The exponents lie in [0, 1), so sizes stay between 1 KiB and 4 MiB and a larger
            // power shrinks them. For 0.5, power 1 gives 1024 * 4096^0.5 = 65,536 bytes and power
            // 2 gives 1024 * 4096^0.25 = 8,192.
            const qint64 size = qint64(1024.0 * std::pow(4096.0, std::pow(exps[i], power)));
            QString dir = QStringLiteral("Documents");
            const int depth = 1 + i % 5;
            // The folder depends on the index alone: file 9 has depth 5 and goes to
            // Documents/l1_1/l2_0/l3_0/l4_0, file 10 is back in Documents. A new round therefore
            // changes sizes but moves no file.
            for (int level = 1; level < depth; ++level)
                dir += QStringLiteral("/l%1_%2").arg(level).arg((i / (level * 5)) % 3);
            plan.append({ dir + QStringLiteral("/f%1.bin").arg(i), size });
            sum += size;
        }
        // A total out of reach, such as 1 MB for 1,000 files of at least 1 KiB, uses up all 60
        // rounds and leaves the last plan standing.
        if (std::abs(double(sum - totalBytes)) < totalBytes * 0.01)
            break;
        // The factors are not inverses: 1.1 * 0.95 = 1.045, so a step up and a step down reach a
        // new power instead of swinging between the same two.
        power *= sum > totalBytes ? 1.1 : 0.95;
    }
    return plan;
}

// Creates the parent folders and replaces an existing file. Size 0 leaves an empty file and counts
// as success; a failed open or a short write gives false.
bool writeFile(const QString &path, qint64 size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // One 1 MiB block is written over and over, so memoryChild can create a 1 GiB file without the
    // file's size showing up in the peak memory it reads later.
    QByteArray block(1 << 20, fill);
    for (qint64 left = size; left > 0; left -= block.size()) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Returns the shortest time in seconds, or -1 as soon as fn reports a failure. Whatever fn does is
// timed, its own preparation and cleanup included.
template <typename Fn> double bestOf(int runs, Fn fn)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        if (!fn())
            return -1;
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// The protocol's floor: per file, ceil(n / 64 KiB) request/reply pairs moving its bytes.
bool bareLoop(const QList<PlannedFile> &plan)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    // A request is 56 bytes with the wanted length in its last 8; the reply is a 40-byte header
    // plus that many bytes. The reply buffer holds 64 KiB of data, so the client must not ask for
    // more.
    std::thread server([fd = sv[1]] {
        std::string reply(40 + 65536, 'r');
        char request[56];
        while (afcserver_recv_all(fd, request, sizeof request)) {
            uint64_t want = 0;
            std::memcpy(&want, request + 48, 8);
            if (!afcserver_send_all(fd, reply.data(), 40 + size_t(want)))
                break;
        }
        close(fd);
    });
    // The client fills this 512 KiB buffer in 64 KiB steps and wraps around: done = 458,752 writes
    // the last slot, done = 524,288 starts at 0 again. The buffer size must stay a multiple of the
    // step, or a piece would run past the end.
    std::vector<char> buffer(524288);
    char header[40];
    char request[56] = {};
    bool ok = true;
    for (const PlannedFile &s : plan) {
        for (qint64 done = 0; done < s.size && ok;) {
            const uint64_t want = uint64_t(qMin<qint64>(65536, s.size - done));
            std::memcpy(request + 48, &want, 8);
            ok = afcserver_send_all(sv[0], request, sizeof request)
                && afcserver_recv_all(sv[0], header, sizeof header)
                && afcserver_recv_all(sv[0], buffer.data() + (done % 524288), size_t(want));
            done += qint64(want);
        }
    }
    // Closing this end makes the server's receive fail, which ends its loop. Joining first would
    // wait forever for a thread that is still waiting for a request.
    close(sv[0]);
    server.join();
    return ok;
}

// The same loop with the disk work of a copy: the server reads each file in 64 KiB pieces, the
// client writes them to a file of its own (the copy without the protocol's bookkeeping).
bool bareLoopWithFiles(const QList<PlannedFile> &plan, const QString &from, const QString &to)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    std::thread server([fd = sv[1], &plan, &from] {
        std::string reply(40 + 65536, 'r');
        char request[56];
        for (const PlannedFile &s : plan) {
            QFile in(from + QLatin1Char('/') + s.relative);
            if (!in.open(QIODevice::ReadOnly))
                break;
            bool more = true;
            // Requests name no file: both sides walk the plan in the same order, and the server
            // moves on once its position reaches the planned size. This needs sizes above 0, which
            // planFiles guarantees with its 1 KiB minimum; for an empty file the client would send
            // nothing and the server would answer the next file's request from it.
            while (more && afcserver_recv_all(fd, request, sizeof request)) {
                uint64_t want = 0;
                std::memcpy(&want, request + 48, 8);
                const qint64 n = in.read(reply.data() + 40, qint64(want));
                more = n > 0 && in.pos() < s.size;
                // Closing the socket on a failure keeps the client from waiting for a reply that
                // will not come; its receive fails and the loop returns false.
                if (n < 0 || !afcserver_send_all(fd, reply.data(), 40 + size_t(n)))
                    return close(fd), void();
            }
        }
        close(fd);
    });
    std::vector<char> buffer(65536);
    char header[40];
    char request[56] = {};
    bool ok = true;
    for (const PlannedFile &s : plan) {
        const QString target = to + QLatin1Char('/') + s.relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        ok = ok && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (qint64 done = 0; done < s.size && ok;) {
            const uint64_t want = uint64_t(qMin<qint64>(65536, s.size - done));
            std::memcpy(request + 48, &want, 8);
            ok = afcserver_send_all(sv[0], request, sizeof request)
                && afcserver_recv_all(sv[0], header, sizeof header)
                && afcserver_recv_all(sv[0], buffer.data(), size_t(want))
                && out.write(buffer.data(), qint64(want)) == qint64(want);
            done += qint64(want);
        }
    }
    close(sv[0]);
    server.join();
    return ok;
}

// The old target must go first: cp -r into an existing folder would put the source inside it
// instead of making the target the copy. The time measured around this includes the removal and
// the start of the cp process.
bool copyTree(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    return QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-r"), from, to }) == 0;
}

// Child mode: one transfer of one file of size bytes; prints the peak memory growth in KiB.
int memoryChild(const QString &mode, qint64 size, const QString &work)
{
    if (!loadSimulatedPhone("afc_copy"))
        return 1;
    AMDeviceRef phone = simphone_attach(kUdid);
    const QString container = work + QStringLiteral("/container");
    QDir(container).removeRecursively();
    QDir().mkpath(container + QStringLiteral("/Documents"));
    const QString local = work + QStringLiteral("/local.bin");
    if (mode == QLatin1String("download")) {
        if (!writeFile(container + QStringLiteral("/Documents/big.bin"), size, 'm'))
            return 1;
    } else if (!writeFile(local, size, 'u')) {
        return 1;
    }
    simphone_set_app_container(phone, kAppId, QFile::encodeName(container).constData());
    AfcClient client(phone);
    client.startThrow(QString::fromLatin1(kAppId));
    // Read after the test file exists and the session has started, so that neither counts as
    // growth caused by the transfer.
    const qint64 before = procStatusKiB("VmRSS");
    try {
        if (mode == QLatin1String("download")) {
            IOSAfcCachedDownload download(work + QStringLiteral("/cache.db"), nullptr);
            download.downloadFileThrow(
                client, client.stat(QStringLiteral("/Documents/big.bin")), local, false);
        } else {
            IOSAfcFileDownload upload(nullptr);
            upload.uploadFileThrow(client, local, QStringLiteral("/Documents/big.bin"), true);
        }
    } catch (...) {
        // The parent needs no details: childPeak turns a non-zero exit code into -1, and that
        // fails the memory check.
        return 1;
    }
    // VmHWM is the high-water mark of the whole process, so an earlier transfer would hide a
    // later, smaller one. That is why each measurement gets a child of its own.
    std::printf("%lld\n", static_cast<long long>(procStatusKiB("VmHWM") - before));
    QDir(container).removeRecursively();
    QFile::remove(local);
    return 0;
}

// Returns the growth in KiB that the child prints, or -1 when it fails or takes longer than 10
// minutes. The child's standard output must hold nothing but that number.
qint64 childPeak(const QString &self, const QString &mode, qint64 size, const QString &work)
{
    QProcess p;
    p.start(self, { QStringLiteral("--memory-child"), mode, QString::number(size), work });
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Tested before the options, which do not know this flag. The five arguments are the program,
    // the flag, the mode, the size and the work folder, in the order childPeak passes them.
    if (args.size() == 5 && args.at(1) == QLatin1String("--memory-child"))
        return memoryChild(args.at(2), args.at(3).toLongLong(), args.at(4));

    int files = 1000;
    qint64 mb = 200;
    int runs = 3;
    bool memory = false;
    QString workArg;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--files") && i + 1 < args.size())
            files = args.at(++i).toInt();
        else if (a == QLatin1String("--mb") && i + 1 < args.size())
            mb = args.at(++i).toLongLong();
        else if (a == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args.at(++i).toInt());
        else if (a == QLatin1String("--work") && i + 1 < args.size())
            workArg = args.at(++i);
        else if (a == QLatin1String("--memory"))
            memory = true;
        else {
            // An option that lacks its value, such as --files at the end of the line, matches no
            // branch above and also ends here.
            std::fprintf(stderr,
                "usage: afc_copy [--files N] [--mb N] [--runs N] [--work FOLDER] [--memory]\n");
            return 2;
        }
    }
    // The per-file figures divide by the number of files. A --files value that is not a number
    // parses as 0 and stops here too.
    if (files < 1)
        return 2;
    // The unique folder is deleted with tmp on return from main, early error returns included.
    // --work chooses the disk on which the copies are measured.
    QTemporaryDir tmp(workArg.isEmpty() ? QDir::tempPath() + QStringLiteral("/afc_copy-XXXXXX")
                                        : workArg + QStringLiteral("/afc_copy-XXXXXX"));
    const QString work = tmp.path();
    if (!loadSimulatedPhone("afc_copy"))
        return 1;

    // Megabytes are decimal here, as in the printout: 200 means 200,000,000 bytes.
    const QList<PlannedFile> plan = planFiles(files, mb * 1000 * 1000);
    const QString container = work + QStringLiteral("/container");
    qint64 totalBytes = 0;
    for (const PlannedFile &s : plan) {
        if (!writeFile(container + QLatin1Char('/') + s.relative, s.size, char('a' + s.size % 26)))
            return 1;
        totalBytes += s.size;
    }
    std::printf("afc_copy: %d files, %.1f MB in the container, best of %d\n", int(plan.size()),
        totalBytes / 1e6, runs);

    AMDeviceRef phone = simphone_attach(kUdid);
    // The phone's container is this local folder, so the benchmark can fill, clear and read the
    // phone's files directly with QDir and QFile, without sending requests that would be counted.
    simphone_set_app_container(phone, kAppId, QFile::encodeName(container).constData());
    AfcClient client(phone);
    try {
        client.startThrow(QString::fromLatin1(kAppId));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "afc_copy: %s\n", e.what());
        return 1;
    }
    // Fetched once before the counters are first read, so its requests stay out of the download's
    // count.
    const _AfcFileInfo documents = client.stat(QStringLiteral("/Documents"));
    const QString mirror = work + QStringLiteral("/mirror");
    const QString cacheDb = work + QStringLiteral("/cache.db");

    // (a) and (b), each run into a fresh mirror and cache.
    int downloadRequests = 0, downloadReads = 0, rerunReads = 0, rerunRequests = 0;
    double firstTime = 1e30, rerunTime = 1e30;
    for (int r = 0; r < runs; ++r) {
        // Without a fresh mirror and cache, a second run would time an unchanged rerun as its
        // first copy. The cache file is removed before the download object opens on it, and the
        // previous round's object is already gone by then.
        QDir(mirror).removeRecursively();
        QFile::remove(cacheDb);
        QDir().mkpath(mirror);
        IOSAfcCachedDownload download(cacheDb, nullptr);
        const int requests0 = afcRequests(phone);
        const int reads0 = simphone_afc_count(phone, AFC_OP_FILE_READ);
        QElapsedTimer t;
        t.start();
        download.downloadDirThrow(client, documents, QDir(mirror), true);
        firstTime = std::min(firstTime, t.nsecsElapsed() / 1e9);
        // The phone's counters keep running, so differences isolate one pass. Times are the best
        // of the runs, while these counts are overwritten and come from the last run.
        downloadRequests = afcRequests(phone) - requests0;
        downloadReads = simphone_afc_count(phone, AFC_OP_FILE_READ) - reads0;
        const int requests1 = afcRequests(phone);
        const int reads1 = simphone_afc_count(phone, AFC_OP_FILE_READ);
        t.restart();
        download.downloadDirThrow(client, documents, QDir(mirror), true);
        rerunTime = std::min(rerunTime, t.nsecsElapsed() / 1e9);
        rerunReads = simphone_afc_count(phone, AFC_OP_FILE_READ) - reads1;
        rerunRequests = afcRequests(phone) - requests1;
    }

    // Every file arrived whole.
    qint64 mirrored = 0;
    // A missing file has size 0 here, so it shows up as a shortfall in the sum.
    for (const PlannedFile &s : plan)
        mirrored += QFileInfo(mirror + QLatin1Char('/') + s.relative).size();
    if (mirrored != totalBytes) {
        std::fprintf(stderr, "afc_copy: the mirror holds %lld of %lld bytes\n",
            static_cast<long long>(mirrored), static_cast<long long>(totalBytes));
        return 1;
    }

    // (c): folders first, then the files one by one.
    QStringList folders;
    // Parents enter the list before their subfolders, as the mkdir calls below need: file i - 1
    // lies one level higher on the same path. File 6 adds Documents/l1_1, then file 7 adds
    // Documents/l1_1/l2_0.
    for (const PlannedFile &s : plan) {
        const QString folder = QFileInfo(s.relative).path();
        if (!folders.contains(folder))
            folders << folder;
    }
    int uploadRequests = 0, uploadMkdirs = 0;
    const double uploadTime = bestOf(runs, [&] {
        // Cleared on the local side, so this costs no phone requests. The sources below come from
        // the mirror, so the downloads must have run before.
        QDir(container + QStringLiteral("/Upload")).removeRecursively();
        QDir().mkpath(container + QStringLiteral("/Upload"));
        IOSAfcFileDownload upload(nullptr);
        for (const QString &f : folders)
            client.mkdir(QStringLiteral("/Upload/") + f);
        // Read after the folders were made, so their requests do not count against the upload;
        // folders that the upload itself makes are counted in uploadMkdirs.
        const int requests0 = afcRequests(phone);
        const int mkdirs0 = simphone_afc_count(phone, AFC_OP_MAKE_DIR);
        for (const PlannedFile &s : plan)
            upload.uploadFileThrow(client, mirror + QLatin1Char('/') + s.relative,
                QStringLiteral("/Upload/") + s.relative, true);
        uploadRequests = afcRequests(phone) - requests0;
        uploadMkdirs = simphone_afc_count(phone, AFC_OP_MAKE_DIR) - mkdirs0;
        return true;
    });

    // References.
    const QString copyTarget = work + QStringLiteral("/cp-copy");
    // Copies Documents rather than the whole container, which by now also holds the uploaded
    // files.
    const double cpTime = bestOf(
        runs, [&] { return copyTree(container + QStringLiteral("/Documents"), copyTarget); });
    const double bareTime = bestOf(runs, [&] { return bareLoop(plan); });
    const QString loopTarget = work + QStringLiteral("/loop-copy");
    const double bareDiskTime = bestOf(runs, [&] {
        QDir(loopTarget).removeRecursively();
        return bareLoopWithFiles(plan, container, loopTarget);
    });
    // Each folder costs its listing and its own information on the way down.
    QSet<QString> allFolders;
    for (const PlannedFile &s : plan) {
        // Climbs from the file's folder to the top, where the path becomes "." and the loop ends:
        // Documents/l1_0/f1.bin adds Documents/l1_0 and Documents. The set counts shared parents
        // once.
        for (QString f = QFileInfo(s.relative).path(); !f.isEmpty() && f != QLatin1String(".");
             f = QFileInfo(f).path())
            allFolders.insert(f);
    }

    qint64 floorDownload = 0, floorUpload = 0;
    for (const PlannedFile &s : plan) {
        // The divisions round up, and each file gets a fixed allowance on top. A file of 100,000
        // bytes may take 2 + 5 = 7 requests to download in 64 KiB pieces and 4 + 4 = 8 to upload
        // in 32 KiB pieces.
        floorDownload += (s.size + 65535) / 65536 + 5;
        floorUpload += (s.size + 32767) / 32768 + 4;
    }
    const double n = double(plan.size());
    const qint64 folderRequests = 2 * qint64(allFolders.size());
    std::printf(
        "  download (cache on)      %8.3f s  %.2fx bare loop (%.3f s), %.2fx cp -r (%.3f s)\n",
        firstTime, firstTime / bareTime, bareTime, firstTime / cpTime, cpTime);
    std::printf("      %.2fx the same loop reading and writing the files (%.3f s)\n",
        firstTime / bareDiskTime, bareDiskTime);
    std::printf("      %d requests (%lld for %d folders), %.2f per file (limit %.2f), %d reads, "
                "%.0f bytes per request\n",
        downloadRequests, static_cast<long long>(folderRequests), int(allFolders.size()),
        (downloadRequests - folderRequests) / n, floorDownload / n, downloadReads,
        totalBytes / double(downloadRequests));
    std::printf("  unchanged rerun          %8.3f s  %.1f%% of the first copy, %d reads, %.2f "
                "requests per file\n",
        rerunTime, 100.0 * rerunTime / firstTime, rerunReads, rerunRequests / n);
    std::printf(
        "  upload (file by file)    %8.3f s  %.2fx cp -r\n", uploadTime, uploadTime / cpTime);
    std::printf(
        "      %d requests, %.2f per file (limit %.2f), %d folders made, %.0f bytes per request\n",
        uploadRequests, uploadRequests / n, floorUpload / n, uploadMkdirs,
        totalBytes / double(uploadRequests));
    // The limits apply to the totals, so one file may exceed its share if others stay below
    // theirs. A single file read in the rerun fails the check; the measured times do not affect
    // it.
    bool ok = downloadRequests - folderRequests <= floorDownload
        && uploadRequests - uploadMkdirs <= floorUpload && rerunReads == 0;

    if (memory) {
        const QString self = QCoreApplication::applicationFilePath();
        for (const QString &mode : { QStringLiteral("download"), QStringLiteral("upload") }) {
            const qint64 small = childPeak(self, mode, 16ll << 20, work);
            const qint64 large = childPeak(self, mode, 1ll << 30, work);
            std::printf("  peak memory, %-8s     16 MiB: +%lld KiB, 1 GiB: +%lld KiB (difference "
                        "%lld KiB)\n",
                mode.toUtf8().constData(), static_cast<long long>(small),
                static_cast<long long>(large), static_cast<long long>(large - small));
            // The large file is 64 times the small one, yet its peak may be at most 4 MiB higher,
            // so a transfer that holds the whole file in memory fails. The tests for 0 catch a
            // child that returned -1.
            ok = ok && small >= 0 && large >= 0 && large - small <= 4096;
        }
    }
    std::printf("afc_copy: request limits %s\n", ok ? "kept" : "EXCEEDED");
    return ok ? 0 : 1;
}
