// Feeds arbitrary bytes to the Android backup archive reader. The first byte picks the form:
//   0: the rest is the whole archive file;
//   1: the rest is the tar content behind a valid header and zlib stream;
//   2: the rest describes tar entries (type, name, link, data), built into well-formed headers
//      behind a valid header and zlib stream, so that the entry checks see hostile names and
//      types without the fuzzer having to find tar checksums.
// Whatever the input, nothing may appear beside the output folder.
#include "abfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

QByteArray octal(qint64 value, int width)
{
    return QByteArray::number(value, 8).rightJustified(width - 1, '0').right(width - 1) + '\0';
}

QByteArray tarHeader(const QByteArray &name, char type, const QByteArray &link, qint64 size)
{
    QByteArray h(512, '\0');
    h.replace(0, qMin<qsizetype>(name.size(), 100), name.left(100));
    h.replace(100, 8, octal(0644, 8));
    h.replace(108, 8, octal(0, 8));
    h.replace(116, 8, octal(0, 8));
    h.replace(124, 12, octal(size, 12));
    h.replace(136, 12, octal(0, 12));
    h.replace(148, 8, QByteArray(8, ' '));
    h[156] = type;
    h.replace(157, qMin<qsizetype>(link.size(), 100), link.left(100));
    h.replace(257, 8,
        QByteArray("ustar\0"
                   "00",
            8));
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    h.replace(148, 8, octal(sum, 7) + ' ');
    return h;
}

// Records: type byte, name length, name, link length, link, data length, data.
QByteArray describedTar(const QByteArray &in)
{
    static const char types[] = { '0', '5', '2', '1', '3', '6', '7', 'x', 'L', 'g' };
    QByteArray tar;
    qsizetype pos = 0;
    const auto take = [&](qsizetype n) {
        const QByteArray part = in.mid(pos, n);
        pos += n;
        return part;
    };
    while (pos < in.size()) {
        const char type = types[static_cast<unsigned char>(in[pos++]) % sizeof types];
        const QByteArray name = take(pos < in.size() ? static_cast<unsigned char>(in[pos++]) : 0);
        const QByteArray link = take(pos < in.size() ? static_cast<unsigned char>(in[pos++]) : 0);
        const QByteArray data = take(pos < in.size() ? static_cast<unsigned char>(in[pos++]) : 0);
        tar += tarHeader(name, type, link, data.size());
        tar += data + QByteArray((512 - data.size() % 512) % 512, '\0');
    }
    return tar + QByteArray(1024, '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    if (!root.isValid() || size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QByteArray archive;
    switch (data[0] % 3) {
    case 0:
        archive = rest;
        break;
    case 1:
        archive = QByteArray("ANDROID BACKUP\n1\n1\nnone\n") + qCompress(rest).mid(4);
        break;
    default:
        archive = QByteArray("ANDROID BACKUP\n1\n1\nnone\n") + qCompress(describedTar(rest)).mid(4);
        break;
    }

    const QString abPath = root.filePath(QStringLiteral("in.ab"));
    const QString outPath = root.filePath(QStringLiteral("out"));
    {
        QFile file(abPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(archive);
    }
    try {
        extractAbFileThrow(abPath, QDir(outPath), QStringLiteral("corrupt"));
    } catch (const std::runtime_error &) {
    }
    const QStringList beside
        = QDir(root.path())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : beside) {
        if (name != QLatin1String("in.ab") && name != QLatin1String("out"))
            std::abort(); // something was written outside the output folder
    }
    QDir(outPath).removeRecursively();
    return 0;
}
