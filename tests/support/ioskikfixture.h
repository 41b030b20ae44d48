#pragma once

#include "sqlitefixture.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// Writes copies of the iPhone messenger's Core Data store ("Documents/kik.sqlite" below an app
// container folder) for tests and benchmarks, straight through SQLite so that the code under
// test is not used to make its input. Every call reports failure through ok()/error(); after
// the first failure the others do nothing.
class IosKikDbBuilder
{
public:
    // How the entities are numbered in Z_PRIMARYKEY. Alphabetical: the seven entities the
    // program uses are 1..7 in name order. Scattered: they lie between unrelated entities with
    // gaps (KikChat 5, KikMessage 11, KikUser 14, ...), so no number can be taken for granted.
    enum class Numbering { Alphabetical, Scattered };

    struct Options
    {
        Numbering numbering = Numbering::Alphabetical;
        QStringList missingEntities; // names left out of Z_PRIMARYKEY (their tables stay)
        QStringList missingIndexes; // of the three message indexes, those not created
    };

    // Creates root/Documents/kik.sqlite (and its folders), replacing any file and companions
    // there, with the tables, join tables, indexes and Z_PRIMARYKEY rows and no other rows.
    explicit IosKikDbBuilder(const QString &root, const Options &options);
    explicit IosKikDbBuilder(const QString &root);
    // Opens the "Documents/kik.sqlite" below root that a builder made, to add rows to it.
    struct Existing
    {
    };
    IosKikDbBuilder(const QString &root, Existing);
    ~IosKikDbBuilder();
    IosKikDbBuilder(const IosKikDbBuilder &) = delete;
    IosKikDbBuilder &operator=(const IosKikDbBuilder &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString dbPath() const { return m_dbPath; }

    // The number of an entity in this file's numbering (also for a left-out one), 0 if unknown.
    int entity(const QString &name) const { return m_entities.value(name); }
    // Names of the join tables and their columns in this file's numbering.
    QString chatMessagesTable() const; // Z_<chat>MESSAGES (Z_<chat>CHAT, Z_<message>MESSAGES)
    QString chatColumn() const;
    QString messageColumn() const;

    // Runs SQL text (one or more statements, no parameters).
    void exec(const QString &sql);
    // Inserts one row; a null QVariant binds NULL, QByteArray binds a blob, integral types an
    // integer, double a real, anything else text. Returns the new row id (0 on failure).
    // Statements are kept prepared per column list, so bulk inserts are fast.
    qint64 insert(const QString &table, const SqlColumns &columns);

    // A ZKIKUSER row with Z_ENT/Z_OPT and a ZKIKUSEREXTRA row linked both ways. ppTimestamp is
    // stored as given (the messenger keeps milliseconds since 1970 as decimal text).
    qint64 addUser(const QString &jid, const QVariant &displayName, const QVariant &userName = {},
        const QVariant &ppTimestamp = {}, const QVariant &groupTag = {},
        const QVariant &ppUrl = {});
    // A ZKIKCHAT row for the user with its ZKIKCHATEXTRA row (unless withExtra is false).
    qint64 addChat(
        qint64 userPk, const QVariant &dateUpdated, bool withExtra = true, int flags = 274);
    // A ZKIKMESSAGE row: type 1 received, 2 sent, anything else a kind the program skips.
    // userPk 0 stores NULL. Times are Apple seconds.
    qint64 addMessage(int type, qint64 userPk, double timestamp, const QVariant &receivedTimestamp,
        const QVariant &body, const QString &stanzaId, const QByteArray &renderIns = {},
        const QVariant &internalId = {});
    // A ZKIKATTACHMENT row for the message with its ZKIKATTACHMENTEXTRA row.
    qint64 addAttachment(qint64 messagePk, const QString &contentId);
    void linkChatMessage(qint64 chatPk, qint64 messagePk);
    void addMember(qint64 groupPk, qint64 memberPk);
    void addAdmin(qint64 groupPk, qint64 adminPk);
    void addBan(qint64 groupPk, qint64 userPk);
    // Sets Z_MAX of every entity to max(Z_PK) of its table, plus extra for the named entity
    // (as if rows had been deleted after they were numbered).
    void updateMax(const QString &aheadEntity = {}, int extra = 0);

    void begin() { exec(QStringLiteral("BEGIN")); }
    void commit() { exec(QStringLiteral("COMMIT")); }
    // Switches the file to WAL mode so that later rows stay in "-wal" when the builder closes
    // (no checkpoint on close), as on a phone whose messenger is still running.
    void keepWal();
    // Closes the file; further calls fail.
    void close();

private:
    void fail(const QString &what);
    void create(const Options &options);

    sqlite3 *m_db = nullptr;
    QString m_dbPath;
    QString m_error;
    QHash<QString, int> m_entities;
    QHash<QString, sqlite3_stmt *> m_statements;
};

// The content of one attachment property list ("Documents/attachments/<content id>").
struct IosAttachmentPlist
{
    QString appId; // "app-id"; left out when null
    QList<QPair<QString, QString>> extra; // "extra": {key, val}
    QList<QPair<QString, QByteArray>> images; // "image": {name, value (data)}
    QList<QPair<QString, QString>> strings; // "string": {name, value}
    bool hasUri = false; // "uri" present (also when uris is empty)
    QList<QList<QPair<QString, QString>>> uris;
};

// The property list's bytes, XML or binary; written with libplist.
QByteArray iosAttachmentPlistBytes(const IosAttachmentPlist &plist, bool binary);
// A keyed archive of one dictionary as the messenger's content cache keeps it: "$objects" =
// ["$null", {NS.keys: UIDs, NS.objects: UIDs, $class: UID}, keys..., values..., class record],
// "$top" {"$0": UID 1}, "$archiver", "$version". Values are strings.
QByteArray iosKeyedArchiveBytes(const QList<QPair<QString, QString>> &entries, bool binary);

// The standard fixture, named so tests can check it.
namespace IosKikFixture {
inline const QString owner = QStringLiteral("owner_k0@talk.kik.com"); // Z_PK 1: the phone's owner
inline const QString alice = QStringLiteral("alice_k1@talk.kik.com");
inline const QString bob = QStringLiteral("bob_k2@talk.kik.com");
inline const QString carol = QStringLiteral("carol_k3@talk.kik.com");
inline const QString group = QStringLiteral("1100234_g@groups.kik.com");
inline const QString capsGroup = QStringLiteral("1100567_G@GROUPS.KIK.COM");
inline const QString quietGroup = QStringLiteral("1100999_g@groups.kik.com");

// Apple seconds of the fixture's first message.
constexpr double baseTime = 600000000.0;
// Bytes of the pictures inside the attachment property lists.
QByteArray previewBytes();
QByteArray iconBytes();

struct Options
{
    IosKikDbBuilder::Numbering numbering = IosKikDbBuilder::Numbering::Alphabetical;
    bool withWal = false; // the group messages (and their links) only in a non-empty "-wal"
    QStringList missingEntities;
    QStringList missingIndexes;
};

// Writes the container below root: "Documents/kik.sqlite" with the rows below, the attachment
// property lists, a metadata archive and profile pictures. Returns the database's path, or an
// empty string (with a warning) on failure.
//
// Users (Z_PK 1..7): 1 owner "Me"; 2 alice "Alice A" (user name "alice", picture time
// "1500000000123", picture URL, orig_ and thumb_ pictures); 3 bob "Bob" (picture time NULL,
// thumb_ picture only); 4 carol "Carol" (picture time "0", no pictures); 5 group "Friends"
// (tag "#friends", admins owner and alice, members owner, alice, bob (banned) and Z_PK 99
// which no user has); 6 capsGroup (no name, admins alice only, member carol); 7 quietGroup
// (no admin rows, no members).
// Chats (Z_PK 1..5): 1 alice, 2 bob, 3 group, 4 capsGroup (no extra row), 5 ZUSER 99 (skipped).
// Messages (Z_PK 1..10, times baseTime + offset seconds):
//   1 alice, received "hello" +10 (received +11), uid "u1", ZUSER alice
//   2 alice, sent "hi 😀" +20 with a render_ins blob, uid "u2"
//   3 alice, type 3 +25 (skipped, its link too)
//   4 group, from bob "group hi" +30, uid "u4", ZUSER bob
//   5 group, received "who?" +40, uid "u5", ZUSER NULL
//   6 bob, received gallery "c-gallery" +50, uid "u6" (binary plist, metadata archive fileURL)
//   7 bob, sent card "c-card" +60, uid "u7" (XML plist: strings, extra, uri, three images with
//     the preview bytes under two names)
//   8 bob, received +70, uid "u8", two attachment rows "c-first" then "c-second"
//   9 no chat link, received "orphan" +80, uid "u9"
//  10 bob, received +90, uid "u10", attachment "../evil" (a content id that is no file name)
// Internal ids: the message's Z_PK. Z_MAX: max(Z_PK), KikMessage 50 ahead.
QString write(const QString &root, const Options &options);
QString write(const QString &root);

// The text every message has in the change leaveHotJournal leaves unfinished.
inline const QString halfWritten = QStringLiteral("half-written");
// Leaves root's "Documents/kik.sqlite" (made by write without a -wal) as the messenger leaves it
// when it stops in the middle of a change: inside a transaction that never commits, every
// message's text becomes halfWritten and every user gets a long status, and with newMessages
// 300 messages are added; pages of that change are in the file already, and
// "kik.sqlite-journal" beside it holds the pages they replaced. Without its journal the file
// shows the new texts (without newMessages) or is inconsistent (with them). Returns an empty
// string, else what failed.
QString leaveHotJournal(const QString &root, bool newMessages);
// Leaves root's "Documents/kik.sqlite" (made by write without a -wal) as a messenger in
// journal_mode PERSIST leaves it after a committed change: "kik.sqlite-journal" stays beside the
// file with its header zeroed, holding nothing to undo. The change drops a table of filler rows
// made just before it, so the messages stay as write made them and the pages of that table are
// on the file's free-page list; then that list is dropped from the file's header, so that every
// row still reads but the integrity check names the pages no one uses. Returns an empty string,
// else what failed.
QString leavePersistedJournal(const QString &root);
} // namespace IosKikFixture
