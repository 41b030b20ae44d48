/*
 * Checks the replacement of emoji in UTF-16 text through a callback that receives the code point
 * as upper-case hex. replaceEmoji works in two passes, first over single code units and then over
 * surrogate pairs, and the second pass sees what the callback returned in the first. The recorded
 * calls therefore matter as much as the resulting text. isEmojiChar, the test for single units,
 * and regExpReplace, a similar callback helper for patterns, are checked as well.
 */
#include "emoji.h"

#include <QtTest>

namespace {

struct Recorder
{
    QStringList calls;
};

// Records each code point and replaces the emoji by it in brackets.
QString bracketHex(void *userData, const QString &hex)
{
    // The user data pointer comes back untouched, so the cast is valid only if the caller passed a
    // Recorder.
    static_cast<Recorder *>(userData)->calls.append(hex);
    return QLatin1Char('[') + hex + QLatin1Char(']');
}

// Builds text from raw code units, which allows half a surrogate pair that a normal literal could
// not express.
QString u16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

} // namespace

class TestEmoji : public QObject
{
    Q_OBJECT

private slots:
    void replaceEmoji_data();
    void replaceEmoji();
    void unchangedTextIsReturnedWithoutCalls();
    void firstPassReplacementsAreScannedAgain();
    void singleTableSize();
    void regExpReplace_data();
    void regExpReplace();
};

void TestEmoji::replaceEmoji_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("empty") << QString() << QString() << QStringList();
    QTest::newRow("private-use-between-letters")
        << u16({ 'a', 0xE001, 'b' }) << "a[E001]b" << QStringList { "E001" };
    // Both ends of the range are included: E000 and E537 are replaced, E538 stays.
    QTest::newRow("private-use-range-ends")
        << u16({ 0xE000, 0xE537, 0xE538 }) << "[E000][E537]" + u16({ 0xE538 })
        << QStringList { "E000", "E537" };
    QTest::newRow("listed-symbol") << u16({ 0x2714 }) << "[2714]" << QStringList { "2714" };
    QTest::newRow("unlisted-symbol") << u16({ 0x2716 }) << u16({ 0x2716 }) << QStringList();
    QTest::newRow("first-and-last-listed")
        << u16({ 0x203C, 'x', 0x3030 }) << "[203C]x[3030]" << QStringList { "203C", "3030" };
    // The pair is joined before the callback: 0x10000 + 0x3D * 0x400 + 0x204 = 0x1F604.
    QTest::newRow("pair-1F604") << u16({ 0xD83D, 0xDE04 }) << "[1F604]" << QStringList { "1F604" };
    QTest::newRow("pair-1F004") << u16({ '<', 0xD83C, 0xDC04, '>' }) << "<[1F004]>"
                                << QStringList { "1F004" };
    // A well-formed pair is not enough; a code point that is not accepted is copied through
    // without a call.
    QTest::newRow("pair-1F914-not-emoji")
        << u16({ 0xD83E, 0xDD14 }) << u16({ 0xD83E, 0xDD14 }) << QStringList();
    QTest::newRow("adjacent-singles-in-order")
        << u16({ 0x2714, 0xE001 }) << "[2714][E001]" << QStringList { "2714", "E001" };
    // Calls come in pass order, not text order: E001 is reported first although a pair stands
    // before it. The output keeps the order of the text.
    QTest::newRow("singles-before-pairs")
        << u16({ 0xD83D, 0xDE04, 0xE001, 0xD83C, 0xDF89 }) << "[1F604][E001][1F389]"
        << QStringList { "E001", "1F604", "1F389" };
    // A high surrogate without its low half is not a pair: the next character stays.
    QTest::newRow("lone-high-surrogate-keeps-next-char")
        << u16({ 0xD83D, 'a' }) << u16({ 0xD83D, 'a' }) << QStringList();
    QTest::newRow("high-surrogate-at-end")
        << u16({ 'a', 0xD83D }) << u16({ 'a', 0xD83D }) << QStringList();
    QTest::newRow("plain-text") << "no emoji here: 12 <b>"
                                << "no emoji here: 12 <b>" << QStringList();
}

void TestEmoji::replaceEmoji()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QStringList, calls);
    Recorder recorder;
    QCOMPARE(::replaceEmoji(text, bracketHex, &recorder), expected);
    QCOMPARE(recorder.calls, calls);
}

void TestEmoji::unchangedTextIsReturnedWithoutCalls()
{
    int calls = 0;
    const QString text = "plain";
    const QString out = ::replaceEmoji(
        text,
        [&calls](void *, const QString &) {
            ++calls;
            return QString();
        },
        nullptr);
    QCOMPARE(out, text);
    QCOMPARE(calls, 0);
}

void TestEmoji::firstPassReplacementsAreScannedAgain()
{
    // What the caller returns for a single emoji is seen by the pair pass.
    QStringList calls;
    // E001 is answered with the pair D83D DE00. The second pass joins it to 1F600 and calls again,
    // so a callback must not return emoji that it wants left alone.
    auto fn = [&calls](void *, const QString &hex) {
        calls.append(hex);
        return hex == "E001" ? u16({ 0xD83D, 0xDE00 }) : QString("<" + hex + ">");
    };
    QCOMPARE(::replaceEmoji(u16({ 0xE001 }), fn, nullptr), QString("<1F600>"));
    QCOMPARE(calls, (QStringList { "E001", "1F600" }));
}

void TestEmoji::singleTableSize()
{
    // The private-use range and 44 distinct symbols, nothing else of the basic plane.
    int count = 0;
    // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (char32_t u = 0; u <= 0xFFFF; ++u)
        count += isEmojiChar(char16_t(u)) ? 1 : 0;
    // 0x538 is the size of the range E000 to E537, 1336 units; with the 44 symbols that makes
    // 1380.
    QCOMPARE(count, 0x538 + 44);
    QVERIFY(!isEmojiChar(0xD83D));
}

void TestEmoji::regExpReplace_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << "(\\d+)"
                            << "a1b22c"
                            << "a<1>b<22>c";
    QTest::newRow("no-match") << "(\\d+)"
                              << "abc"
                              << "abc";
    QTest::newRow("match-at-ends") << "(x)"
                                   << "xax"
                                   << "<x>a<x>";
    // An empty match must still move the search on by one character, or it would repeat at the
    // same place forever. Here it matches before a, before b and at the end.
    QTest::newRow("empty-match-moves-on") << "(z*)"
                                          << "ab"
                                          << "<>a<>b<>";
}

void TestEmoji::regExpReplace()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The replacement uses group 1, so each pattern in the table needs a capturing group.
    auto fn = [](void *, const QRegularExpressionMatch &m) { return "<" + m.captured(1) + ">"; };
    QCOMPARE(::regExpReplace(text, QRegularExpression(pattern), fn, nullptr), expected);
}

QTEST_GUILESS_MAIN(TestEmoji)
#include "tst_emoji.moc"
