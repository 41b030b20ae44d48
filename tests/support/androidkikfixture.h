#pragma once

#include "sqlitefixture.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

struct sqlite3;

// Writes copies of the Android messenger's own database ("kikDatabase.db") for tests and
// benchmarks, straight through SQLite so that the code under test is not used to make its input.
// Every call reports failure through ok()/error(); after the first failure the others do nothing.
class AndroidKikDbBuilder
{
public:
    // Current: every table the program reads or writes. Older: an earlier messenger version
    // without the optional tables KIKContentRetainCountTable and KIKConversationStatusTable.
    enum class Version { Current, Older };

    // Creates the file at dbPath (its folders too), replacing any file and companions there,
    // with the tables of the given version and no rows.
    explicit AndroidKikDbBuilder(const QString &dbPath, Version version = Version::Current);
    // Opens an existing file (for example one that write() made) to add rows to it.
    struct Existing
    {
    };
    AndroidKikDbBuilder(const QString &dbPath, Existing);
    ~AndroidKikDbBuilder();
    AndroidKikDbBuilder(const AndroidKikDbBuilder &) = delete;
    AndroidKikDbBuilder &operator=(const AndroidKikDbBuilder &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Runs SQL text (one or more statements, no parameters).
    void exec(const QString &sql);
    // Inserts one row; a null QVariant binds NULL, QByteArray binds a blob, integral types an
    // integer, anything else text. Returns the new row id (0 on failure).
    qint64 insert(const QString &table, const SqlColumns &columns);

    // One contact or group row; photoTimestamp null = NULL in the file.
    qint64 addContact(const QString &jid, const QString &displayName, const QString &userName,
        const QVariant &photoTimestamp = {}, bool isGroup = false, int isUserAdmin = 0,
        const QVariant &groupHashtag = {}, const QString &photoUrl = {});
    void addMember(const QString &groupJid, const QString &memberJid, int isAdmin, int isBanned);
    // One messagesTable row; renderInstructions is stored as given (Base64 text, or null).
    qint64 addMessage(const QString &binId, const QString &partnerJid, qint64 timestamp,
        const QString &uid, bool wasMe, const QString &body, const QString &contentId = {},
        const QString &appId = {}, const QVariant &renderInstructions = {},
        const QString &sysMsg = {}, const QString &statMsg = {});
    void addContent(
        const QString &contentId, int contentType, const QString &name, const QString &value);
    void addContentUri(const QString &contentId, const QString &priority, const QString &platform,
        const QString &uri);

    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    // Switches the file to WAL mode so that later rows stay in "-wal" when the builder closes
    // (no checkpoint on close), as on a phone whose messenger is still running.
    void keepWal();
    // Closes the file; further calls fail.
    void close();

private:
    void fail(const QString &what);

    sqlite3 *m_db = nullptr;
    QString m_error;
};

// The fixture's rows, named so tests can check them.
namespace AndroidKikFixture {
inline const QString alice = QStringLiteral("alice_k1@talk.kik.com");
inline const QString bob = QStringLiteral("bob_k2@talk.kik.com");
inline const QString carol = QStringLiteral("carol_k3@talk.kik.com");
inline const QString group = QStringLiteral("1100234_g@groups.kik.com");
inline const QString quietGroup = QStringLiteral("1100567_g@groups.kik.com");
inline const QString stranger = QStringLiteral("stranger_k9@talk.kik.com"); // no contact row

// Where the database lies below a backup tree's root.
QString dbPathUnder(const QString &root);

// Writes "apps/kik.android/db/kikDatabase.db" under root with the rows below; returns the
// database's path, or an empty string (with a warning) on failure.
//
// Contacts (row ids 1..5): alice (photo time 1500000000123, is_user_admin 1 and a hashtag that
// a contact ignores), bob (photo time NULL), carol (photo time 0, no messages), group "Friends"
// (admin, "#friends") and quietGroup (no name, not admin, no hashtag, no messages).
// Members of group: alice (admin), bob (banned), stranger (no contact row: skipped); of
// quietGroup: carol.
// Messages (row ids 1..16, times from base 1600000000000 ms):
//   1 alice<-alice "hello" +1000            2 alice, me, "hi :)" with a ":)" span  +2000
//   3 alice system message +9000 (skipped)  4 alice status message +9500 (skipped)
//   5 bin of no contact (skipped)           6 group from bob "group hi" +3000
//   7 group from stranger (null target) +4000
//   8 bob gallery "c1" +5000                9 bob, me, card sharing "c1" +6000
//  10 bob card "c2" +7000                  11 bob "c3" with no content rows +7500
//  12 bob render_instructions "" +8000     13 bob render_instructions "@@" (no bytes) +8100
//  14 bob ":(:(" two spans +8200           15 bob unknown smiley ":d" +8300
//  16 bob "../evil" names as pictures in content "c4" +8400
// Content "c1": string file-name, string app-name "Gallery", image preview "a1b2", image icon
// "ic1", extra "k" -> "v", type 5 row (ignored), three URIs; "c2": image png-preview "p.png",
// string app-name "sticker", one URI; "c4": image preview "../evil", icon "..", png-preview
// "a/b".
QString write(const QString &root,
    AndroidKikDbBuilder::Version version = AndroidKikDbBuilder::Version::Current);
constexpr qint64 baseTime = 1600000000000LL;

// Adds two messages from bob to the file at dbPath (one that write() made), both stored as the
// messenger stores a smiley: body ":(" with the span (0, 2, ":("); frownWithValue's span has the
// value "frown01", frownWithoutValue's has no value field. False (with a warning) on failure.
bool addFrowns(const QString &dbPath);
inline const QString frownWithValue = QStringLiteral("u-frown-value");
inline const QString frownWithoutValue = QStringLiteral("u-frown");

// The messenger's files on a fake phone whose file system is phoneDir (FakeCompanion::phoneDir):
// the rows of write() in "data/data/kik.android/databases/kikDatabase.db", with one more message
// from alice (uid walOnlyUid, "only in the wal", at baseTime + 9900) kept in its -wal file as
// on a phone whose messenger runs, and the thumbnails "a1b2", "ic1" and "p.png" (thumbnail())
// in "data/data/kik.android/files/staging/thumbs". Returns the database's path, or an empty
// string (with a warning) on failure.
QString writePhone(const QString &phoneDir);
inline const QString walOnlyUid = QStringLiteral("u-wal");
// The bytes of a thumbnail that writePhone puts on the phone.
QByteArray thumbnail(const QString &name);
// The phone's database and thumbnail folder below its file system.
QString phoneDbPath(const QString &phoneDir);
QString phoneThumbsDir(const QString &phoneDir);

// A large database for benchmarks at dbPath: chats contacts (a tenth of them groups with 8
// members each) and messages spread over them round robin, every 20th with a ":)" span;
// contentPercent of the messages carry a content (app name, file name, an "image:preview" and
// one URI) whose preview is named "prev-<n>", n the message's number, or, when previews > 0,
// the content's number modulo previews (so that many messages share a few pictures). False (with a
// warning) on failure.
bool generate(const QString &dbPath, int messages, int chats, int contentPercent, int previews = 0);
} // namespace AndroidKikFixture
