#pragma once

// The bubble page: a list of messages cut into pages of 50, and the XHTML text of one page
// (paging links, a date row wherever the minute changes, one bubble per message). Pure functions
// of the list; the page's relative references resolve against the installation folder.

#include "kikentity.h"

#include <QString>

inline constexpr int kBubblePageSize = 50;

// ceil(count / 50): the number of pages of a list of `count` messages; 0 for an empty list.
int bubblePageCount(qsizetype count);
// The page, from 1, that shows the message at `row` (0-based, row >= 0).
int bubblePageOfRow(qsizetype row);

// The whole text of page `page` (1 <= page <= pageCount) of `messages`: the anchor "start",
// "<<Previous Page" unless it is the first page, for each message its anchor "sms_<_id>", a
// date row when its minute differs from the one before it on the page (the first message's
// too, unless its minute is the epoch's) and its bubble, ">>Next Page" unless it is the last
// page, and the anchor "end". "" when the page is out of range. The paging links are
// "/pre_page" and "/next_page".
QString bubblePageHtml(const KikMessageList &messages, int page, int pageCount);

// The minute of a message time as the page compares them: the Unix time in seconds as an
// unsigned 32-bit number (4294967295 for a time that is null or outside that range), cut down
// to a multiple of 60.
quint32 bubbleMinute(const QDateTime &ts);
