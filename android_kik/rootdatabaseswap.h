#pragma once

#include <QList>
#include <QString>

class QIODevice;

// Puts new database files in place of the messenger's database on a phone, as root over an
// open companion session (used on the session's thread), so that no failure loses the old
// files: every new file first waits beside its target under a temporary name, then the old
// database and side files are renamed aside, the new files renamed into place, and only then
// are the aside files removed. A failed rename puts the aside files back.
//
// Paths are phone paths; every one enters the phone's shell quoted (shellQuoteThrow).
class RootDatabaseSwap
{
public:
    // database: the phone's database file; its side files are it with "-wal", "-shm" and
    // "-journal". stamp makes this swap's aside names its own, so that files an earlier,
    // broken swap left aside are never overwritten.
    RootDatabaseSwap(QIODevice *session, const QString &database, const QString &stamp);

    // The name a new file waits under beside target.
    static QString temporaryName(const QString &target);

    // Copies staged (a file on the phone) as root to the temporary name beside target, which is
    // the database or one of its side files; returns the copy's exit code (0: copied). The
    // temporary counts as written even after a failed copy, which may have left part of it.
    // Throws as su_cpfile does.
    int stageThrow(const QString &staged, const QString &target);
    // Removes every temporary written so far (exit codes ignored). Throws the protocol's
    // exceptions.
    void removeTemporariesThrow();
    // Finds out which of the database's files the phone has now; call it once the messenger
    // is stopped. Throws as su_existsThrow does.
    void findOldFilesThrow();

    // Renames the old files aside and the staged new files into place, then removes the aside
    // files (a failure there is only logged: the new database is in place). True when the new
    // files are in place. False, with "cant rename %1 to %2." in message, when a rename failed
    // and every old file is back under its own name (the temporaries removed). Throws
    // std::runtime_error naming the phone files that hold the old database when that is not
    // certain: the session was lost, or not everything could be put back.
    bool swapThrow(QString &message);

private:
    // Where a file is; "Moving" while its rename has been sent and not answered.
    enum class Place { Original, Moving, Aside };
    struct OldFile
    {
        QString path;
        QString aside;
        Place place = Place::Original;
    };
    struct NewFile
    {
        QString temporary;
        QString target;
        bool inPlace = false;
    };

    int renameThrow(const QString &from, const QString &to);
    int removeThrow(const QString &path);
    // Puts every old file back after the failure told in failure, removes the temporaries and
    // returns false; throws as swapThrow does when that cannot be made certain.
    bool putBackThrow(const QString &failure);
    // The sentence naming the phone files that hold the old database now (with a leading
    // blank; empty when the phone had none).
    QString oldFilesText() const;

    QIODevice *m_session;
    QString m_database;
    QString m_stamp;
    QList<OldFile> m_old; // side files first, the database last: the order they go aside
    QList<NewFile> m_new; // in the order staged: the database first
};
