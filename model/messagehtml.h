#pragma once

// Pieces of message HTML that the chat view and the HTML export share: the installation folder
// the pictures resolve against, emoji and smiley pictures, the card data patterns, the check of
// links taken from message data, and how a message is classified for drawing. Pure functions
// (apart from the installation-folder seam); safe on any thread.

#include <QString>
#include <QUrl>

struct _KikMessage;

// The installation folder: kikbb/, emoji/ and kikemoji/ lie in it. The program's own folder, or
// the folder set by setBubbleInstallDir.
QString bubbleInstallDir();
// Test seam: the folder that stands for the installation folder; "" restores the default.
void setBubbleInstallDir(const QString &folder);

// The nine background cells of a bubble ("bb_bg top_left" ... "bb_bg bottom_right").
QLatin1String bubbleCellsHtml();

// The picture of one emoji, an EmojiReplaceFunc: <img src="emoji/<hexCode>.png" ...>.
QString emojiImgTag(void *userData, const QString &hexCode);
// text (already HTML) with every emoji character turned into its picture (emojiImgTag).
QString emojiToHtml(const QString &text);

// The smiley server's picture of a render_ins value: <smiley base>/smileys/<value>/60x60.png,
// the value's bytes percent-encoded.
QString smileyServerUrl(const char *value);
// The file name of a smiley's local picture in kikemoji/: the type's bytes as lower-case hex,
// then ".png".
QString kikemojiFileName(const char *type);
// <img src="src" width="20" height="20"/>, src attribute-escaped.
QString smileyImgTag(const QString &src);

// The values that cards keep in their "extra:jsonData".
enum class CardKey { Url, Image, Pic };
// Capture 1 of the first match, from position 0, of the key's pattern (the key with or without
// quotes, a colon, and the value up to the next double quote or comma; letter case ignored) in
// jsonData, or "".
QString cardJsonValue(const QString &jsonData, CardKey key);

// Which schemes a link from message data may keep.
enum class LinkSchemes { Web, WebAndFile };
// text as a URL when it parses as one with an allowed scheme (http and https; file too for
// WebAndFile), else an empty URL.
QUrl dataLink(const QString &text, LinkSchemes schemes);

// How a message is drawn: its media (camera, gallery and video pictures), a card, or its text.
// The app id prefixes are compared ignoring case.
enum class MessageKind { Media, Card, Text };
MessageKind messageKind(const _KikMessage *message);
// True for a received message of a group chat with a known writer: only those show its name.
bool showsSenderName(const _KikMessage *message);
// The attachment value under key as text; "" when absent.
QString attachmentText(const _KikMessage *message, const char *key);
