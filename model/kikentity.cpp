#include "kikentity.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

QString displayNameOf(const _KikUser *user, QSet<const _KikUser *> &expanded)
{
    if (!user->display_name.isEmpty())
        return user->display_name;
    if (user->members.isEmpty())
        return QStringLiteral("Unknown");
    // Each group's member list goes into the name once. A group that lists itself, directly or
    // through another group, would otherwise recurse without end, and a group reached twice
    // (listed twice, or through two groups) would double the name at every level of nesting.
    expanded.insert(user);
    QStringList names;
    for (const _KikGroupMember &m : user->members) {
        if (m.member && !expanded.contains(m.member))
            names.append(displayNameOf(m.member, expanded));
    }
    return names.join(QLatin1Char(','));
}

template <typename T> QList<T *> valuesInKeyOrder(const QHash<qint64, T *> &hash)
{
    QList<qint64> keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    QList<T *> values;
    values.reserve(keys.size());
    for (qint64 key : std::as_const(keys)) {
        if (T *value = hash.value(key))
            values.append(value);
    }
    return values;
}

template <typename T> void deleteOnce(QHash<qint64, T *> &hash, QSet<const _KikEntity *> &deleted)
{
    for (T *entity : std::as_const(hash)) {
        if (entity && !deleted.contains(entity)) {
            deleted.insert(entity);
            delete static_cast<_KikEntity *>(entity);
        }
    }
    hash.clear();
}

} // namespace

QString _KikUser::displayName() const
{
    QSet<const _KikUser *> expanded;
    return displayNameOf(this, expanded);
}

QString _KikMessage::fileUrl() const
{
    return attachment.value(QStringLiteral("string:file-url")).toString();
}

KikData::~KikData()
{
    QSet<const _KikEntity *> deleted;
    deleteOnce(chats, deleted);
    deleteOnce(users, deleted);
    deleteOnce(messages, deleted);
}

KikDataPtr::KikDataPtr()
    : m_data(new KikData)
{
}

KikDataPtr::KikDataPtr(std::nullptr_t)
{
}

KikDataPtr::KikDataPtr(KikData *data)
    : m_data(data)
{
}

QList<_KikChat *> KikDataPtr::chats() const
{
    return m_data ? valuesInKeyOrder(m_data->chats) : QList<_KikChat *>();
}

KikMessageList KikDataPtr::messages() const
{
    return m_data ? valuesInKeyOrder(m_data->messages) : KikMessageList();
}

bool messageLessThan(const _KikMessage *a, const _KikMessage *b)
{
    return idTimeLessThan(a->sortId, a->ts, b->sortId, b->ts);
}

bool idTimeLessThan(qint64 idA, const QDateTime &timeA, qint64 idB, const QDateTime &timeB)
{
    // Unsigned difference: no overflow even for sort ids at the ends of the range.
    const quint64 idDistance
        = idA > idB ? quint64(idA) - quint64(idB) : quint64(idB) - quint64(idA);
    if (idDistance <= 10) {
        bool closeInTime;
        if (timeA.isValid() && timeB.isValid())
            closeInTime = qAbs(timeA.toSecsSinceEpoch() - timeB.toSecsSinceEpoch()) <= 60;
        else
            closeInTime = timeA.isValid() == timeB.isValid();
        if (closeInTime)
            return idA < idB;
    }
    return timeA < timeB;
}

bool messageGreaterThan(const _KikMessage *a, const _KikMessage *b)
{
    return messageLessThan(b, a);
}

bool chatGreaterThan(const _KikChat *a, const _KikChat *b)
{
    return b->last_ts < a->last_ts;
}

void sortMessages(KikMessageList &messages, Qt::SortOrder order)
{
    // The message order is not a strict weak order: std::sort could run past the ends of the
    // list with it, while the merge sort behind std::stable_sort stays within them.
    std::stable_sort(messages.begin(), messages.end(),
        order == Qt::AscendingOrder ? messageLessThan : messageGreaterThan);
}

void sortChats(QList<_KikChat *> &chats)
{
    std::stable_sort(chats.begin(), chats.end(), chatGreaterThan);
}

namespace {
// Far beyond any real time (about 30 million years); keeps every conversion to an integer defined.
constexpr double kAppleSecondsLimit = 1e15;
} // namespace

QDateTime fromAppleTime(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kAppleSecondsLimit)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(seconds) + kAppleEpochOffset);
}

double toAppleTime(qint64 unixSeconds)
{
    return double(unixSeconds) - double(kAppleEpochOffset);
}

qint64 appleTimeToMSecs(double appleSeconds)
{
    if (!std::isfinite(appleSeconds) || std::fabs(appleSeconds) > kAppleSecondsLimit)
        return 0;
    return qint64((appleSeconds + kAppleEpochOffset) * 1000.0);
}

double mSecsToAppleTime(qint64 msecs)
{
    return double(msecs) / 1000.0 - kAppleEpochOffset;
}
