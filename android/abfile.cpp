/*
 * Reads and writes Android backup archives, which wrap a tar archive in a zlib stream behind a
 * short text header. Extraction runs in stages: check the header, inflate into a temporary file,
 * read that tar through once as a test, then open it again and write its entries. Creation is a
 * single pass in which the folder walk feeds libarchive, whose output callback deflates each block
 * straight into the target file. Helpers throw through fail when they have a message of their own
 * and return false or null when the caller must supply one. Cleanup rests on destructors, so a
 * throw at any stage releases the zlib and libarchive handles.
 */
#include "abfile.h"

#include "common.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace {

// Written without the terminating zero of the literal: sizeof gives 25, so 24 bytes go to the file
// and the zlib stream starts right after the last line feed.
const char Header[] = "ANDROID BACKUP\n1\n1\nnone\n";
const char Magic[] = "ANDROID BACKUP";
// Counts the line feed too: a line of 4095 characters plus its line feed is accepted, while 4096
// characters without one are refused.
constexpr qsizetype HeaderLineCap = 4096;
const char NotComplete[] = "The backup file is not a complete Android backup.";
constexpr qsizetype ChunkSize = 256 * 1024;
constexpr qsizetype CopyPiece = 64 * 1024;
constexpr int EntryMode = 0100642; // regular file, permission bits 642, as the phone expects

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

struct ReadArchiveDeleter
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter
{
    void operator()(struct archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// libarchive returns null when it has recorded no error text, hence the fallback.
QString archiveError(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// One header line into `line`, without its line feed. False when the file ends, or
// HeaderLineCap bytes pass, before a line feed: nothing of an overlong line is read beyond that.
bool readHeaderLine(QFile &file, QByteArray &line, const QString &abPath)
{
    // One byte more than the cap, because readLine uses the last byte of the buffer for a
    // terminating zero.
    line.resize(HeaderLineCap + 1);
    const qint64 n = file.readLine(line.data(), line.size());
    // A negative count alone does not prove a read error, so the file's error state decides
    // between throwing and the plain "no line" answer below.
    if (n < 0 && file.error() != QFileDevice::NoError)
        fail(QStringLiteral("read %1 error. %2").arg(abPath, file.errorString()));
    // The count must be tested first: with n at 0 or below, at(n - 1) would index before the start
    // of the buffer.
    if (n <= 0 || line.at(n - 1) != '\n') {
        line.clear();
        return false;
    }
    line.truncate(n - 1);
    return true;
}

// Drops every character that is not a letter, digit or underscore before comparing, so "none"
// followed by a carriage return still passes, as does "None". "AES-256" becomes "AES256" and
// fails, and so does an empty line.
bool isUnencrypted(const QByteArray &encryptionLine)
{
    static const QRegularExpression nonWord(QStringLiteral("[^\\w]"));
    QString name = QString::fromLatin1(encryptionLine);
    name.remove(nonWord);
    return name.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
}

// Inflates the rest of `in` into `out`; false when the stream is damaged, cut short or empty.
bool inflateWhole(QFile &in, QFile &out, const QString &abPath)
{
    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        fail(QStringLiteral("inflate init failed."));
    // Set up only after inflateInit succeeded; from here each return and throw ends the zlib
    // stream.
    const std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&zs, inflateEnd);

    std::vector<char> input(ChunkSize), output(ChunkSize);
    qint64 produced = 0;
    // The outer loop fetches input and the inner one empties it. One input chunk can inflate to
    // many times its size, so inflate is called until the input is used up and the output buffer
    // is no longer filled to the brim.
    for (;;) {
        const qint64 n = in.read(input.data(), input.size());
        if (n < 0)
            fail(QStringLiteral("read %1 error. %2").arg(abPath, in.errorString()));
        if (n == 0)
            return false; // the file ended before the stream did
        zs.next_in = reinterpret_cast<Bytef *>(input.data());
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = reinterpret_cast<Bytef *>(output.data());
            zs.avail_out = static_cast<uInt>(output.size());
            const uInt availIn = zs.avail_in;
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress, which the check further
            // down sorts out. Other codes, such as a data error or a request for a preset
            // dictionary, end the run as damaged.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return false;
            const qint64 have = static_cast<qint64>(output.size()) - zs.avail_out;
            if (have > 0 && out.write(output.data(), have) != have)
                fail(QStringLiteral("write %1 error. %2").arg(out.fileName(), out.errorString()));
            produced += have;
            // The zlib stream carries its own end mark and checksum, so this is the only way to
            // succeed. Bytes that follow the stream in the file are ignored.
            if (rc == Z_STREAM_END) {
                // Flushing here brings a late write error, such as a full disk, to light before
                // the file is reopened by name.
                if (!out.flush())
                    fail(QStringLiteral("write %1 error. %2")
                             .arg(out.fileName(), out.errorString()));
                return produced > 0;
            }
            // Example: the last input byte produces exactly 262144 output bytes, so avail_in and
            // avail_out are both 0 and the loop runs once more. That call yields nothing with
            // availIn at 0, which is harmless and leads to the next read.
            if (have == 0 && zs.avail_in == availIn) {
                if (availIn > 0)
                    return false; // input left, yet no progress: not a deflate stream
                break; // the output was full exactly when the input ran out: read on
            }
        } while (zs.avail_in > 0 || zs.avail_out == 0);
    }
}

// Refused means that a symbolic link stands in the way, and the entry is skipped. Failed means
// that something other than a folder has the name or that mkdir did not work; for a file entry
// this ends the extraction.
enum class DirResult { Ok, Refused, Failed };

// Makes the folders root/parts[0]/.../parts[count-1], refusing to pass through a symbolic link
// or anything that is not a folder. `known` remembers folders already checked in this run.
DirResult makeFoldersInside(
    const QString &root, const QStringList &parts, qsizetype count, QSet<QString> &known)
{
    QString path = root;
    // For "a/b/c.txt" with count 2 this handles root/a and then root/a/b. Going from the top down
    // means that each parent has been checked before mkdir is tried below it.
    for (qsizetype i = 0; i < count; ++i) {
        path += QLatin1Char('/') + parts.at(i);
        if (known.contains(path))
            continue;
        const QFileInfo info(path);
        // Must come before exists(), which follows links and answers false for a link whose target
        // is gone; such a link would otherwise reach mkdir.
        if (info.isSymLink())
            return DirResult::Refused;
        if (info.exists()) {
            if (!info.isDir())
                return DirResult::Failed;
        } else if (!QDir().mkdir(path)) {
            return DirResult::Failed;
        }
        // Only folders that passed are remembered, so a refused or failed path is examined again
        // for the next entry that uses it.
        known.insert(path);
    }
    return DirResult::Ok;
}

// The entry's name split into its parts, or empty when the entry must be skipped.
QStringList safeEntryParts(archive_entry *entry)
{
    static const QRegularExpression leadingDot(QStringLiteral("^\\./"));
    static const QRegularExpression unwanted(QStringLiteral("[\\\\:*?\"<>|\\n\\r\\t]"));
    const char *raw = archive_entry_pathname(entry);
    // The first call can return null when the name cannot be expressed in the current locale, so
    // the UTF-8 form is asked for before giving up.
    if (!raw)
        raw = archive_entry_pathname_utf8(entry);
    if (!raw)
        return {};
    QString name = QString::fromUtf8(raw);
    name.remove(leadingDot);
    // Has to run before the parts are checked, because removing characters can create a forbidden
    // part: ".:." turns into "..", which the loop below then rejects.
    name.remove(unwanted);
    // The size test stops a name of slashes alone from shrinking to nothing; the "/" that remains
    // is rejected as absolute.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1); // a folder entry may end in "/"
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
    }
    return parts;
}

// Copies the data of the entry whose header was read last, so it must run before the next header
// is read. The parent folder must already exist. Truncating means that when two entries share a
// name, the later one wins.
void writeEntryData(struct archive *reader, const QString &path, const QString &corruptMessage)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path); // replace the link itself, never what it points to
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("create %1 error. %2").arg(path, file.errorString()));
    std::vector<char> piece(CopyPiece);
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, piece.data(), piece.size());
        if (n < 0)
            fail(corruptMessage); // checked whole before, so the temporary copy changed
        if (n == 0)
            break;
        if (file.write(piece.data(), n) != n)
            fail(QStringLiteral("write %1 error. %2").arg(path, file.errorString()));
    }
    // Writes are buffered, and an error that first appears when the destructor closes the file
    // would go unnoticed.
    if (!file.flush())
        fail(QStringLiteral("write %1 error. %2").arg(path, file.errorString()));
}

// Returns null when the file cannot be opened as an archive, leaving the message to the caller.
// Each call starts a new reader at the first entry, which is why the test pass and the writing
// pass both call it.
std::unique_ptr<struct archive, ReadArchiveDeleter> openTar(const QString &tarPath)
{
    std::unique_ptr<struct archive, ReadArchiveDeleter> reader(archive_read_new());
    if (!reader)
        fail(QStringLiteral("archive_read_new failed."));
    // Only the tar format is enabled and no decompression filter, so the inflated data must itself
    // be plain tar.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(tarPath).constData(), ChunkSize)
        != ARCHIVE_OK)
        return nullptr;
    return reader;
}

// True when the tar archive holds at least one entry and every entry's data is there up to the
// archive's end. A cut entry, bytes that are no tar archive or an archive without entries would
// otherwise be taken for a finished extraction.
bool isWholeTar(const QString &tarPath)
{
    const auto reader = openTar(tarPath);
    if (!reader)
        return false;
    qint64 entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return entries > 0;
        // Result codes get more negative with severity. A warning still delivers a usable entry
        // and passes; failed and fatal results do not.
        if (rc < ARCHIVE_WARN)
            return false;
        ++entries;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data;
        // The blocks are fetched for their result code alone, so the body is empty. ARCHIVE_EOF
        // here marks the end of this entry's data, not of the archive; another code means that the
        // data is cut or damaged.
        while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK
            || data == ARCHIVE_WARN) { }
        if (data != ARCHIVE_EOF)
            return false;
    }
}

// Writes the entries of a tar archive that isWholeTar accepted into `outDir`.
void extractTar(const QString &tarPath, const QDir &outDir, const QString &corruptMessage)
{
    const auto reader = openTar(tarPath);
    if (!reader)
        fail(corruptMessage);

    QDir().mkpath(outDir.absolutePath());
    const QString root = outDir.absolutePath();
    // Shared by all entries of this run, so a folder holding a thousand files is checked on disk
    // once.
    QSet<QString> known;
    archive_entry *entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN)
            fail(corruptMessage); // checked whole before, so the temporary copy changed
        const QStringList parts = safeEntryParts(entry);
        // Moving on without reading the data is fine: libarchive skips what is left of an entry
        // when the next header is requested.
        if (parts.isEmpty())
            continue;
        const QString path = root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            // Every part of a folder entry's name is a folder, hence the full count.
            if (makeFoldersInside(root, parts, parts.size(), known) == DirResult::Refused)
                qWarning("ab: skipped a folder entry that leads through a link");
        } else if (type == AE_IFREG) {
            // The last part is the file itself, so only the parts before it are made as folders.
            switch (makeFoldersInside(root, parts, parts.size() - 1, known)) {
            case DirResult::Refused:
                qWarning("ab: skipped a file entry that leads through a link");
                // Inside the switch, continue belongs to the enclosing for loop and goes on to the
                // next entry.
                continue;
            case DirResult::Failed:
                fail(QStringLiteral("create %1 error. %2")
                         .arg(path, QStringLiteral("Cannot create its folder")));
            case DirResult::Ok:
                break;
            }
            writeEntryData(reader.get(), path, corruptMessage);
        }
    }
}

// Deflates what the tar writer produces straight into the archive file.
struct DeflateSink
{
    QSaveFile *file = nullptr;
    z_stream zs {};
    std::vector<char> buffer = std::vector<char>(ChunkSize);
    QString error;

    bool put(const void *data, size_t length, int flush)
    {
        // zlib declares its input pointer without const but does not write through it.
        zs.next_in = static_cast<Bytef *>(const_cast<void *>(data));
        zs.avail_in = static_cast<uInt>(length);
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef *>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                error = QStringLiteral("compress data failed.");
                return false;
            }
            // The buffer starts empty on each pass, so what is no longer available is what deflate
            // has just produced.
            const qint64 have = static_cast<qint64>(buffer.size()) - zs.avail_out;
            if (have > 0 && file->write(buffer.data(), have) != have) {
                error = QStringLiteral("write %1 error. %2")
                            .arg(file->fileName(), file->errorString());
                return false;
            }
            // With Z_FINISH, deflate is repeated until it reports the end of the stream. Otherwise
            // the input must be used up and the output must have room left: a completely full
            // buffer may mean that more is waiting inside zlib, so the loop goes round again even
            // with avail_in at 0.
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_out != 0 && zs.avail_in == 0))
                return true;
        }
    }

    // Returning the full length tells libarchive that the whole block was taken. On failure the
    // text is stored in the archive as well, so archiveError shows the real cause to code that
    // knows only the writer.
    static la_ssize_t write(struct archive *a, void *self, const void *data, size_t length)
    {
        auto *sink = static_cast<DeflateSink *>(self);
        if (!sink->put(data, length, Z_NO_FLUSH)) {
            archive_set_error(a, EIO, "%s", sink->error.toUtf8().constData());
            return -1;
        }
        return static_cast<la_ssize_t>(length);
    }
};

QStringList sortedNames(const QDir &dir, QDir::Filters filters)
{
    QStringList names = dir.entryList(filters, QDir::NoSort);
    // Gives the same entry order whatever order the file system lists names in. The comparison is
    // by character code, so "Z" comes before "a".
    std::sort(names.begin(), names.end()); // by name, case-sensitive
    return names;
}

} // namespace

void extractAbFileThrow(const QString &abPath, const QDir &outDir, const QString &corruptMessage)
{
    QFile in(abPath);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("open %1 error. %2").arg(abPath, in.errorString()));
    // The header is read line by line with a cap, so a file of one endless line costs nothing.
    QByteArray line;
    if (!readHeaderLine(in, line, abPath))
        fail(QString::fromLatin1(NotComplete));
    if (line.endsWith('\r'))
        line.chop(1);
    if (line != Magic)
        fail(QStringLiteral("The backup file is not an Android backup."));
    // Reads lines two to four into the same variable, which leaves the encryption name in it after
    // the loop.
    for (int i = 1; i < 4; ++i) {
        if (!readHeaderLine(in, line, abPath))
            fail(QString::fromLatin1(NotComplete));
    }
    if (!isUnencrypted(line))
        fail(QStringLiteral(
            "Your backup file is encrypted. Please backup again without entering a password."));

    QTemporaryFile tar(QDir(privateTempDir()).filePath(QStringLiteral("ab-extract-XXXXXX.tar")));
    if (!tar.open())
        fail(QStringLiteral("create %1 error. %2").arg(tar.fileTemplate(), tar.errorString()));
    // The file now stands just behind the fourth line feed, where the zlib stream begins.
    if (!inflateWhole(in, tar, abPath))
        fail(corruptMessage);
    in.close();
    // Closing keeps the file and its name; it is deleted when `tar` is destroyed, at the end of
    // this function or on a throw.
    tar.close();
    // Checked whole before anything is written: a damaged archive leaves `outDir` as it was.
    if (!isWholeTar(tar.fileName()))
        fail(corruptMessage);
    extractTar(tar.fileName(), outDir, corruptMessage);
}

void createAbFileThrow(const QDir &sourceDir, const QString &abPath)
{
    if (!sourceDir.exists())
        fail(QStringLiteral("open %1 error. %2")
                 .arg(sourceDir.absolutePath(), QStringLiteral("No such folder")));
    QSaveFile file(abPath);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("archive_write_open error (%1).").arg(sourceDir.absolutePath()));
    if (file.write(Header, sizeof Header - 1) != qint64(sizeof Header - 1))
        fail(QStringLiteral("write %1 error. %2").arg(abPath, file.errorString()));

    // The order of declarations matters: locals are destroyed in reverse, so the writer goes
    // first, then the zlib state, then the sink and the file. Freeing an open writer can still
    // call the sink.
    DeflateSink sink;
    sink.file = &file;
    if (deflateInit(&sink.zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        fail(QStringLiteral("compress data failed."));
    const std::unique_ptr<z_stream, int (*)(z_stream *)> zguard(&sink.zs, deflateEnd);

    const std::unique_ptr<struct archive, WriteArchiveDeleter> writer(archive_write_new());
    // libarchive adds no compression because the sink does it. A last block size of 1 keeps the
    // end of the tar from being padded to a full output block.
    if (!writer || archive_write_set_format_ustar(writer.get()) != ARCHIVE_OK
        || archive_write_add_filter_none(writer.get()) != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK
        || archive_write_open(writer.get(), &sink, nullptr, &DeflateSink::write, nullptr)
            != ARCHIVE_OK)
        fail(QStringLiteral("archive_write_open error (%1).").arg(sourceDir.absolutePath()));

    addDirToArchiveThrow(writer.get(), sourceDir, QDir(QStringLiteral("/")));

    // Closing sends the tar's end marker through the sink, so it must happen before the deflate
    // stream is finished. The sink's own text is preferred because it names the failing step.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(sink.error.isEmpty()
                ? QStringLiteral("write %1 error. %2").arg(abPath, archiveError(writer.get()))
                : sink.error);
    // Pushes out what zlib still holds and writes the stream's end and checksum; without it the
    // archive would read as cut short.
    if (!sink.put(nullptr, 0, Z_FINISH))
        fail(sink.error);
    if (!file.commit())
        fail(QStringLiteral("write %1 error. %2").arg(abPath, file.errorString()));
}

void addDirToArchiveThrow(struct archive *writer, const QDir &sourceDir, const QDir &entryDir)
{
    const QString folder = sourceDir.absolutePath();
    // An unreadable folder would list as empty and its files would be missing from the archive
    // without a word.
    if (!QFileInfo(folder).isReadable())
        fail(QStringLiteral("open %1 error. %2").arg(folder, QStringLiteral("Permission denied")));

    std::vector<char> piece(CopyPiece);
    for (const QString &name :
        sortedNames(sourceDir, QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const QFileInfo info(sourceDir.filePath(name));
        const QString path = info.absoluteFilePath();
        // With `entryDir` "/apps" and the name "a.txt" the path is "/apps/a.txt", and mid(1) drops
        // the slash to leave "apps/a.txt".
        const QByteArray entryName = entryDir.filePath(name).mid(1).toUtf8();
        // The tar header carries the size and goes out before the data, so exactly this many bytes
        // must follow.
        const qint64 size = info.size();
        const qint64 time
            = info.lastModified().isValid() ? info.lastModified().toSecsSinceEpoch() : 0;

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("open %1 error. %2").arg(path, file.errorString()));

        const std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_copy_pathname(entry.get(), entryName.constData());
        archive_entry_set_size(entry.get(), size);
        archive_entry_set_mode(entry.get(), EntryMode);
        // Fixed owner and device numbers keep the values of the packing computer out of the
        // archive.
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_dev(entry.get(), 0);
        archive_entry_set_ino(entry.get(), 0);
        archive_entry_set_atime(entry.get(), time, 0);
        archive_entry_set_ctime(entry.get(), time, 0);
        archive_entry_set_mtime(entry.get(), time, 0);
        if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
            fail(QStringLiteral("write %1 error. %2").arg(path, archiveError(writer)));

        qint64 total = 0;
        for (;;) {
            const qint64 n = file.read(piece.data(), piece.size());
            if (n < 0)
                fail(QStringLiteral("read %1 error. %2").arg(path, file.errorString()));
            if (n == 0)
                break;
            // Example: size was 100000 but the file now holds 140000 bytes. The first piece brings
            // the total to 65536, the second would make 131072, so the loop stops and the mismatch
            // below throws. A file that shrank ends with a smaller total and throws as well.
            if (total + n > size)
                break; // grew while being packed: caught below
            if (archive_write_data(writer, piece.data(), size_t(n)) != n)
                fail(QStringLiteral("write %1 error. %2").arg(path, archiveError(writer)));
            total += n;
        }
        if (total != size)
            fail(QStringLiteral("read %1 error. %2")
                     .arg(path, QStringLiteral("The file changed while it was being packed")));
        if (archive_write_finish_entry(writer) != ARCHIVE_OK)
            fail(QStringLiteral("write %1 error. %2").arg(path, archiveError(writer)));
    }

    // Links to folders are left out, so the recursion cannot run in circles through them.
    for (const QString &name : sortedNames(
             sourceDir, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        addDirToArchiveThrow(writer, QDir(sourceDir.filePath(name)), QDir(entryDir.filePath(name)));
    }
}
