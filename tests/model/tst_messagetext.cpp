#include "kikentity.h"
#include "messagetext.h"
#include "renderins.h"

#include <QtTest>

namespace {

// Shows what the walk hands over: "<type|value>" or "<type|null>".
QString showSpan(const char *type, const char *value)
{
    return QStringLiteral("<%1|%2>").arg(
        QString::fromLatin1(type), value ? QString::fromLatin1(value) : QStringLiteral("null"));
}

QString u16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

const QChar kSmile(0xE056); // the body's character of ":)"

} // namespace

class TestMessageText : public QObject
{
    Q_OBJECT

private slots:
    void readField_data();
    void readField();
    void renderInsToText_data();
    void renderInsToText();
    void spanPastPosition127KeepsAllText();
    void messengerFormIsRebuilt();
    void summaryText_data();
    void summaryText();
};

void TestMessageText::readField_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("small") << QByteArray::fromHex("0005") << true << 5;
    QTest::newRow("150-is-not-negative") << QByteArray::fromHex("0096") << true << 150;
    QTest::newRow("300-uses-high-byte") << QByteArray::fromHex("012c") << true << 300;
    QTest::newRow("minus-one") << QByteArray::fromHex("ffff") << true << -1;
    QTest::newRow("most-negative") << QByteArray::fromHex("8000") << true << -32768;
    QTest::newRow("one-byte-short") << QByteArray::fromHex("01") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
}

void TestMessageText::readField()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, value);
    qsizetype pos = 0;
    qint16 read = 0;
    QCOMPARE(readRenderInsField(bytes, pos, read), ok);
    QCOMPARE(int(read), value);
    QCOMPARE(pos, ok ? 2 : 0);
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
    QTest::newRow("span-covers-last-char")
        << QString("abc") + kSmile << renderInsRecord(3, 5, ":)") << false << "abc<:)|null>";
    QTest::newRow("two-spans-whole-body")
        << u16({ 0xE056, 0xE403 }) << renderInsRecord(0, 2, ":)") + renderInsRecord(2, 4, ":(")
        << false << "<:)|null><:(|null>";
    QTest::newRow("span-in-the-middle")
        << QString("hi ") + kSmile + " you" << renderInsRecord(3, 5, ":)") << false
        << "hi <:)|null> you";
    QTest::newRow("start-equals-end-stops")
        << QString("ab") + kSmile + "cd" << renderInsRecord(1, 1, "x") + renderInsRecord(2, 4, ":)")
        << false << QString("ab") + kSmile + "cd";
    QTest::newRow("start-after-end-stops")
        << QString("ab") + kSmile << renderInsRecord(4, 2, ":)") << false << QString("ab") + kSmile;
    QTest::newRow("truncated-last-record")
        << QString("a") + kSmile + "b" + kSmile + "c"
        << renderInsRecord(1, 3, ":)") + renderInsRecord(3, 5, ":)").left(9) << false
        << QString("a<:)|null>b") + kSmile + "c";
    QTest::newRow("value-cut-short")
        << QString("a") + kSmile << renderInsRecord(1, 3, ":)", "wave").chopped(1) << false
        << QString("a") + kSmile;
    QTest::newRow("negative-type-length-stops")
        << QString("a") + kSmile
        << renderInsField(0) + renderInsField(1) + renderInsField(3) + renderInsField(-2) + "xx"
        << false << QString("a") + kSmile;
    QTest::newRow("with-value") << QString("a") + kSmile << renderInsRecord(1, 9, "(meme)x", "lol")
                                << false << "a<(meme)x|lol>";
    QTest::newRow("negative-value-length-is-no-value") << QString("a") + kSmile
                                                       << renderInsField(7) + renderInsField(1)
            + renderInsField(3) + renderInsField(2) + ":)" + renderInsField(-1)
                                                       << false << "a<:)|null>";
    QTest::newRow("plain-runs-escaped-span-not")
        << QString("<a>") + kSmile + "&\n"
        << renderInsRecord(3, 5, ":)") << true << "&lt;a&gt;<:)|null>&amp;<br/>";
    QTest::newRow("end-beyond-body-no-tail")
        << QString("a") + kSmile << renderInsRecord(1, 20, ":)") << false << "a<:)|null>";
    QTest::newRow("type-with-nul-is-cut")
        << QString("a") + kSmile << renderInsRecord(1, 4, QByteArray(":\0)", 3)) << false
        << "a<:|null>";
}

void TestMessageText::renderInsToText()
{
    QFETCH(QString, body);
    QFETCH(QByteArray, renderIns);
    QFETCH(bool, escapeHtml);
    QFETCH(QString, expected);
    QCOMPARE(::renderInsToText(body, renderIns, showSpan, escapeHtml), expected);
}

void TestMessageText::spanPastPosition127KeepsAllText()
{
    // 200 characters with the smiley's character at 150: the record's start (150) and end (152)
    // lie past what one byte holds.
    QString body;
    for (int i = 0; i < 200; ++i)
        body.append(QChar('A' + i % 26));
    body[150] = kSmile;
    const QByteArray renderIns = renderInsRecord(150, 152, ":)");

    const QString out = ::renderInsToText(body, renderIns, showSpan, false);
    QCOMPARE(out, body.left(150) + "<:)|null>" + body.mid(151));

    const QString messenger = ::renderInsToText(
        body, renderIns, [](const char *type, const char *) { return QString::fromLatin1(type); },
        false);
    QCOMPARE(messenger.size(), 201);
    QCOMPARE(messenger, body.left(150) + ":)" + body.mid(151));
}

void TestMessageText::messengerFormIsRebuilt()
{
    // Returning the type text rebuilds the body the messenger stores, spans written out in full.
    const QString body = u16({ 'h', 'i', ' ', 0xE056, ' ', 0xE416, '!' });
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
    QTest::newRow("plain-with-emoji")
        << ""
        << "" << u16({ 'h', 'i', 0x2714, 0xD83D, 0xDE04 }) << QByteArray() << "hi[EMOJI][EMOJI]";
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

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
