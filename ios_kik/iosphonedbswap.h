#pragma once

#include <QList>
#include <QString>

class AfcClient;

// Puts a new messenger database, already on the phone under a temporary name beside the old
// one, in place of the old one in the messenger's container. The old database's -shm, -wal and
// -journal are renamed aside first (under names no file has), the new file is renamed over the
// database, and only then are the aside files removed: the old database never loses its -wal or
// -journal and the new one never meets an old -wal or -journal, which the messenger would play
// back over it.
//
// A failure before the database is renamed puts the aside files back and removes the temporary
// file, so the phone is as it was. When that cannot be done (the connection is gone), the error
// names every file that may be left aside and what it belongs to.
class IOSPhoneDbSwap
{
public:
    // afc is the open connection to the container (not owned); database and newDatabase are
    // phone paths. Nothing touches the phone yet.
    IOSPhoneDbSwap(AfcClient &afc, const QString &database, const QString &newDatabase);

    // The swap. Throws std::runtime_error with the reason and, where files may be left on the
    // phone, their names. Aside files that cannot be removed once the new database is in place
    // are only logged: the messenger never reads them.
    void swapThrow();
    // Removes the temporary file (after a failed upload or a cancel); returns "" when it is gone,
    // else a sentence (with a leading space) naming it as left on the phone.
    QString removeNew();

private:
    struct Aside
    {
        QString path;
        QString aside;
    };

    QString freeNameThrow(const QString &path) const;
    bool putBack(const Aside &a);
    [[noreturn]] void rollBackThrow(const QList<Aside> &moved, const QString &text);
    static QString asideList(const QList<Aside> &files);

    AfcClient &m_afc;
    QString m_database;
    QString m_newDatabase;
};
