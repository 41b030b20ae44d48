/*
 * Maps an asset identifier to paths on the phone by querying a local copy of its library database.
 * The queries open the database on demand, bind the identifier as a parameter and look at one row
 * at most. A file path is joined inside the SQL, while a thumbnail path is computed here from the
 * row's kind, time, folder and file name. An empty string means that no path can be given.
 */
#include "iosassetdb.h"

#include <QRegularExpression>

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where the Photos library counts its times from.
constexpr qint64 kAppleEpochOffset = 978307200;

} // namespace

IOSAssetDb::IOSAssetDb(const QString &path)
    : path(path)
{
}

IOSAssetDb::~IOSAssetDb() = default;

void IOSAssetDb::ensureOpenThrow()
{
    // Mode 2 is SQLite's read-write flag without the create flag, so a missing copy is an error
    // and not a new, empty database.
    if (!handle())
        openThrow(path, 2);
}

bool IOSAssetDb::hasAssetThrow(const QString &uuid)
{
    ensureOpenThrow();
    Sqlite3Cursor cursor = queryThrow(
        Sqlite3Sql("select 1 from ZGENERICASSET where ZUUID=? limit 1").addTextParam(uuid));
    return cursor.moveNext();
}

QString IOSAssetDb::assetPathThrow(const QString &uuid)
{
    ensureOpenThrow();
    // The alias must match the name given to getText below. A row with DCIM/100APPLE and
    // IMG_0001.JPG gives /DCIM/100APPLE/IMG_0001.JPG.
    Sqlite3Cursor cursor
        = queryThrow(Sqlite3Sql("select '/'||ZDIRECTORY||'/'||ZFILENAME as path from ZGENERICASSET "
                                "where ZUUID=? limit 1")
                         .addTextParam(uuid));
    if (!cursor.moveNext())
        return QString();
    return cursor.getText(QStringLiteral("path"));
}

QString IOSAssetDb::thumbnailPathThrow(const QString &uuid)
{
    ensureOpenThrow();
    Sqlite3Cursor cursor = queryThrow(
        Sqlite3Sql("select * from ZGENERICASSET where ZUUID=? limit 1").addTextParam(uuid));
    if (!cursor.moveNext())
        return QString();
    const int kind = cursor.getInt(QStringLiteral("ZKIND"));
    const int modified = cursor.getInt(QStringLiteral("ZMODIFICATIONDATE"));
    const QString fileName = cursor.getText(QStringLiteral("ZFILENAME"));
    const QString directory = cursor.getText(QStringLiteral("ZDIRECTORY"));

    static const QRegularExpression dcimFolder(
        QStringLiteral("(\\d+APPLE)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = dcimFolder.match(directory);
    if (!match.hasMatch())
        return QString();
    const QString folder = match.captured(1);

    if (kind == 0) {
        // The phone names thumbnails by the time as a 32-bit number: a time past 2038 wraps.
        const qint32 t = qint32(quint32(quint64(qint64(modified) + kAppleEpochOffset)));
        // The remainder of a negative number is negative in C++, so 100 is added and the remainder
        // taken again. A stored 1200000000 becomes 2178307200, wraps to -2116660096 and leaves
        // -96, hence bucket 4, written "04".
        const int bucket = (t % 100 + 100) % 100;
        // One arg() call: a "%" in a phone file name is never taken for a placeholder.
        return QStringLiteral("/DCIM/.THMB/%1/%2___%3.%4")
            .arg(QStringLiteral("%1").arg(bucket, 2, 10, QLatin1Char('0')), folder, fileName,
                QString::number(t));
    }
    if (kind == 1) {
        // Keeps the text before the first dot: IMG_0002.MOV becomes IMG_0002.THM, but a.b.MOV
        // becomes a.THM.
        return QStringLiteral("/PhotoData/Metadata/DCIM/%1/%2.THM")
            .arg(folder, fileName.section(QLatin1Char('.'), 0, 0));
    }
    return QString();
}
