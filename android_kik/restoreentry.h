#pragma once

#include <QDateTime>
#include <QVariantList>

class _KikMessage;

// One element of the Android restore job's merge list: a message row already on the phone or a
// message to be written into it, with the key that orders the list.
struct _RestoreEntry
{
    qint64 id = 0; // the phone row's _id, or the message's sort id
    QDateTime time;
    bool fromPhone = false;
    QVariantList phoneValues; // fromPhone: the row's values, in the column order of its query
    _KikMessage *message = nullptr; // otherwise: the message (not owned)
};

// The merge list's order: entries whose ids differ by at most 10 and whose times differ by at
// most 60 whole seconds are ordered by id, all others by time (messageLessThan's rule). Not a
// strict weak order: sort with std::stable_sort only.
bool restoreMessageLessThan(const _RestoreEntry *a, const _RestoreEntry *b);
