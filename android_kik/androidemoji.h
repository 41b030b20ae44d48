#pragma once

#include <QByteArray>
#include <QString>

// The Android messenger keeps each smiley in a body as the text the user typed (":)", "<3"),
// with its place listed in the render_instructions blob. The program keeps every smiley span as
// one character of the Unicode private-use area instead.

// The hexadecimal UTF-8 bytes of the smiley character for a smiley text (compared exactly,
// letter case included); "ee908d" (U+E40D) for a text the messenger's table lacks. The table is
// built once, on first use, by whichever thread comes first; it is read-only afterwards.
QByteArray androidSmileyHex(const QByteArray &smileyText);

// The body with every span of the render_instructions blob (start and end counted over the body
// as the messenger stores it) replaced by its smiley character. A damaged or truncated blob ends
// the walk; the rest of the body follows unchanged. A span that starts before the end of the span
// before it (overlapping it or going back) is passed over and its text left as it is, so the
// result is at most the body and one character per record. Never fails.
QString androidRenderEmoji(const QString &body, const QByteArray &renderIns);
