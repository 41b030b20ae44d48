/*
 * Finds the program's folders and supplies helpers for file names, digests, HTML text and folder
 * trees. The data folder is decided in steps: makerDataRoot gives the default place, a redirect
 * file there may name another, and dataDir keeps the outcome in a static string guarded by a
 * mutex. localDatabasesDir and dataCacheDir build on that path. Writing a redirect does not touch
 * the kept path, so it takes effect in the next run or after resetDataDirCache.
 */
#include "common.h"

#include "desktopopen.h"
#include "privatetemp.h"
#include "version.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>

namespace {

// No path is longer than this; a bigger redirect file is not a path.
const qint64 kMaxRedirectBytes = 64 * 1024;

// The redirect lies in the maker folder, not in the data folder, because it has to be found before
// the data folder is known.
QString redirectFilePath()
{
    return QDir(makerDataRoot())
        .absoluteFilePath(QString::fromLatin1(kProductId) + QLatin1String(".redirect"));
}

QMutex &dataDirMutex()
{
    static QMutex mutex;
    return mutex;
}

// An empty string means not decided yet. Callers hold dataDirMutex while they use the reference.
QString &cachedDataDir()
{
    static QString path;
    return path;
}

} // namespace

QString makerDataRoot()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(home).absoluteFilePath(QStringLiteral("QuillMarten"));
}

QString readDataDirRedirect()
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte more than the limit is requested so that an oversized file shows itself: 65536
    // bytes are accepted, while 65537 are refused instead of being cut to a wrong path.
    const QByteArray bytes = file.read(kMaxRedirectBytes + 1);
    if (bytes.size() > kMaxRedirectBytes)
        return {};
    const qsizetype nul = bytes.indexOf('\0');
    const QString target = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    // Only a folder can hold the data folder; a file there would leave the program without one.
    if (target.isEmpty() || !QFileInfo(target).isDir())
        return {};
    return target;
}

void writeDataDirRedirect(const QString &folder)
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(folder.toUtf8());
    file.flush();
}

QDir dataDir()
{
    QString path;
    {
        // The lock covers the decision and the copy into path; the folder is created after it is
        // released, which is harmless when two threads do it at once, since mkpath succeeds on an
        // existing folder.
        QMutexLocker lock(&dataDirMutex());
        QString &cached = cachedDataDir();
        if (cached.isEmpty()) {
            QString root = readDataDirRedirect();
            if (root.isEmpty())
                root = makerDataRoot();
            cached = QDir(root).absoluteFilePath(QString::fromLatin1(kProductId));
        }
        path = cached;
    }
    QDir().mkpath(path);
    return QDir(path);
}

void resetDataDirCache()
{
    QMutexLocker lock(&dataDirMutex());
    cachedDataDir().clear();
}

QDir localDatabasesDir()
{
    const QString path = dataDir().absoluteFilePath(QStringLiteral("local_databases"));
    QDir().mkpath(path);
    return QDir(path);
}

QDir dataCacheDir()
{
    return QDir(dataDir().absoluteFilePath(QStringLiteral("cache")));
}

QString uniqueFilePath(const QString &path)
{
    qint64 number = 0;
    return uniqueFilePath(path, number);
}

QString uniqueFilePath(const QString &path, qint64 &number)
{
    // A start number above 0 skips the test of path itself: with 4 the first name tried is
    // "<base>(4)". Nothing is created here, so the same number comes back until the caller has
    // made the file.
    if (number <= 0) {
        number = 0;
        if (!QFile::exists(path))
            return path;
        number = 1;
    }
    // A name that begins with its only dot has an empty base: ".bashrc" becomes "(1).bashrc".
    const QFileInfo info(path);
    const QString base = info.baseName();
    const QString suffix = info.suffix();
    const QDir folder = info.absoluteDir();
    for (;; ++number) {
        QString candidate = folder.absoluteFilePath(QStringLiteral("%1(%2)").arg(base).arg(number));
        if (!suffix.isEmpty())
            candidate += QLatin1Char('.') + suffix;
        if (!QFile::exists(candidate))
            return candidate;
    }
}

QString validFileName(const QString &name)
{
    static const char *const reserved[] = { "CON", "PRN", "AUX", "CLOCK$", "NUL", "COM1", "COM2",
        "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1" };
    const QFileInfo info(name);
    const QString base = info.baseName();
    for (const char *device : reserved) {
        // Only the first and last parts of a reserved name survive, and the base keeps its case:
        // "con.tar.gz" becomes "$$con$$.gz".
        if (base.compare(QLatin1String(device), Qt::CaseInsensitive) == 0) {
            QString result = QStringLiteral("$$") + base + QStringLiteral("$$");
            if (!info.suffix().isEmpty())
                result += QLatin1Char('.') + info.suffix();
            return result;
        }
    }
    // Static, so the pattern is built once. The characters are dropped, not replaced: "a/b: c.txt"
    // becomes "ab c.txt", and two different names can end up the same.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\n\\r\\t]"));
    QString result = name;
    result.remove(forbidden);
    return result.trimmed();
}

QString md5Hex(const QString &text)
{
    return md5HexOfBytes(text.toUtf8(), false);
}

QString md5HexOfBytes(const QByteArray &data, bool dashed)
{
    const QString hex
        = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    if (!dashed || hex.size() != 32)
        return hex;
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString htmlEscape(const QString &text)
{
    QString result = text;
    // The ampersand must come first, or the "&" of the entities added below would be escaped again
    // and "<" would end as "&amp;lt;". The line break comes last for the same reason, since its
    // tag contains "<" and ">".
    result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    result.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return result;
}

QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

QString htmlAttributeEscape(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Each source character is looked at once, so the "&" of an entity already written is not
    // escaped a second time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            result += QLatin1String("&amp;");
            break;
        case '<':
            result += QLatin1String("&lt;");
            break;
        case '>':
            result += QLatin1String("&gt;");
            break;
        case '"':
            result += QLatin1String("&quot;");
            break;
        case '\'':
            result += QLatin1String("&#39;");
            break;
        default:
            result += c;
        }
    }
    return result;
}

void removeDir(const QString &folder)
{
    const QFileInfo top(folder);
    // Tested before isDir, which follows links and would report a link to a folder as a folder.
    if (top.isSymLink()) {
        // Removing the link is all; its target may be anything, anywhere.
        QFile::remove(top.absoluteFilePath());
        return;
    }
    if (!top.isDir())
        return;
    const QDir dir(top.absoluteFilePath());
    // Hidden and system entries, which include broken links and sockets, have to be listed too;
    // one left behind would keep the folder from being empty.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // A link to a folder also answers true to isDir; the second test sends it to
        // QFile::remove, which deletes the link and not its target.
        if (entry.isDir() && !entry.isSymLink())
            removeDir(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath());
    }
    // rmdir deletes empty folders only, so one entry that could not be removed keeps this folder
    // and those above it.
    QDir().rmdir(top.absoluteFilePath());
}

void openInExplorer(const QString &path)
{
    Os::openLocalPath(path);
}

void shellOpen(const QString &target)
{
    Os::openTarget(target);
}

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The backslash is an ordinary character in Linux file names but separates folders on Windows,
    // so it is refused as well.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

bool isPathInside(const QString &root, const QString &path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanPath = QDir::cleanPath(QDir(cleanRoot).absoluteFilePath(path));
    // The closing slash makes the comparison stop at a folder boundary: for root "/a/b" the path
    // "../bc/x" becomes "/a/bc/x", which starts with "/a/b" but not with "/a/b/". The root "/"
    // already ends in one.
    const QString prefix
        = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    // The length test matters for the root "/", where the cleaned path "/" equals the prefix and
    // would otherwise count as inside itself.
    return cleanPath.size() > prefix.size() && cleanPath.startsWith(prefix);
}

QString privateTempDir()
{
    return Os::privateTempDir();
}
