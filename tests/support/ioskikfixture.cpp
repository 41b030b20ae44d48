/*
 * Writes a small Kik store for tests: a SQLite database in Core Data's table layout, with
 * attachment, cache and picture files beside it. IosKikDbBuilder holds the connection, its
 * prepared statements and the entity numbers from which the join tables are named. Its first error
 * sticks and stops later statements, so a caller can check once at the end. IosKikFixture::write()
 * sends a fixed set of rows through the builder, closes it and then adds the files. The two
 * journal functions take a finished database and bring it into the state that an interrupted or a
 * persisted transaction leaves.
 */
#include "ioskikfixture.h"

#include "sqlitefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtDebug>
#include <plist/plist.h>
#include <sqlite3.h>

namespace {

// Entity numbers of the two numberings. Scattered puts unrelated entities between them.
const QList<QPair<QString, int>> alphabetical = {
    { "KikAttachment", 1 },
    { "KikAttachmentExtra", 2 },
    { "KikChat", 3 },
    { "KikChatExtra", 4 },
    { "KikMessage", 5 },
    { "KikUser", 6 },
    { "KikUserExtra", 7 },
};
// Other numbers give the join tables other names: Z_3MESSAGES with the columns Z_3CHAT and
// Z_5MESSAGES becomes Z_5MESSAGES with Z_5CHAT and Z_11MESSAGES. Code with fixed numbers can not
// read both.
const QList<QPair<QString, int>> scattered = {
    { "KikAnalyticsEvent", 1 },
    { "KikAttachment", 2 },
    { "KikAttachmentExtra", 3 },
    { "KikBlockedUser", 4 },
    { "KikChat", 5 },
    { "KikChatExtra", 6 },
    { "KikContentItem", 7 },
    { "KikDraft", 8 },
    { "KikGroupInfo", 9 },
    { "KikMedia", 10 },
    { "KikMessage", 11 },
    { "KikSticker", 12 },
    { "KikSuggestion", 13 },
    { "KikUser", 14 },
    { "KikUserExtra", 15 },
};

// The tables of the seven entities as the messenger's store declares them (the columns the
// program uses and a few it does not).
const char *const entityTables = R"sql(
CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
CREATE TABLE ZKIKUSER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER,
    ZINTERNALID INTEGER, ZPRESENCE INTEGER, ZTYPE INTEGER, ZCHATUSER INTEGER, ZEXTRA INTEGER,
    ZPPTIMESTAMP VARCHAR, ZDISPLAYNAME VARCHAR, ZDISPLAYNAMEASCII VARCHAR, ZGROUPTAG VARCHAR,
    ZJID VARCHAR, ZPPURL VARCHAR, ZUSERNAME VARCHAR, ZSTATUS VARCHAR );
CREATE TABLE ZKIKUSEREXTRA ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
    ZLOCALFLAGS INTEGER, ZUSER INTEGER, ZNOTES VARCHAR );
CREATE TABLE ZKIKCHAT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER,
    ZEXTRA INTEGER, ZLASTMESSAGE INTEGER, ZUSER INTEGER, ZDATEUPDATED TIMESTAMP, ZDRAFT VARCHAR );
CREATE TABLE ZKIKCHATEXTRA ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
    ZCHAT INTEGER, ZLASTSEENMESSAGE INTEGER );
CREATE TABLE ZKIKMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER,
    ZINTERNALID INTEGER, ZSTATE INTEGER, ZSYSTEMSTATE INTEGER, ZTYPE INTEGER, ZCHATEXTRA INTEGER,
    ZLASTMESSAGECHAT INTEGER, ZUSER INTEGER, ZRECEIVEDTIMESTAMP TIMESTAMP, ZTIMESTAMP TIMESTAMP,
    ZBODY VARCHAR, ZSTANZAID VARCHAR, ZRENDERINSTRUCTIONSET BLOB );
CREATE TABLE ZKIKATTACHMENT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
    ZFLAGS INTEGER, ZINTERNALID INTEGER, ZRETRYCOUNT INTEGER, ZSTATE INTEGER, ZTYPE INTEGER,
    ZEXTRA INTEGER, ZMESSAGE INTEGER, ZTIMESTAMP TIMESTAMP, ZCONTENT VARCHAR );
CREATE TABLE ZKIKATTACHMENTEXTRA ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
    ZATTACHMENT INTEGER );
CREATE INDEX ZKIKUSER_ZJID_INDEX ON ZKIKUSER (ZJID);
CREATE INDEX ZKIKCHAT_ZUSER_INDEX ON ZKIKCHAT (ZUSER);
CREATE INDEX ZKIKMESSAGE_ZUSER_INDEX ON ZKIKMESSAGE (ZUSER);
CREATE INDEX ZKIKMESSAGE_ZSTANZAID_INDEX ON ZKIKMESSAGE (ZSTANZAID);
CREATE INDEX ZKIKATTACHMENT_ZMESSAGE_INDEX ON ZKIKATTACHMENT (ZMESSAGE);
)sql";

// Kept apart from entityTables so that missingIndexes can leave out each one. The middle part of a
// name is the indexed column, which create() relies on.
const QStringList messageIndexes = { "ZKIKMESSAGE_ZINTERNALID_INDEX",
    "ZKIKMESSAGE_ZCHATEXTRA_INDEX", "ZKIKMESSAGE_ZLASTMESSAGECHAT_INDEX" };

// Serializes the tree and frees it, so root and its children are gone afterwards. The bytes are
// copied before the library's buffer goes back through the free function of its format.
QByteArray plistBytes(plist_t root, bool binary)
{
    char *out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    QByteArray bytes(out, int(length));
    if (binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    plist_free(root);
    return bytes;
}

plist_t str(const QString &text)
{
    return plist_new_string(text.toUtf8().constData());
}

// The new dictionary takes over value, which is freed with the tree it ends up in; the caller must
// not free it as well.
plist_t pairDict(const char *keyName, const QString &key, const char *valueName, plist_t value)
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, keyName, str(key));
    plist_dict_set_item(d, valueName, value);
    return d;
}

} // namespace

// Starts a new database below root and creates its schema. If the file can not be opened the
// object still exists, with the error recorded, and later statements are refused.
IosKikDbBuilder::IosKikDbBuilder(const QString &root, const Options &options)
{
    m_dbPath = QDir(root).absoluteFilePath(QStringLiteral("Documents/kik.sqlite"));
    QDir().mkpath(QFileInfo(m_dbPath).absolutePath());
    // The side files go too: SQLite would take a left "-journal" or "-wal" as belonging to the new
    // file and could apply old pages to it.
    for (const char *suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(m_dbPath + QLatin1String(suffix));
    if (sqlite3_open_v2(m_dbPath.toUtf8().constData(), &m_db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        fail(QStringLiteral("open ") + m_dbPath);
        return;
    }
    // A fixture needs no durability: no waits for the disk.
    exec(QStringLiteral("PRAGMA synchronous=OFF"));
    begin();
    create(options);
    commit();
}

IosKikDbBuilder::IosKikDbBuilder(const QString &root)
    : IosKikDbBuilder(root, Options())
{
}

// Opens a store that exists, to add rows to it. Without SQLITE_OPEN_CREATE a missing file is an
// error and not a new empty database. The entity numbers come from the file's own Z_PRIMARYKEY, so
// the join table names fit whichever numbering it was written with.
IosKikDbBuilder::IosKikDbBuilder(const QString &root, Existing)
{
    m_dbPath = QDir(root).absoluteFilePath(QStringLiteral("Documents/kik.sqlite"));
    if (sqlite3_open_v2(m_dbPath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        fail(QStringLiteral("open ") + m_dbPath);
        return;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT Z_NAME, Z_ENT FROM Z_PRIMARYKEY", -1, &stmt, nullptr)
        != SQLITE_OK) {
        fail(QStringLiteral("Z_PRIMARYKEY"));
        return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW)
        m_entities.insert(
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))),
            sqlite3_column_int(stmt, 1));
    sqlite3_finalize(stmt);
}

IosKikDbBuilder::~IosKikDbBuilder()
{
    close();
}

void IosKikDbBuilder::create(const Options &options)
{
    const auto &numbers = options.numbering == Numbering::Alphabetical ? alphabetical : scattered;
    for (const auto &e : numbers)
        m_entities.insert(e.first, e.second);

    exec(QString::fromUtf8(entityTables));
    const QString chat = QString::number(entity("KikChat"));
    const QString message = QString::number(entity("KikMessage"));
    const QString user = QString::number(entity("KikUser"));
    // With the alphabetical numbers %1 is 3 and %2 is 5. The two-column primary key refuses the
    // same pair twice, so linking a message to its chat again ends as an error.
    exec(QStringLiteral("CREATE TABLE Z_%1MESSAGES ( Z_%1CHAT INTEGER, Z_%2MESSAGES INTEGER, "
                        "PRIMARY KEY (Z_%1CHAT, Z_%2MESSAGES) );"
                        "CREATE INDEX Z_%1MESSAGES_Z_%2MESSAGES_INDEX ON Z_%1MESSAGES "
                        "(Z_%2MESSAGES, Z_%1CHAT);")
             .arg(chat, message));
    // With user number 6 these are Z_6ADMINSINVERSE, Z_6BANSINVERSE and Z_6MEMBERS. In each, the
    // column ending in INVERSE holds the group and the other one the user; addMember(), addAdmin()
    // and addBan() keep to that.
    exec(QStringLiteral("CREATE TABLE Z_%1ADMINSINVERSE ( Z_%1ADMINS INTEGER, "
                        "Z_%1ADMINSINVERSE INTEGER, PRIMARY KEY (Z_%1ADMINS, Z_%1ADMINSINVERSE) );"
                        "CREATE TABLE Z_%1BANSINVERSE ( Z_%1BANS INTEGER, Z_%1BANSINVERSE INTEGER, "
                        "PRIMARY KEY (Z_%1BANS, Z_%1BANSINVERSE) );"
                        "CREATE TABLE Z_%1MEMBERS ( Z_%1MEMBERSINVERSE INTEGER, "
                        "Z_%1MEMBERS INTEGER, PRIMARY KEY (Z_%1MEMBERSINVERSE, Z_%1MEMBERS) );")
             .arg(user));
    // Section 1 of "ZKIKMESSAGE_ZINTERNALID_INDEX", counted from 0 between the underscores, is
    // ZINTERNALID, the column to index.
    for (const QString &index : messageIndexes) {
        if (!options.missingIndexes.contains(index))
            exec(QStringLiteral("CREATE INDEX %1 ON ZKIKMESSAGE (%2)")
                     .arg(index, index.section(QLatin1Char('_'), 1, 1)));
    }
    // A missing entity loses only its row here: its table exists and m_entities keeps its number,
    // so rows of it can still be added. Z_MAX stays 0 until updateMax().
    for (const auto &e : numbers) {
        if (!options.missingEntities.contains(e.first))
            insert(QStringLiteral("Z_PRIMARYKEY"),
                { { "Z_ENT", e.second }, { "Z_NAME", e.first }, { "Z_SUPER", 0 }, { "Z_MAX", 0 } });
    }
    insert(QStringLiteral("Z_METADATA"),
        { { "Z_VERSION", 1 }, { "Z_UUID", QStringLiteral("8E1C2F0A-5B7D-4C39-9A61-0D3F2B4E6C71") },
            { "Z_PLIST", QByteArray("bplist00") } });
}

// Keeps the first error, since after it each later exec() and insert() reports one as well. Call
// it right after the failure: the next call on the connection can replace SQLite's message.
void IosKikDbBuilder::fail(const QString &what)
{
    if (m_error.isEmpty())
        m_error = what + QStringLiteral(": ")
            + (m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("closed"));
}

// The table is named by the chat's number, while messageColumn() puts the message's number into
// the same pattern: Z_5MESSAGES and Z_11MESSAGES in the scattered numbering.
QString IosKikDbBuilder::chatMessagesTable() const
{
    return QStringLiteral("Z_%1MESSAGES").arg(entity("KikChat"));
}

QString IosKikDbBuilder::chatColumn() const
{
    return QStringLiteral("Z_%1CHAT").arg(entity("KikChat"));
}

QString IosKikDbBuilder::messageColumn() const
{
    return QStringLiteral("Z_%1MESSAGES").arg(entity("KikMessage"));
}

// Runs one or more statements separated by semicolons and stops at the first that fails. After an
// earlier error or after close() nothing is run.
void IosKikDbBuilder::exec(const QString &sql)
{
    if (!ok() || !m_db)
        return fail(QStringLiteral("exec"));
    char *msg = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK)
        fail(sql.left(80));
    sqlite3_free(msg);
}

// Adds one row and returns its rowid, which in a table with "Z_PK INTEGER PRIMARY KEY" is the
// Z_PK; 0 means failure. A statement is prepared once per SQL text and kept in m_statements until
// close().
qint64 IosKikDbBuilder::insert(const QString &table, const QList<QPair<QString, QVariant>> &columns)
{
    if (!ok() || !m_db) {
        fail(QStringLiteral("insert"));
        return 0;
    }
    const QString sql = insertSqlText(table, columns);
    sqlite3_stmt *stmt = m_statements.value(sql);
    if (!stmt) {
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            fail(sql);
            return 0;
        }
        m_statements.insert(sql, stmt);
    }
    const int rc = bindAndStep(stmt, columns);
    // The statement serves the next row of the same shape: it has to be reset before new values
    // can be bound, and clearing turns the old ones into NULL.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) {
        fail(sql);
        return 0;
    }
    return sqlite3_last_insert_rowid(m_db);
}

// Adds a user or a group with its extra row. The two rows point to each other, so the user goes in
// first, the extra row takes its key, and an update then fills ZEXTRA.
qint64 IosKikDbBuilder::addUser(const QString &jid, const QVariant &displayName,
    const QVariant &userName, const QVariant &ppTimestamp, const QVariant &groupTag,
    const QVariant &ppUrl)
{
    // The end of the JID marks a group, in upper or lower case; the flags of both rows depend on
    // it.
    const bool isGroup = jid.endsWith(QLatin1String("@groups.kik.com"), Qt::CaseInsensitive);
    const qint64 pk = insert(QStringLiteral("ZKIKUSER"),
        { { "Z_ENT", entity("KikUser") }, { "Z_OPT", 2 }, { "ZFLAGS", isGroup ? 9 : 257 },
            { "ZINTERNALID", 0 }, { "ZPRESENCE", 1 }, { "ZTYPE", 1 },
            { "ZPPTIMESTAMP", ppTimestamp }, { "ZDISPLAYNAME", displayName },
            { "ZDISPLAYNAMEASCII", displayName.toString().toUpper() }, { "ZGROUPTAG", groupTag },
            { "ZJID", jid }, { "ZPPURL", ppUrl }, { "ZUSERNAME", userName } });
    const qint64 extra = insert(QStringLiteral("ZKIKUSEREXTRA"),
        { { "Z_ENT", entity("KikUserExtra") }, { "Z_OPT", 7 }, { "ZLOCALFLAGS", isGroup ? 9 : 257 },
            { "ZUSER", pk } });
    exec(QStringLiteral("UPDATE ZKIKUSER SET ZEXTRA=%1 WHERE Z_PK=%2").arg(extra).arg(pk));
    return pk;
}

// Adds a chat and points the user's ZCHATUSER at it; a second chat for the same user takes that
// place over. userPk need not exist: the update then changes no row, which is no error. Without
// withExtra, ZEXTRA stays NULL.
qint64 IosKikDbBuilder::addChat(
    qint64 userPk, const QVariant &dateUpdated, bool withExtra, int flags)
{
    const qint64 pk = insert(QStringLiteral("ZKIKCHAT"),
        { { "Z_ENT", entity("KikChat") }, { "Z_OPT", 3 }, { "ZFLAGS", flags }, { "ZUSER", userPk },
            { "ZDATEUPDATED", dateUpdated } });
    if (withExtra) {
        const qint64 extra = insert(QStringLiteral("ZKIKCHATEXTRA"),
            { { "Z_ENT", entity("KikChatExtra") }, { "Z_OPT", 10 }, { "ZCHAT", pk } });
        exec(QStringLiteral("UPDATE ZKIKCHAT SET ZEXTRA=%1 WHERE Z_PK=%2").arg(extra).arg(pk));
    }
    exec(QStringLiteral("UPDATE ZKIKUSER SET ZCHATUSER=%1 WHERE Z_PK=%2").arg(pk).arg(userPk));
    return pk;
}

// Adds a message that belongs to no chat until linkChatMessage() is called. Type 2 gets other
// state values than the rest. A userPk of 0 or less and an empty renderIns are stored as NULL, not
// as 0 or an empty blob.
qint64 IosKikDbBuilder::addMessage(int type, qint64 userPk, double timestamp,
    const QVariant &receivedTimestamp, const QVariant &body, const QString &stanzaId,
    const QByteArray &renderIns, const QVariant &internalId)
{
    return insert(QStringLiteral("ZKIKMESSAGE"),
        { { "Z_ENT", entity("KikMessage") }, { "Z_OPT", 3 }, { "ZFLAGS", 0 },
            { "ZINTERNALID", internalId }, { "ZSTATE", type == 2 ? 30 : 16 },
            { "ZSYSTEMSTATE", type == 2 ? 0 : 12 }, { "ZTYPE", type },
            { "ZUSER", userPk > 0 ? QVariant(userPk) : QVariant() },
            { "ZRECEIVEDTIMESTAMP", receivedTimestamp }, { "ZTIMESTAMP", timestamp },
            { "ZBODY", body }, { "ZSTANZAID", stanzaId },
            { "ZRENDERINSTRUCTIONSET", renderIns.isEmpty() ? QVariant() : QVariant(renderIns) } });
}

// Adds an attachment with its extra row and marks the message through ZFLAGS; a further attachment
// of the same message sets the same value again. contentId is stored as given and no file is made,
// so write() puts the matching files in place itself.
qint64 IosKikDbBuilder::addAttachment(qint64 messagePk, const QString &contentId)
{
    const qint64 pk = insert(QStringLiteral("ZKIKATTACHMENT"),
        { { "Z_ENT", entity("KikAttachment") }, { "Z_OPT", 1 }, { "ZFLAGS", 4 },
            { "ZINTERNALID", 0 }, { "ZRETRYCOUNT", 0 }, { "ZSTATE", 0 }, { "ZTYPE", 6 },
            { "ZMESSAGE", messagePk }, { "ZTIMESTAMP", IosKikFixture::baseTime },
            { "ZCONTENT", contentId } });
    const qint64 extra = insert(QStringLiteral("ZKIKATTACHMENTEXTRA"),
        { { "Z_ENT", entity("KikAttachmentExtra") }, { "Z_OPT", 1 }, { "ZATTACHMENT", pk } });
    exec(QStringLiteral("UPDATE ZKIKATTACHMENT SET ZEXTRA=%1 WHERE Z_PK=%2").arg(extra).arg(pk));
    exec(QStringLiteral("UPDATE ZKIKMESSAGE SET ZFLAGS=4 WHERE Z_PK=%1").arg(messagePk));
    return pk;
}

void IosKikDbBuilder::linkChatMessage(qint64 chatPk, qint64 messagePk)
{
    insert(chatMessagesTable(), { { chatColumn(), chatPk }, { messageColumn(), messagePk } });
}

// The table declares no foreign keys, so a member without a row in ZKIKUSER can be added too.
void IosKikDbBuilder::addMember(qint64 groupPk, qint64 memberPk)
{
    const int u = entity("KikUser");
    insert(QStringLiteral("Z_%1MEMBERS").arg(u),
        { { QStringLiteral("Z_%1MEMBERSINVERSE").arg(u), groupPk },
            { QStringLiteral("Z_%1MEMBERS").arg(u), memberPk } });
}

void IosKikDbBuilder::addAdmin(qint64 groupPk, qint64 adminPk)
{
    const int u = entity("KikUser");
    insert(QStringLiteral("Z_%1ADMINSINVERSE").arg(u),
        { { QStringLiteral("Z_%1ADMINS").arg(u), adminPk },
            { QStringLiteral("Z_%1ADMINSINVERSE").arg(u), groupPk } });
}

void IosKikDbBuilder::addBan(qint64 groupPk, qint64 userPk)
{
    const int u = entity("KikUser");
    insert(QStringLiteral("Z_%1BANSINVERSE").arg(u),
        { { QStringLiteral("Z_%1BANS").arg(u), userPk },
            { QStringLiteral("Z_%1BANSINVERSE").arg(u), groupPk } });
}

// Sets each Z_MAX to the highest Z_PK in use, 0 for an empty table, and puts aheadEntity further
// on by extra: ten messages with ("KikMessage", 50) give 60. Rows added later are not counted, so
// it belongs after the last insert. An entity without a row in Z_PRIMARYKEY is passed over, as the
// update matches nothing.
void IosKikDbBuilder::updateMax(const QString &aheadEntity, int extra)
{
    const QList<QPair<QString, QString>> tables = {
        { "KikAttachment", "ZKIKATTACHMENT" },
        { "KikAttachmentExtra", "ZKIKATTACHMENTEXTRA" },
        { "KikChat", "ZKIKCHAT" },
        { "KikChatExtra", "ZKIKCHATEXTRA" },
        { "KikMessage", "ZKIKMESSAGE" },
        { "KikUser", "ZKIKUSER" },
        { "KikUserExtra", "ZKIKUSEREXTRA" },
    };
    for (const auto &t : tables)
        exec(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX=(SELECT ifnull(max(Z_PK),0) FROM %1)"
                            "+%2 WHERE Z_NAME='%3'")
                 .arg(t.second)
                 .arg(t.first == aheadEntity ? extra : 0)
                 .arg(t.first));
}

// Makes later commits stay in "-wal" even after close(): SQLite normally moves them into the main
// file when the last connection closes, and the setting stops that. It has to run between
// transactions, because SQLite does not change to WAL mode within one.
void IosKikDbBuilder::keepWal()
{
    if (!ok() || !m_db)
        return fail(QStringLiteral("keepWal"));
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// The statements go first, since sqlite3_close() refuses a connection that still has unfinalized
// ones. A second call, such as the destructor's, finds nothing left to do. m_error is left as it
// is.
void IosKikDbBuilder::close()
{
    for (sqlite3_stmt *stmt : std::as_const(m_statements))
        sqlite3_finalize(stmt);
    m_statements.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

// Builds the description of one attachment. "extra", "image" and "string" are written even when
// empty, "uri" only with hasUri, and "app-id" unless appId is null; an empty one that is not null
// is written. Pairs in "extra" are named key and val, those in "image" and "string" name and
// value.
QByteArray iosAttachmentPlistBytes(const IosAttachmentPlist &p, bool binary)
{
    plist_t root = plist_new_dict();
    if (!p.appId.isNull())
        plist_dict_set_item(root, "app-id", str(p.appId));
    plist_t extra = plist_new_array();
    for (const auto &e : p.extra)
        plist_array_append_item(extra, pairDict("key", e.first, "val", str(e.second)));
    plist_dict_set_item(root, "extra", extra);
    plist_t images = plist_new_array();
    for (const auto &i : p.images)
        plist_array_append_item(images,
            pairDict("name", i.first, "value",
                plist_new_data(i.second.constData(), uint64_t(i.second.size()))));
    plist_dict_set_item(root, "image", images);
    plist_t strings = plist_new_array();
    for (const auto &s : p.strings)
        plist_array_append_item(strings, pairDict("name", s.first, "value", str(s.second)));
    plist_dict_set_item(root, "string", strings);
    if (p.hasUri) {
        plist_t uris = plist_new_array();
        for (const auto &u : p.uris) {
            plist_t d = plist_new_dict();
            for (const auto &kv : u)
                plist_dict_set_item(d, kv.first.toUtf8().constData(), str(kv.second));
            plist_array_append_item(uris, d);
        }
        plist_dict_set_item(root, "uri", uris);
    }
    return plistBytes(root, binary);
}

// Builds a keyed archive of one dictionary. Its parts refer to one another by their place in
// "$objects": 0 is "$null", 1 the dictionary, then come n keys, n values and the class. With three
// entries the keys are at 2 to 4, the values at 5 to 7 and the class at 8, so the order of the
// appends must match these numbers.
QByteArray iosKeyedArchiveBytes(const QList<QPair<QString, QString>> &entries, bool binary)
{
    const uint64_t n = uint64_t(entries.size());
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    plist_t keys = plist_new_array();
    plist_t values = plist_new_array();
    for (uint64_t i = 0; i < n; ++i) {
        plist_array_append_item(keys, plist_new_uid(2 + i));
        plist_array_append_item(values, plist_new_uid(2 + n + i));
    }
    plist_dict_set_item(record, "NS.keys", keys);
    plist_dict_set_item(record, "NS.objects", values);
    plist_dict_set_item(record, "$class", plist_new_uid(2 + 2 * n));
    plist_array_append_item(objects, record);
    for (const auto &e : entries)
        plist_array_append_item(objects, str(e.first));
    for (const auto &e : entries)
        plist_array_append_item(objects, str(e.second));
    plist_t cls = plist_new_dict();
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("NSDictionary"));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(cls, "$classes", classes);
    plist_dict_set_item(cls, "$classname", plist_new_string("NSDictionary"));
    plist_array_append_item(objects, cls);

    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$0", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    return plistBytes(root, binary);
}

namespace IosKikFixture {

// Eight bytes of PNG signature, 17 of text and 100 of filling, 125 in all: it starts like a PNG
// but is no image that decodes.
QByteArray previewBytes()
{
    return QByteArray("\x89PNG\r\n\x1a\n-fixture-preview-", 25) + QByteArray(100, 'p');
}

QByteArray iconBytes()
{
    return QByteArray("\xff\xd8\xff\xe0-fixture-icon-", 18) + QByteArray(40, 'i');
}

namespace {
// False when the file can not be opened or takes fewer bytes than given; missing folders are made
// first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

// Writes the whole fixture and returns the database's path, or a null string after a warning. Keys
// count from 1 in each table, so the order of the calls fixes them: owner 1, Alice 2, Bob 3, Carol
// 4, then the three groups. leaveHotJournal() uses Alice's 2, so a new user belongs at the end.
QString write(const QString &root, const Options &options)
{
    IosKikDbBuilder::Options o;
    o.numbering = options.numbering;
    o.missingEntities = options.missingEntities;
    o.missingIndexes = options.missingIndexes;
    IosKikDbBuilder b(root, o);
    const double t = baseTime;

    b.begin();
    const qint64 me = b.addUser(owner, QStringLiteral("Me"), QStringLiteral("owner"));
    const qint64 a = b.addUser(alice, QStringLiteral("Alice A"), QStringLiteral("alice"),
        QStringLiteral("1500000000123"), {}, QStringLiteral("http://profilepics.example/alice"));
    const qint64 bo = b.addUser(bob, QStringLiteral("Bob"), QStringLiteral("bob"), QVariant());
    const qint64 c
        = b.addUser(carol, QStringLiteral("Carol"), QStringLiteral("carol"), QStringLiteral("0"));
    const qint64 g
        = b.addUser(group, QStringLiteral("Friends"), {}, {}, QStringLiteral("#friends"));
    const qint64 cg = b.addUser(capsGroup, QVariant());
    b.addUser(quietGroup, QVariant());

    b.addAdmin(g, me);
    b.addAdmin(g, a);
    b.addAdmin(cg, a);
    b.addMember(g, me);
    b.addMember(g, a);
    b.addMember(g, bo);
    // No user has the key 99: this membership, and the chat added for 99 below, refer to a row
    // that does not exist.
    b.addMember(g, 99);
    b.addBan(g, bo);
    b.addMember(cg, c);

    const qint64 chatA = b.addChat(a, t + 20);
    const qint64 chatB = b.addChat(bo, t + 90);
    const qint64 chatG = b.addChat(g, t + 40, true, 275);
    b.addChat(cg, QVariant(), false, 275);
    b.addChat(99, t);

    // The length is given because the third byte is zero, at which the array would otherwise end.
    // Ten takes in the literal's closing zero as well.
    const QByteArray renderIns("\x01\x02\x00\x05smile", 10);
    const qint64 m1 = b.addMessage(1, a, t + 10, t + 11, QStringLiteral("hello"), "u1", {}, 1);
    const qint64 m2
        = b.addMessage(2, 0, t + 20, t + 20, QStringLiteral("hi 😀"), "u2", renderIns, 2);
    const qint64 m3 = b.addMessage(3, 0, t + 25, t + 25, QStringLiteral("joined"), "u3", {}, 3);
    b.linkChatMessage(chatA, m1);
    b.linkChatMessage(chatA, m2);
    b.linkChatMessage(chatA, m3);
    b.commit();

    // With withWal the group's rows exist only in "-wal".
    if (options.withWal)
        b.keepWal();
    // With withWal this holds for all that is committed from here on, the attachments' rows and
    // the Z_MAX values included.
    b.begin();
    const qint64 m4 = b.addMessage(1, bo, t + 30, t + 31, QStringLiteral("group hi"), "u4", {}, 4);
    const qint64 m5 = b.addMessage(1, 0, t + 40, QVariant(), QStringLiteral("who?"), "u5", {}, 5);
    b.linkChatMessage(chatG, m4);
    b.linkChatMessage(chatG, m5);
    b.commit();

    b.begin();
    const qint64 m6 = b.addMessage(1, bo, t + 50, t + 51, QVariant(), "u6", {}, 6);
    b.addAttachment(m6, QStringLiteral("c-gallery"));
    const qint64 m7 = b.addMessage(2, 0, t + 60, t + 60, QVariant(), "u7", {}, 7);
    b.addAttachment(m7, QStringLiteral("c-card"));
    const qint64 m8 = b.addMessage(1, bo, t + 70, t + 70, QVariant(), "u8", {}, 8);
    b.addAttachment(m8, QStringLiteral("c-first"));
    b.addAttachment(m8, QStringLiteral("c-second"));
    // Stays without a link to a chat, unlike the other messages of this block.
    b.addMessage(1, bo, t + 80, t + 80, QStringLiteral("orphan"), "u9", {}, 9);
    const qint64 m10 = b.addMessage(1, bo, t + 90, t + 90, QVariant(), "u10", {}, 10);
    b.addAttachment(m10, QStringLiteral("../evil"));
    for (qint64 m : { m6, m7, m8, m10 })
        b.linkChatMessage(chatB, m);
    b.updateMax(QStringLiteral("KikMessage"), 50);
    b.commit();
    b.close();

    const QDir docs(QDir(root).absoluteFilePath(QStringLiteral("Documents")));
    // Gathers the outcome of every write; a failure does not stop the ones after it.
    bool files = true;
    IosAttachmentPlist gallery;
    gallery.appId = QStringLiteral("com.kik.ext.gallery");
    gallery.images = { { "preview", previewBytes() } };
    gallery.strings = { { "app-name", "Gallery" }, { "file-name", "IMG_0001.jpg" } };
    files &= writeFile(
        docs.filePath("attachments/c-gallery"), iosAttachmentPlistBytes(gallery, true));
    // c-gallery has entries in both caches, while c-card, c-first and c-second have just their
    // file in "attachments".
    files &= writeFile(docs.filePath("content_manager/metadata_cache/c-gallery"),
        iosKeyedArchiveBytes(
            { { "contentID", "c-gallery" }, { "fileURL", "http://content.example/c-gallery" },
                { "appID", "com.kik.ext.gallery" } },
            true));
    files &= writeFile(docs.filePath("content_manager/data_cache/c-gallery"), "jpeg-bytes");

    // The card is written as XML, the others as binary. It also carries the unusual entries: a
    // string and an image with an empty name, and a list of uris.
    IosAttachmentPlist card;
    card.appId = QStringLiteral("com.kik.cards");
    card.strings = { { "app-name", "sticker" }, { "title", "A card" },
        { "file-url", "http://cards.example/s" }, { "", "nameless" } };
    card.extra = { { "jsonData", "{\"a\":1}" }, { "sticker_url", "http://cards.example/1" } };
    card.images = { { "preview", previewBytes() }, { "png-preview", previewBytes() },
        { "icon", iconBytes() }, { "", iconBytes() } };
    card.hasUri = true;
    card.uris = { { { "platform", "ios" }, { "url", "http://cards.example/ios" } },
        { { "platform", "android" }, { "url", "http://cards.example/android" } } };
    files &= writeFile(docs.filePath("attachments/c-card"), iosAttachmentPlistBytes(card, false));

    IosAttachmentPlist second;
    second.appId = QStringLiteral("com.kik.ext.video");
    second.strings = { { "file-url", "http://content.example/second" } };
    files
        &= writeFile(docs.filePath("attachments/c-second"), iosAttachmentPlistBytes(second, true));
    IosAttachmentPlist first;
    first.appId = QStringLiteral("com.kik.ext.camera");
    files &= writeFile(docs.filePath("attachments/c-first"), iosAttachmentPlistBytes(first, true));
    // What "../evil" would reach if it were joined to the attachments folder.
    IosAttachmentPlist evil;
    evil.appId = QStringLiteral("com.kik.evil");
    files &= writeFile(docs.filePath("evil"), iosAttachmentPlistBytes(evil, true));

    // Alice has both files, Bob the thumbnail alone and the other users none.
    files &= writeFile(docs.filePath("profpix/orig_" + alice), "alice-orig");
    files &= writeFile(docs.filePath("profpix/thumb_" + alice), "alice-thumb");
    files &= writeFile(docs.filePath("profpix/thumb_" + bob), "bob-thumb");

    if (!b.ok() || !files) {
        qWarning() << "iOS fixture:" << (b.ok() ? QStringLiteral("files") : b.error());
        return {};
    }
    return b.dbPath();
}

QString write(const QString &root)
{
    return write(root, Options());
}

// Leaves the database as a writer that stopped in mid-transaction would: the main file holds some
// changed pages and "-journal" the old ones to roll back. Returns a null string once that state is
// reached and proved, otherwise the reason. newMessages adds 300 rows to the change.
QString leaveHotJournal(const QString &root, bool newMessages)
{
    const QString db = QDir(root).absoluteFilePath(QStringLiteral("Documents/kik.sqlite"));
    // A hot journal exists only while its writer runs: the change is made on a copy elsewhere,
    // and the file and its journal are copied back while the transaction is open.
    QTemporaryDir scratch;
    const QString work = QDir(scratch.path()).filePath(QStringLiteral("kik.sqlite"));
    if (!scratch.isValid() || !QFile::copy(db, work))
        return QStringLiteral("can not copy the database");
    sqlite3 *conn = nullptr;
    if (sqlite3_open_v2(work.toUtf8().constData(), &conn, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(conn);
        return QStringLiteral("can not open the copy");
    }
    // A tiny cache makes the transaction write pages into the file before its commit: the users'
    // long statuses need new pages once the changed message page is no longer in use.
    QString script = QStringLiteral("PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN;"
                                    "UPDATE ZKIKMESSAGE SET ZBODY='%1';"
                                    "UPDATE ZKIKUSER SET ZSTATUS=hex(randomblob(2000));")
                         .arg(halfWritten);
    // The numbers fit what write() makes with the alphabetical numbering: entity 5 is KikMessage
    // and user 2 is Alice. Each body has 2000 hexadecimal characters, so the rows need many new
    // pages.
    if (newMessages)
        script += QStringLiteral(
            "INSERT INTO ZKIKMESSAGE(Z_ENT, ZTYPE, ZUSER, ZTIMESTAMP, ZBODY, ZSTANZAID)"
            " SELECT 5, 1, 2, 600000000 + i, hex(randomblob(1000)), 'x' || i FROM"
            " (WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300)"
            " SELECT i FROM s);");
    QString error;
    // The script has no COMMIT, so the transaction is still open when this returns and its journal
    // is there for the copies below.
    if (sqlite3_exec(conn, script.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        error = QString::fromUtf8(sqlite3_errmsg(conn));
    // QFile::copy() does not overwrite, so the old files are removed first. Once an error is set,
    // the loop removes without copying.
    for (const char *suffix : { "", "-journal" }) {
        const QString name = QLatin1String(suffix);
        QFile::remove(db + name);
        if (error.isEmpty() && !QFile::copy(work + name, db + name))
            error = QStringLiteral("can not copy kik.sqlite%1 back").arg(name);
    }
    sqlite3_close(conn); // rolls the work copy back; root keeps the hot journal
    if (!error.isEmpty())
        return error;
    if (QFileInfo(db + QStringLiteral("-journal")).size() == 0)
        return QStringLiteral("no journal");
    // Read without its journal, the file shows what of the change reached it.
    const QString alone = QDir(scratch.path()).filePath(QStringLiteral("alone.sqlite"));
    // Under its new name the copy has no journal beside it, so SQLite reads it as it is. Opening
    // the file below root instead would roll the change back and use up the hot journal.
    if (!QFile::copy(db, alone))
        return QStringLiteral("can not copy the file alone");
    // With new messages the file's pages must not fit together; without them, one row with the new
    // text is proof enough.
    if (newMessages) {
        if (sqlValue(alone, QStringLiteral("PRAGMA integrity_check")).toString()
            == QLatin1String("ok"))
            return QStringLiteral("the file alone is consistent");
    } else if (sqlValue(alone,
                   QStringLiteral("SELECT count(*) FROM ZKIKMESSAGE WHERE ZBODY='%1'")
                       .arg(halfWritten))
                   .toInt()
        == 0) {
        return QStringLiteral("no page of the change reached the file");
    }
    return QString();
}

// Leaves a journal that is present but spent, and pages that neither a table nor the free-page
// list owns. A filler table is made and dropped to free its pages, while PERSIST keeps the journal
// and zeroes its header at the commit; then the free-page list is cut out of the database's header
// by hand. A null string means that each check held.
QString leavePersistedJournal(const QString &root)
{
    const QString db = QDir(root).absoluteFilePath(QStringLiteral("Documents/kik.sqlite"));
    const QString journal = db + QStringLiteral("-journal");
    // After write() this reads "10/7", messages before users; the same text at the end shows that
    // the row counts did not change.
    const QString countRows = QStringLiteral(
        "SELECT (SELECT count(*) FROM ZKIKMESSAGE) || '/' || (SELECT count(*) FROM ZKIKUSER)");
    const QString rows = sqlValue(db, countRows).toString();
    QString error = sqlRun(db,
        QStringLiteral("CREATE TABLE ZFILLER (ZDATA BLOB);"
                       "INSERT INTO ZFILLER SELECT randomblob(1000) FROM"
                       " (WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s"
                       " WHERE i < 100) SELECT i FROM s);"));
    if (error.isEmpty())
        error = sqlRun(db, QStringLiteral("PRAGMA journal_mode=PERSIST; DROP TABLE ZFILLER;"));
    if (!error.isEmpty())
        return error;
    QFile head(journal);
    if (!head.open(QIODevice::ReadOnly))
        return QStringLiteral("no journal");
    // A zeroed header tells SQLite that there is nothing to roll back. A file shorter than 28
    // bytes fails here as well.
    if (head.read(28) != QByteArray(28, '\0'))
        return QStringLiteral("the journal's header is not zeroed");

    // The header keeps the first trunk page of the free-page list at byte 32 and the number of
    // free pages at byte 36, both big-endian.
    QFile file(db);
    if (!file.open(QIODevice::ReadWrite))
        return QStringLiteral("can not open the database");
    const QByteArray header = file.read(40);
    if (header.size() != 40 || header.mid(36, 4) == QByteArray(4, '\0'))
        return QStringLiteral("no page is free");
    // Eight zero bytes from 32 on clear both fields. The pages stay in the file but nothing refers
    // to them any more, which is what the integrity check has to report below.
    if (!file.seek(32) || file.write(QByteArray(8, '\0')) != 8 || !file.flush())
        return QStringLiteral("can not drop the free-page list");
    file.close();

    const QString check = sqlValue(db, QStringLiteral("PRAGMA integrity_check")).toString();
    if (!check.contains(QLatin1String("is never used")))
        return QStringLiteral("the integrity check says: ") + check;
    if (sqlValue(db, countRows).toString() != rows)
        return QStringLiteral("rows went with the free-page list");
    // The queries above opened the database; the journal must still be there after them.
    if (QFileInfo(journal).size() == 0)
        return QStringLiteral("the journal went");
    return QString();
}

} // namespace IosKikFixture
