/*
 * Replaces a database on the phone by renaming files over a su session, with a way back. New files
 * are first copied under temporary names, and the old files that exist are listed; swapThrow needs
 * both lists filled. It moves the old files aside, then the new ones into place, and a refused
 * rename leads to putBackThrow. The place and inPlace marks record how far each file got, which
 * steers both the way back and the error text.
 */
#include "rootdatabaseswap.h"

#include "sucommand.h"

#include <QStringList>
#include <stdexcept>

namespace {

const QString TemporarySuffix = QStringLiteral(".vintelbar-new");
const QString AsideSuffix = QStringLiteral(".vintelbar-old-");
// Side files go aside before the database and come back after it: a database left alone is
// whole as of its last checkpoint, while a -wal without its database would be replayed into
// whatever database the messenger makes next.
const QStringList SideSuffixes
    = { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") };

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace

RootDatabaseSwap::RootDatabaseSwap(
    QIODevice *session, const QString &database, const QString &stamp)
    : m_session(session)
    , m_database(database)
    , m_stamp(stamp)
{
}

QString RootDatabaseSwap::temporaryName(const QString &target)
{
    return target + TemporarySuffix;
}

int RootDatabaseSwap::stageThrow(const QString &staged, const QString &target)
{
    // The entry is recorded before the copy runs, so a copy that fails halfway is still found by
    // removeTemporariesThrow.
    const QString temporary = temporaryName(target);
    m_new.append({ temporary, target, false });
    return su_cpfile(m_session, staged, temporary);
}

void RootDatabaseSwap::removeTemporariesThrow()
{
    for (const NewFile &file : std::as_const(m_new)) {
        if (!file.inPlace)
            removeThrow(file.temporary);
    }
}

void RootDatabaseSwap::findOldFilesThrow()
{
    m_old.clear();
    QStringList suffixes = SideSuffixes;
    // The empty suffix stands for the database itself and comes last, so swapThrow moves it after
    // its side files and the reversed loops reach it first.
    suffixes << QString();
    for (const QString &suffix : std::as_const(suffixes)) {
        const QString file = m_database + suffix;
        // Only files that exist are listed. With stamp 7, k.db-wal would go aside as
        // k.db-wal.vintelbar-old-7.
        if (su_existsThrow(m_session, file))
            m_old.append({ file, file + AsideSuffix + m_stamp, Place::Original });
    }
}

int RootDatabaseSwap::renameThrow(const QString &from, const QString &to)
{
    // The two-argument arg() fills both places in one pass, so a %1 or %2 inside a path is not
    // replaced again.
    return su_command(
        m_session, QStringLiteral("mv %1 %2").arg(shellQuoteThrow(from), shellQuoteThrow(to)));
}

int RootDatabaseSwap::removeThrow(const QString &path)
{
    return su_command(m_session, QStringLiteral("rm -f %1").arg(shellQuoteThrow(path)));
}

bool RootDatabaseSwap::swapThrow(QString &message)
{
    bool renamed = true;
    try {
        for (OldFile &file : m_old) {
            // Set before the command: if the session throws, nobody knows whether the rename took
            // effect, and oldFilesText then names both paths.
            file.place = Place::Moving;
            renamed = renameThrow(file.path, file.aside) == 0;
            file.place = renamed ? Place::Aside : Place::Original;
            if (!renamed) {
                message = QStringLiteral("cant rename %1 to %2.").arg(file.path, file.aside);
                break;
            }
        }
        // Skipped entirely when an old file could not be moved aside, so no new file lands on an
        // old one still in its place.
        for (qsizetype i = 0; renamed && i < m_new.size(); ++i) {
            NewFile &file = m_new[i];
            renamed = renameThrow(file.temporary, file.target) == 0;
            file.inPlace = renamed;
            if (!renamed)
                message = QStringLiteral("cant rename %1 to %2.").arg(file.temporary, file.target);
        }
    } catch (const std::exception &) {
        fail(QStringLiteral("The connection to the phone was lost while the Kik database on it "
                            "was being replaced.")
            + oldFilesText());
    }
    if (!renamed)
        return putBackThrow(message);

    // The new database is in place; what is aside is only the replaced one.
    try {
        // A failure here no longer changes the result, as the new files already carry their final
        // names.
        for (const OldFile &file : std::as_const(m_old))
            removeThrow(file.aside);
    } catch (const std::exception &e) {
        qDebug("RootDatabaseSwap: the replaced database stays aside on the phone, %s", e.what());
    }
    return true;
}

bool RootDatabaseSwap::putBackThrow(const QString &failure)
{
    bool whole = true;
    try {
        // A new side file with no old one of its name would be read with the old database.
        for (qsizetype i = m_new.size() - 1; i >= 0; --i) {
            NewFile &file = m_new[i];
            if (!file.inPlace)
                continue;
            // A new file whose target matches an old path is left alone, because moving the old
            // file back overwrites it.
            bool replacesOld = false;
            for (const OldFile &old : std::as_const(m_old))
                replacesOld = replacesOld || old.path == file.target;
            if (!replacesOld && removeThrow(file.target) != 0)
                whole = false;
        }
        // Backwards through the list, so the database returns before its side files.
        for (qsizetype i = m_old.size() - 1; i >= 0; --i) {
            OldFile &file = m_old[i];
            if (file.place != Place::Aside)
                continue;
            file.place = Place::Moving;
            const bool back = renameThrow(file.aside, file.path) == 0;
            // A refused rename leaves the file aside, and the error text then gives that name.
            file.place = back ? Place::Original : Place::Aside;
            whole = whole && back;
        }
        removeTemporariesThrow();
    } catch (const std::exception &) {
        fail(QStringLiteral("The connection to the phone was lost while the Kik database on it "
                            "was being put back.")
            + oldFilesText());
    }
    // Thrown only after every file has been tried, so the text lists the final place of each.
    if (!whole)
        fail(failure + QStringLiteral(" The phone's files could not all be put back.")
            + oldFilesText());
    return false;
}

QString RootDatabaseSwap::oldFilesText() const
{
    QStringList names;
    // The database first.
    for (qsizetype i = m_old.size() - 1; i >= 0; --i) {
        const OldFile &file = m_old.at(i);
        switch (file.place) {
        case Place::Original:
            names << file.path;
            break;
        case Place::Aside:
            names << file.aside;
            break;
        case Place::Moving:
            names << QStringLiteral("%1 or %2").arg(file.aside, file.path);
            break;
        }
    }
    if (names.isEmpty())
        return QString();
    return QStringLiteral(" The phone's previous database is in: %1.")
        .arg(names.join(QStringLiteral(", ")));
}
