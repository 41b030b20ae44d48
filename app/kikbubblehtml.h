#pragma once

// The HTML of one message on the bubble page: a frame of nine background cells styled by the
// installed "kikbb/style.css", the writer's name in group chats, and the message's content (a
// picture linking to its media, a card, or its text with smileys and emoji as pictures).
//
// Everything taken from message data is escaped: text as element content, every attribute value
// as an attribute; links taken from message data keep only the http, https and file schemes,
// and a smiley value is percent-encoded in its picture's path. Pure functions of the message and
// of which local files exist; safe on any thread.

#include "messagehtml.h"

#include <QString>
#include <QUrl>

struct _KikMessage;

// The fragment of one message: "<div class="bb1|bb2">" with the nine cells, the writer's name
// (received messages of group chats only), the content, then "</div><div class="clear"></div>".
// Picture and smiley sources are relative to the installation folder or absolute file URLs.
QString bubbleHtml(const _KikMessage *message);

// The picture of one render_ins span, a RenderInsSpanFunc: with a value, the smiley server's
// 20x20 picture of that value; with only a type, the local picture "kikemoji/<hex of the type's
// bytes>.png" of the installation folder as a file URL; with neither, "[EMOJI]".
QString spanToHtml(const char *type, const char *value);

// <a href="link"><img style="max-width:<size>px;max-height:<size>px;" src="..." attributes></a>.
// The source is `picture` itself when it starts with "http://", else the file URL of the file it
// names when that file is not empty, else "kikbb/empty_photo.jpg". A link whose scheme is none
// of http, https, file and the program's own "atta" (or the bare "#") gives an empty href.
// `attributes` is the caller's own markup and is copied as it is.
QString imageLinkHtml(const QUrl &link, const QString &picture, int size, const QString &attributes);
