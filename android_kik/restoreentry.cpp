/*
 * Orders merge entries by passing ids and times to idTimeLessThan.
 */
#include "restoreentry.h"

#include "kikentity.h"

bool restoreMessageLessThan(const _RestoreEntry *a, const _RestoreEntry *b)
{
    return idTimeLessThan(a->id, a->time, b->id, b->time);
}
