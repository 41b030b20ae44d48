/*
 * Drives the code that turns a message body and its binary render-ins records into display text,
 * from single varints up to the one-line summary. The bodies hold one private-use character per
 * smiley, and each record gives a start, an end, a type and perhaps a value. The table rows feed
 * these to the functions, and a callback decides what text stands in for a span. Record offsets
 * count in the written-out text, where ":)" takes two places, while the body holds one character
 * for it; many expected strings rest on that difference.
 */
#include "kikentity.h"
#include "messagetext.h"
#include "renderins.h"

#include <QtTest>

namespace {

// Shows what the walk hands over: "<type|value>" or "<type|null>".
QString showSpan(const char *type, const char *value)
{
    // Both arguments go into one arg() call, so a "%2" inside a type is not filled in by the
    // value. A null value prints as null, which keeps it apart from an empty one, shown as
    // "<type|>".
    return QStringLiteral("<%1|%2>").arg(
        QString::fromLatin1(type), value ? QString::fromLatin1(value) : QStringLiteral("null"));
}

// Takes UTF-16 units, not code points: a character beyond U+FFFF must be given as its surrogate
// pair, such as 0xD83D, 0xDE04.
QString u16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

const QChar kSmile(0xE056); // the body's character of ":)"

} // namespace

// QtTest takes the slot ending in _data as the row source of the slot it is named after, so the
// two names must change together.
class TestMessageText : public QObject
{
    Q_OBJECT

private slots:
    void readVarint_data();
    void readVarint();
    void renderInsToText_data();
    void renderInsToText();
    void messengerFormIsRebuilt();
    void summaryText_data();
    void summaryText();
};

// A byte carries seven bits, lowest group first, and its top bit says that another byte follows. A
// failed read must leave value and position at the zeros the test starts with.
void TestMessageText::readVarint_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<int>("endPos");
    QTest::newRow("one-byte") << QByteArray::fromHex("28") << 1 << true << 40ULL << 1;
    // 0x96 gives 22 and 0x01 gives 1 shifted by seven bits, so 22 + 128 = 150.
    QTest::newRow("150-takes-two-bytes") << QByteArray::fromHex("9601") << 2 << true << 150ULL << 2;
    // 44 + (2 << 7) = 300; the 7f after it is not part of the number, so the position stops at 2.
    QTest::newRow("stops-after-last-byte")
        << QByteArray::fromHex("ac027f") << 3 << true << 300ULL << 2;
    // Nine bytes supply 63 bits and the tenth supplies the last one, which fills 64 bits exactly.
    QTest::newRow("ten-bytes-largest")
        << QByteArray::fromHex("ffffffffffffffffff01") << 10 << true << ~0ULL << 10;
    QTest::newRow("eleven-bytes-too-long")
        << QByteArray::fromHex("ffffffffffffffffffff01") << 11 << false << 0ULL << 0;
    QTest::newRow("cut-by-the-blob") << QByteArray::fromHex("96") << 1 << false << 0ULL << 0;
    // The second byte is in the blob but past the limit, so it must not be used.
    QTest::newRow("cut-by-the-limit") << QByteArray::fromHex("9601") << 1 << false << 0ULL << 0;
    QTest::newRow("limit-past-the-blob") << QByteArray::fromHex("96") << 5 << false << 0ULL << 0;
    QTest::newRow("empty") << QByteArray() << 0 << false << 0ULL << 0;
}

void TestMessageText::readVarint()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(bool, ok);
    QFETCH(qulonglong, value);
    QFETCH(int, endPos);
    qsizetype pos = 0;
    quint64 read = 0;
    QCOMPARE(readRenderInsVarint(bytes, pos, limit, read), ok);
    QCOMPARE(qulonglong(read), value);
    QCOMPARE(pos, qsizetype(endPos));
}

void TestMessageText::renderInsToText_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("renderIns");
    QTest::addColumn<bool>("escapeHtml");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty-render-ins") << "a<b" << QByteArray() << false << "a<b";
    QTest::newRow("empty-render-ins-escaped")
        << "a<b&c>\nd" << QByteArray() << true << "a&lt;b&amp;c&gt;<br/>d";
    // Written out, the body is "abc:)", so the span ends at 5 although the body has four
    // characters.
    QTest::newRow("span-covers-last-char")
        << QString("abc") + kSmile << renderInsRecord(3, 5, ":)") << false << "abc<:)|null>";
    QTest::newRow("two-spans-whole-body")
        << u16({ 0xE056, 0xE403 }) << renderInsRecord(0, 2, ":)") + renderInsRecord(2, 4, ":(")
        << false << "<:)|null><:(|null>";
    QTest::newRow("span-in-the-middle")
        << QString("hi ") + kSmile + " you" << renderInsRecord(3, 5, ":)") << false
        << "hi <:)|null> you";
    // An empty span ends the walk: the good record after it is not applied and the body stays as
    // it is.
    QTest::newRow("start-equals-end-stops")
        << QString("ab") + kSmile + "cd" << renderInsRecord(1, 1, "x") + renderInsRecord(2, 4, ":)")
        << false << QString("ab") + kSmile + "cd";
    QTest::newRow("start-after-end-stops")
        << QString("ab") + kSmile << renderInsRecord(4, 2, ":)") << false << QString("ab") + kSmile;
    // The second record loses its tail, yet the first still applies; the second smiley stays as
    // the raw body character.
    QTest::newRow("truncated-last-record")
        << QString("a") + kSmile + "b" + kSmile + "c"
        << renderInsRecord(1, 3, ":)") + renderInsRecord(3, 5, ":)").left(9) << false
        << QString("a<:)|null>b") + kSmile + "c";
    // One missing byte at the end of the value discards the whole record, not just the value.
    QTest::newRow("value-cut-short")
        << QString("a") + kSmile << renderInsRecord(1, 3, ":)", "wave").chopped(1) << false
        << QString("a") + kSmile;
    // A length of 2^64 - 1 must not wrap around the record's end.
    const QByteArray hugeLength = renderInsVarint(~0ULL) + "xx";
    // Start 1 and end 3. The two rows below add a type (0x1a) or a value (0x22) whose length
    // claims far more than the two bytes that follow it.
    const QByteArray span13 = renderInsNumberField(0x08, 1) + renderInsNumberField(0x10, 3);
    QTest::newRow("huge-type-length-stops")
        << QString("a") + kSmile << renderInsWrap(span13 + '\x1a' + hugeLength) << false
        << QString("a") + kSmile;
    QTest::newRow("huge-value-length-stops")
        << QString("a") + kSmile
        << renderInsWrap(span13 + renderInsBytesField(0x1A, ":)") + '\x22' + hugeLength) << false
        << QString("a") + kSmile;
    QTest::newRow("with-value") << QString("a") + kSmile << renderInsRecord(1, 9, "(meme)x", "lol")
                                << false << "a<(meme)x|lol>";
    // Offsets count unescaped characters: the start is 3 even though "<a>" grows to nine
    // characters. The callback's text goes in unescaped, so a callback that produces HTML has to
    // escape its own output.
    QTest::newRow("plain-runs-escaped-span-not")
        << QString("<a>") + kSmile + "&\n"
        << renderInsRecord(3, 5, ":)") << true << "&lt;a&gt;<:)|null>&amp;<br/>";
    // The span takes what is left of the body, and nothing is copied after it.
    QTest::newRow("end-beyond-body-no-tail")
        << QString("a") + kSmile << renderInsRecord(1, 20, ":)") << false << "a<:)|null>";
    // The callback receives a C string, so the type ends at its first NUL.
    QTest::newRow("type-with-nul-is-cut")
        << QString("a") + kSmile << renderInsRecord(1, 4, QByteArray(":\0)", 3)) << false
        << "a<:|null>";
    // Damaged blobs: a span may not start before the end of the span before it, nor end before
    // it starts. Such a record is passed over, its text left plain, and the spans after it land
    // where they would without it; each character of the body is copied at most once.
    QTest::newRow("record-going-back")
        << QString("a") + kSmile + "bc" + kSmile + "d"
        << renderInsRecord(1, 3, ":)") + renderInsRecord(0, 1, "zzz") + renderInsRecord(5, 7, ":)")
        << false << "a<:)|null>bc<:)|null>d";
    // The type "x" is one character long, so 1 to 4 covers three body characters, "bc<". The
    // second record starts at 2, inside that span, and is skipped.
    QTest::newRow("overlapping-records")
        << "abc<ef" << renderInsRecord(1, 4, "x") + renderInsRecord(2, 3, "y") << true
        << "a<x|null>ef";
    // A ten-character type cannot stand for a span one place long; in the body such a span would
    // end before it starts.
    QTest::newRow("type-longer-than-span")
        << QString("ab") + kSmile + "cd" << renderInsRecord(2, 3, "(longtype)") << false
        << QString("ab") + kSmile + "cd";
    {
        // Spans at the start and the end of a long body, again and again: without the rule the
        // body is copied once per pair.
        const int size = 30000;
        QString body;
        for (int i = 0; i < size; ++i)
            body.append(QChar(u'a' + i % 26));
        QByteArray blob;
        // The first pair takes effect; each later record starts before the end of the span on the
        // last character. Walking back each time would copy about 3000 * 30000 = 90 million
        // characters.
        for (int i = 0; i < 3000; ++i)
            blob += renderInsRecord(0, 1, "x") + renderInsRecord(size - 1, size, "x");
        QTest::newRow("going-back-over-30000-chars")
            << body << blob << false << "<x|null>" + body.mid(1, size - 2) + "<x|null>";
    }
}

void TestMessageText::renderInsToText()
{
    QFETCH(QString, body);
    QFETCH(QByteArray, renderIns);
    QFETCH(bool, escapeHtml);
    QFETCH(QString, expected);
    // The leading :: picks the free function, which the test slot of the same name would otherwise
    // hide.
    QCOMPARE(::renderInsToText(body, renderIns, showSpan, escapeHtml), expected);
}

void TestMessageText::messengerFormIsRebuilt()
{
    // Returning the type text rebuilds the body the messenger stores, spans written out in full.
    const QString body = u16({ 'h', 'i', ' ', 0xE056, ' ', 0xE416, '!' });
    // In "hi :) >:(!" the second smiley runs from 6 to 9, though it is character 5 of the body,
    // because ":)" before it takes one place more than its body character.
    const QByteArray renderIns = renderInsRecord(3, 5, ":)") + renderInsRecord(6, 9, ">:(");
    const QString out = ::renderInsToText(
        body, renderIns, [](const char *type, const char *) { return QString::fromLatin1(type); },
        false);
    QCOMPARE(out, QString("hi :) >:(!"));
}

void TestMessageText::summaryText_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("subAppId");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("renderIns");
    QTest::addColumn<QString>("expected");

    QTest::newRow("camera") << "com.kik.ext.camera"
                            << ""
                            << "hello" << QByteArray() << "[IMAGE]";
    // Neither the upper case nor the trailing ".x" may keep the id from being recognised.
    QTest::newRow("gallery-any-case") << "COM.Kik.Ext.GALLERY.x"
                                      << ""
                                      << "" << QByteArray() << "[IMAGE]";
    QTest::newRow("video") << "com.kik.ext.video"
                           << ""
                           << "v" << QByteArray() << "[VIDEO]";
    QTest::newRow("card") << "com.kik.cards"
                          << "Sketch"
                          << "b" << QByteArray() << "[Sketch]";
    QTest::newRow("other-app-shows-body") << "com.kik.ext.stickers"
                                          << ""
                                          << "b" << QByteArray() << "b";
    // The surrogate pair counts as one emoji, so three units give two marks.
    QTest::newRow("plain-with-emoji")
        << ""
        << "" << u16({ 'h', 'i', 0x2714, 0xD83D, 0xDE04 }) << QByteArray() << "hi[EMOJI][EMOJI]";
    // A value is preferred as the label; the next two rows fall back to the type, then to a bare
    // [EMOJI].
    QTest::newRow("span-with-value")
        << ""
        << "" << QString("a") + kSmile << renderInsRecord(1, 3, ":)", "wink") << "a[EMOJI:wink]";
    QTest::newRow("span-without-value")
        << ""
        << "" << QString("a") + kSmile << renderInsRecord(1, 3, ":)") << "a[:)]";
    QTest::newRow("span-without-type-or-value")
        << ""
        << "" << QString("a") + kSmile << renderInsRecord(1, 2, "") << "a[EMOJI]";
    QTest::newRow("span-then-emoji") << ""
                                     << "" << QString(kSmile) + u16({ ' ', 0xD83D, 0xDE04 })
                                     << renderInsRecord(0, 2, ":)") << "[:)] [EMOJI]";
    QTest::newRow("html-stays-plain")
        << ""
        << "" << QString("<b>") + kSmile << renderInsRecord(3, 5, ":)") << "<b>[:)]";
}

void TestMessageText::summaryText()
{
    QFETCH(QString, appId);
    QFETCH(QString, subAppId);
    QFETCH(QString, body);
    QFETCH(QByteArray, renderIns);
    QFETCH(QString, expected);
    _KikMessage m;
    m.app_id = appId;
    m.sub_app_id = subAppId;
    m.body = body;
    m.render_ins = renderIns;
    QCOMPARE(m.summaryText(), expected);
}

// The Q_OBJECT class is defined in this source, so its moc code has to be included after it. The
// guiless main needs no display.
QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
