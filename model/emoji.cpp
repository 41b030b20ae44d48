/*
 * Replaces emoji, or regular expression matches, with text supplied by a callback. The replacers
 * share one scheme: a position marks the end of the input already handled, and each hit appends
 * the untouched text before it, then the callback's answer. The rest of the input follows after
 * the last hit.
 */
#include "emoji.h"

#include <algorithm>
#include <iterator>

namespace {

// The single emoji of the basic plane besides the private-use range, in ascending order.
constexpr char16_t kEmojiSymbols[] = {
    0x203C,
    0x2049,
    0x2139,
    0x2194,
    0x2195,
    0x21A9,
    0x21AA,
    0x231A,
    0x231B,
    0x23EB,
    0x23EC,
    0x23F0,
    0x23F3,
    0x24C2,
    0x25AA,
    0x25AB,
    0x25FB,
    0x25FC,
    0x25FD,
    0x25FE,
    0x2611,
    0x267B,
    0x2693,
    0x26AA,
    0x26AB,
    0x26C5,
    0x26D4,
    0x2705,
    0x2709,
    0x270F,
    0x2712,
    0x2714,
    0x2744,
    0x2747,
    0x274E,
    0x2795,
    0x2796,
    0x2797,
    0x27B0,
    0x2934,
    0x2935,
    0x2B1B,
    0x2B1C,
    0x3030,
};
static_assert(std::size(kEmojiSymbols) == 44);
// isEmojiChar searches this table by bisection, which misses entries when the order is broken.
static_assert(std::is_sorted(std::begin(kEmojiSymbols), std::end(kEmojiSymbols)));

QString hexOf(char32_t codePoint)
{
    return QString::number(quint32(codePoint), 16).toUpper();
}

// Single emoji: each is one code unit, replaced on its own.
QString replaceSingles(const QString &text, const EmojiReplaceFunc &fn, void *userData)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (!isEmojiChar(unit))
            continue;
        if (out.isNull())
            out.reserve(text.size());
        // For the units 'a', U+203C, 'b' the hit is at i = 1: "a" is copied, fn receives "203C",
        // `copied` becomes 2, and "b" is left for the tail.
        out.append(QStringView(text).mid(copied, i - copied));
        out.append(fn(userData, hexOf(unit)));
        copied = i + 1;
    }
    // A hit sets `copied` to at least 1, so 0 means that there was none.
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Pairs: the high surrogates D83C and D83D with a low surrogate, U+1F000 to U+1F7FF.
QString replacePairs(const QString &text, const EmojiReplaceFunc &fn, void *userData)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const char16_t high = text.at(i).unicode();
        const char16_t low = text.at(i + 1).unicode();
        if ((high != 0xD83C && high != 0xD83D) || !QChar::isLowSurrogate(low))
            continue;
        if (out.isNull())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, i - copied));
        // D83D with DE04 gives 0x10000 + 0x3D * 0x400 + 0x204 = 0x1F604, passed to fn as "1F604".
        out.append(fn(userData, hexOf(QChar::surrogateToUcs4(high, low))));
        copied = i + 2;
        // Together with the loop's own step this skips the low surrogate.
        ++i;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

} // namespace

bool isEmojiChar(char16_t unit)
{
    // Surrogates (D800 to DFFF) lie outside this range and the table, so the single-unit pass
    // leaves pairs whole for the second pass.
    if (unit >= 0xE000 && unit <= 0xE537)
        return true;
    return std::binary_search(std::begin(kEmojiSymbols), std::end(kEmojiSymbols), unit);
}

QString replaceEmoji(const QString &text, const EmojiReplaceFunc &fn, void *userData)
{
    return replacePairs(replaceSingles(text, fn, userData), fn, userData);
}

QString regExpReplace(
    const QString &text, const QRegularExpression &rx, const RegExpMatchFunc &fn, void *context)
{
    QString out;
    qsizetype pos = 0;
    // The end position is tried too, so that an empty match there counts: "ab" with x* and "-" as
    // replacement gives "-a-b-", and `pos` ends at 3, past the text.
    while (pos <= text.size()) {
        const QRegularExpressionMatch match = rx.match(text, pos);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart();
        const qsizetype length = match.capturedLength();
        out.append(QStringView(text).mid(pos, start - pos));
        out.append(fn(context, match));
        pos = start + length;
        if (length == 0) {
            // An empty match would be found again at the same place forever.
            if (pos < text.size())
                out.append(text.at(pos));
            ++pos;
        }
    }
    if (pos < text.size())
        out.append(QStringView(text).mid(pos));
    return out;
}
