#pragma once

// Emoji in message bodies: symbols of the Basic Multilingual Plane, the private-use characters
// U+E000 to U+E537 of the older phone emoji set, and the supplementary pictographs U+1F000 to
// U+1F7FF stored as UTF-16 surrogate pairs. The chat view and the HTML export draw each as a
// picture, the one-line summary as a placeholder.

#include <QRegularExpression>
#include <QString>
#include <functional>

// The caller's replacement of one emoji: receives the caller's pointer and the code point as
// upper-case hexadecimal without leading zeros or prefix ("E001", "203C", "1F604"); returns the
// text that takes the emoji's place (may be empty).
using EmojiReplaceFunc = std::function<QString(void *userData, const QString &hexCodePoint)>;

// Returns `text` with every emoji replaced by fn(userData, hex); every other character stays.
// Two passes: first every single-unit emoji of the basic plane and the private-use set, then
// every surrogate pair of U+1F000 to U+1F7FF (other supplementary characters, and a high
// surrogate that no low surrogate follows, stay as they are). Within each pass fn is called in
// text order; what fn returns in the first pass is scanned again by the second. fn is never
// called for a text without emoji.
QString replaceEmoji(const QString &text, const EmojiReplaceFunc &fn, void *userData = nullptr);

// Whether `unit` is one of the single-unit emoji (the private-use range U+E000 to U+E537 and 44
// symbols of the basic plane).
bool isEmojiChar(char16_t unit);

// The replacement of the current match of regExpReplace; reads the match's captures.
using RegExpMatchFunc = std::function<QString(void *context, const QRegularExpressionMatch &match)>;

// Returns `text` with every match of `rx`, from left to right without overlap, replaced by
// fn(context, match); the text between matches is copied. An empty match inserts fn's text and
// moves on by one character.
QString regExpReplace(const QString &text, const QRegularExpression &rx, const RegExpMatchFunc &fn,
    void *context = nullptr);
