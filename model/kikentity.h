#pragma once

// The messenger's data model: contacts and groups, group memberships, chats and messages, the
// data set that owns them and its shared handle, the message and chat orders, and the
// conversions between Apple time and Unix time.
//
// Every source (an Android phone's messenger database, an iPhone's, a local store) is loaded into
// one KikData of this shape, and every sink reads it. Entities are plain records with public
// fields: loaders fill them, everything else reads them.
//
// Ownership: a KikData owns every entity in its three hashes. Pointers between entities
// (_KikChat::user, _KikChat::messages, _KikMessage::chat, _KikMessage::target_user,
// _KikGroupMember::group and ::member) never own what they name; they stay valid only while a
// KikDataPtr to the data set that holds both ends lives. The same holds for every
// KikMessageList.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantHash>
#include <cstddef>

struct _KikUser;
struct _KikChat;
struct _KikMessage;
class CFType;

// Polymorphic base of every entity. `other` holds opaque bytes of the entity's row: a local
// store reads them from and writes them to the `other` column of the entity's table; every
// other source leaves them empty. The program never interprets them.
struct _KikEntity
{
    virtual ~_KikEntity() = default;

    QByteArray other;
};

// One row of a group membership, held by value in _KikUser::members. Neither pointer is owned.
struct _KikGroupMember
{
    _KikUser *group = nullptr; // the group whose `members` holds this record
    _KikUser *member = nullptr; // the member; null when the member's row is missing
    bool is_admin = false;
    bool is_banned = false;
};

// A contact, or a group when `is_group` is set.
struct _KikUser : _KikEntity
{
    qint64 _id = 0; // row id in its source
    QString display_name; // may be empty
    QString jid; // messenger address: users are matched between databases by it
    QString photo_url; // the picture on the messenger's servers
    QString user_name;
    QString group_tab; // a group's hashtag
    QDateTime photo_ts; // null when the source has none
    bool is_group_admin = false; // the phone's owner administers this group
    bool is_group = false;
    QList<_KikGroupMember> members;
    QString photoPath; // absolute path of a local copy of the picture; may not exist

    // `display_name` when set; else "Unknown" for a user without members; else the display
    // names of the members that are not null, in list order, joined by "," (empty when every
    // member is missing). An unnamed member with members of its own contributes its members'
    // names the same way, but each such group's list goes into one name at most once: a member
    // that leads back to a user whose name is being worked out, or to one whose members are
    // already in the name (a group listed twice, or reached through two groups), contributes
    // nothing. So the name grows at most with the membership rows.
    QString displayName() const;
};

// One conversation with a contact or in a group.
struct _KikChat : _KikEntity
{
    qint64 _id = 0; // row id in its source
    QDateTime last_ts; // time of the newest message
    _KikUser *user = nullptr; // the partner or the group; not owned
    QList<_KikMessage *> messages; // the chat's messages; not owned
};

struct _KikMessage : _KikEntity
{
    qint64 _id = 0; // row id in its source
    qint64 sortId = 0; // position key in its source; every loader sets it to the row id
    QDateTime ts; // sent
    QDateTime rec_ts; // received; null when the source has none
    QString uid; // the messenger's own message id: messages are matched by it
    bool was_me = false; // written by the phone's owner
    QString body; // each render_ins span stands in it as one character
    QString content_id; // attached content; empty when none
    QString app_id; // the content's app, such as "com.kik.ext.camera"
    QString sub_app_id; // a card's sub-id
    QByteArray render_ins; // span records over the body (see messagetext.h); may be empty
    QVariantHash attachment; // content properties under keys such as "string:file-url"
    _KikUser *target_user = nullptr; // the contact concerned; not owned; may be null
    _KikChat *chat = nullptr; // the chat it belongs to; not owned; may be null
    QString previewPath; // local file of "image:preview"
    QString pngPreviewPath; // local file of "image:png-preview"
    QString iconPath; // local file of "image:icon"
    QString contentPath; // local content file

    // The attachment's "string:file-url" as text; empty when there is none.
    QString fileUrl() const;
    // The content's description as the iPhone messenger keeps it: a new mutable CoreFoundation
    // dictionary owned by the result. Defined in the mobiledevice library, beside CFType.
    CFType iosContentDictionary() const;
    // The one-line plain text of the message for lists, search, printing and text exports
    // (defined in messagetext.cpp).
    QString summaryText() const;
};

// Messages owned by some KikData; valid only while a KikDataPtr to that data set lives.
using KikMessageList = QList<_KikMessage *>;

// One loaded data set. It owns every value of its three hashes (keyed by `_id`); inserting under
// a key already present replaces the earlier pointer without deleting it. Destroying the data set
// deletes every chat, then every user, then every message, each exactly once (a pointer entered
// twice is deleted once; null values are skipped). Not copyable: share it through KikDataPtr.
class KikData
{
public:
    KikData() = default;
    ~KikData();
    KikData(const KikData &) = delete;
    KikData &operator=(const KikData &) = delete;

    QHash<qint64, _KikChat *> chats;
    QHash<qint64, _KikUser *> users;
    QHash<qint64, _KikMessage *> messages;
};

// Shared handle of one KikData: copies share the data set and the last copy to go destroys it;
// the reference count is atomic, so handles may be copied and dropped on any thread.
//
// A default-constructed handle holds a new, empty data set, ready for a loader to fill. The
// empty handle, which holds no data set at all, is made only explicitly: KikDataPtr(nullptr).
class KikDataPtr
{
public:
    KikDataPtr();
    explicit KikDataPtr(std::nullptr_t);
    // Takes ownership of `data` (which may be null for an empty handle).
    explicit KikDataPtr(KikData *data);

    // The data set, or null for the empty handle.
    KikData *data() const { return m_data.data(); }
    KikData *operator->() const { return m_data.data(); }
    bool isNull() const { return m_data.isNull(); }

    // All chats and all messages of the data set, in ascending `_id` order (so that nothing the
    // program shows or writes depends on hash order), null values left out; empty for the empty
    // handle. Callers that need the chat or message order sort with sortChats or sortMessages.
    QList<_KikChat *> chats() const;
    KikMessageList messages() const;

    // Handles are equal when they share one data set (or are both empty).
    friend bool operator==(const KikDataPtr &a, const KikDataPtr &b)
    {
        return a.m_data == b.m_data;
    }
    friend bool operator!=(const KikDataPtr &a, const KikDataPtr &b)
    {
        return a.m_data != b.m_data;
    }

private:
    QSharedPointer<KikData> m_data;
};

// The ascending message order. Two messages whose sort ids differ by at most 10 and whose times
// differ by at most 60 whole seconds are ordered by sort id (so messages close together in their
// source keep its order even when clocks disagree); all others by `ts`. A null time is earlier
// than every valid one. This relation is not transitive: sort only through sortMessages.
bool messageLessThan(const _KikMessage *a, const _KikMessage *b);
// The same order for any two items given by a sort id and a time (the restore job's merge list
// orders phone rows and messages with it).
bool idTimeLessThan(qint64 idA, const QDateTime &timeA, qint64 idB, const QDateTime &timeB);
// The descending message order: messageLessThan(b, a). False for equal messages.
bool messageGreaterThan(const _KikMessage *a, const _KikMessage *b);
// Newest chat first: true when b's last_ts is earlier than a's.
bool chatGreaterThan(const _KikChat *a, const _KikChat *b);

// Sorts messages ascending (messageLessThan) or descending (messageGreaterThan). Every message
// sort of the program goes through here: it is stable, memory-safe with the non-transitive
// message order, and gives the same result for the same input on every run.
void sortMessages(KikMessageList &messages, Qt::SortOrder order = Qt::AscendingOrder);
// Sorts chats newest first (chatGreaterThan), keeping the given order among equal times.
void sortChats(QList<_KikChat *> &chats);

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC, the origin of the iOS messenger's times.
inline constexpr qint64 kAppleEpochOffset = 978307200;

// The local time of an Apple time (seconds since 2001-01-01 UTC, cut toward zero to whole
// seconds). A value that is not finite or lies beyond the representable range gives a null
// QDateTime.
QDateTime fromAppleTime(double seconds);
// Apple seconds of a Unix time in whole seconds (the Unix value minus 978307200).
double toAppleTime(qint64 unixSeconds);
// Milliseconds since 1970 of an Apple time, cut toward zero; 0 for a value that is not finite or
// does not fit.
qint64 appleTimeToMSecs(double appleSeconds);
// Apple seconds of milliseconds since 1970.
double mSecsToAppleTime(qint64 msecs);
