#include "androidemoji.h"
#include "androidkikfixture.h"
#include "messagetext.h"
#include "renderins.h"

#include <QFuture>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

namespace {

QString pua(char16_t c)
{
    return QString(QChar(c));
}

QByteArray rec(int start, int end, const QByteArray &type, const QByteArray &value = {})
{
    return renderInsRecord(start, end, type, value);
}

// The fields of a span record without its wrapping: start, end, type.
QByteArray spanFields(int start, int end, const QByteArray &type)
{
    return renderInsNumberField(0x08, quint64(start)) + renderInsNumberField(0x10, quint64(end))
        + renderInsBytesField(0x1A, type);
}

// Shows what renderInsToText hands over: "<type|value>" or "<type|null>".
QString showSpan(const char *type, const char *value)
{
    return QStringLiteral("<%1|%2>").arg(
        QString::fromLatin1(type), value ? QString::fromLatin1(value) : QStringLiteral("null"));
}

QString typeText(const char *type, const char *)
{
    return QString::fromLatin1(type);
}

} // namespace

class TestAndroidEmoji : public QObject
{
    Q_OBJECT

private slots:
    void concurrentFirstUse();
    void table_data();
    void table();
    void render_data();
    void render();
    void storedForm_data();
    void storedForm();
};

void TestAndroidEmoji::table_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("codePoint");

    const struct
    {
        const char *text, *hex;
        int cp;
    } rows[] = {
        { ":)", "ee8196", 0xE056 },
        { ";)", "ee9085", 0xE405 },
        { ":(", "ee9083", 0xE403 },
        { ":D", "ee8197", 0xE057 },
        { ":P", "ee8485", 0xE105 },
        { ":|", "ee908e", 0xE40E },
        { ":/", "ee908b", 0xE40B },
        { ">:(", "ee9096", 0xE416 },
        { ":X", "ee9086", 0xE406 },
        { "<3", "ee8ca8", 0xE328 },
        { "</3", "ee80a3", 0xE023 },
        { "B)", "ee9082", 0xE402 },
        { ":3", "ee818f", 0xE04F },
        { ":'(", "ee9093", 0xE413 },
        { ":O", "ee9090", 0xE410 },
        { ":S", "ee9091", 0xE411 },
        { ":$", "ee908d", 0xE40D },
        { ":*", "ee9098", 0xE418 },
        { ">:)", "ee9092", 0xE412 },
        { ":E", "ee9084", 0xE404 },
    };
    for (const auto &r : rows)
        QTest::newRow(r.text) << QByteArray(r.text) << QByteArray(r.hex) << r.cp;
    // Keys are compared exactly: other letter case and near misses take the default.
    QTest::newRow("lower-case-d") << QByteArray(":d") << QByteArray("ee908d") << 0xE40D;
    QTest::newRow("lower-case-p") << QByteArray(":p") << QByteArray("ee908d") << 0xE40D;
    QTest::newRow("empty") << QByteArray() << QByteArray("ee908d") << 0xE40D;
    QTest::newRow("trailing-blank") << QByteArray(":) ") << QByteArray("ee908d") << 0xE40D;
}

void TestAndroidEmoji::table()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, hex);
    QFETCH(int, codePoint);

    QCOMPARE(androidSmileyHex(text), hex);
    // The character a span becomes is the one the hex bytes spell.
    const QString body = QString::fromLatin1(text);
    const QString out = androidRenderEmoji(body, rec(0, qMax(1, int(text.size())), text));
    QCOMPARE(out, QString(QChar(char16_t(codePoint))));
}

void TestAndroidEmoji::render_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("expected");

    QTest::newRow("smiley-at-end")
        << QStringLiteral("ab :)") << rec(3, 5, ":)") << QStringLiteral("ab ") + pua(0xE056);
    QTest::newRow("two-adjacent") << QStringLiteral(":(:(") << rec(0, 2, ":(") + rec(2, 4, ":(")
                                  << pua(0xE403) + pua(0xE403);
    QTest::newRow("spans-and-text")
        << QStringLiteral("a :) b <3 c") << rec(2, 4, ":)") + rec(7, 9, "<3")
        << QStringLiteral("a ") + pua(0xE056) + QStringLiteral(" b ") + pua(0xE328)
            + QStringLiteral(" c");
    QTest::newRow("unknown-type-default")
        << QStringLiteral("x :d") << rec(2, 4, ":d") << QStringLiteral("x ") + pua(0xE40D);
    QTest::newRow("start-equals-end-stops")
        << QStringLiteral("a:)b:)") << rec(1, 3, ":)") + rec(4, 4, ":)") + rec(4, 6, ":)")
        << QStringLiteral("a") + pua(0xE056) + QStringLiteral("b:)");
    QTest::newRow("start-after-end-stops")
        << QStringLiteral("a:)b:)") << rec(6, 4, ":)") + rec(1, 3, ":)")
        << QStringLiteral("a:)b:)");
    // A span may not start before the end of the span before it; such a record is passed over
    // and its text left as it is, so each character of the body is copied at most once.
    QTest::newRow("backwards-span")
        << QStringLiteral("abcdefgh") << rec(3, 5, ":)") + rec(2, 4, ":(")
        << QStringLiteral("abc") + pua(0xE056) + QStringLiteral("fgh");
    QTest::newRow("record-going-back")
        << QStringLiteral("a:)bc:)d") << rec(1, 3, ":)") + rec(0, 1, ":(") + rec(5, 7, ":)")
        << QStringLiteral("a") + pua(0xE056) + QStringLiteral("bc") + pua(0xE056) + u'd';
    QTest::newRow("overlapping-records")
        << QStringLiteral("abcdef") << rec(1, 4, ":)") + rec(2, 3, ":(")
        << QStringLiteral("a") + pua(0xE056) + QStringLiteral("ef");
    {
        // Spans at the start and the end of a long body, again and again: without the rule the
        // body is copied once per pair.
        const int size = 30000;
        QString body;
        for (int i = 0; i < size; ++i)
            body.append(QChar(u'a' + i % 26));
        QByteArray blob;
        for (int i = 0; i < 3000; ++i)
            blob += rec(0, 1, ":)") + rec(size - 1, size, ":)");
        QTest::newRow("going-back-over-30000-chars")
            << body << blob << pua(0xE056) + body.mid(1, size - 2) + pua(0xE056);
    }
    QTest::newRow("truncated-last-record")
        << QStringLiteral("a:)b:)") << rec(1, 3, ":)") + rec(4, 6, ":)").chopped(1)
        << QStringLiteral("a") + pua(0xE056) + QStringLiteral("b:)");
    QTest::newRow("truncated-type")
        << QStringLiteral("a:)") << rec(1, 3, ":)").left(9) << QStringLiteral("a:)");
    QTest::newRow("zero-bytes-are-no-record")
        << QStringLiteral("a:)") << QByteArray("\0\0\0", 3) << QStringLiteral("a:)");
    QTest::newRow("end-beyond-body")
        << QStringLiteral("ab:") << rec(2, 9, ":)") << QStringLiteral("ab") + pua(0xE056);
    QTest::newRow("start-beyond-body")
        << QStringLiteral("ab") << rec(5, 7, ":)") << QStringLiteral("ab") + pua(0xE056);
    QTest::newRow("value-text-skipped") << QStringLiteral("ok <3!") << rec(3, 5, "<3", "heart")
                                        << QStringLiteral("ok ") + pua(0xE328) + u'!';
    QTest::newRow("type-ends-at-nul") << QStringLiteral("a:)") << rec(1, 3, QByteArray(":)\0zz", 5))
                                      << QStringLiteral("a") + pua(0xE056);
    QTest::newRow("empty-blob") << QStringLiteral("plain :)") << QByteArray()
                                << QStringLiteral("plain :)");
    QTest::newRow("empty-body") << QString() << rec(0, 2, ":)") << pua(0xE056);
    // A negative position (ten bytes, as the messenger writes one) reads as itself; the walk must
    // stay inside the body.
    QTest::newRow("negative-positions")
        << QStringLiteral("abc") << rec(-3, -1, ":)") << pua(0xE056) + QStringLiteral("abc");

    // Positions past 127 take two bytes.
    const QString head(200, u'x');
    const QString tail(48, u'y');
    QTest::newRow("smiley-at-200")
        << head + QStringLiteral(":)") + tail << rec(200, 202, ":)") << head + pua(0xE056) + tail;
    QTest::newRow("smiley-at-300-after-one-at-5")
        << QString(5, u'a') + QStringLiteral("<3") + QString(293, u'b') + QStringLiteral(":(")
        << rec(5, 7, "<3") + rec(300, 302, ":(")
        << QString(5, u'a') + pua(0xE328) + QString(293, u'b') + pua(0xE403);
}

void TestAndroidEmoji::render()
{
    QFETCH(QString, body);
    QFETCH(QByteArray, blob);
    QFETCH(QString, expected);

    QCOMPARE(androidRenderEmoji(body, blob), expected);
}

// Blobs as the messenger stores them, over the body it stores: the loader's conversion gives the
// program's body, the walk over that body hands each span on, and handing back the type text
// rebuilds the messenger's body (every span here is as long as its type text).
void TestAndroidEmoji::storedForm_data()
{
    QTest::addColumn<QString>("messengerBody");
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("programBody");
    QTest::addColumn<QString>("spans");

    const QString smile = pua(0xE056);
    const QString frown = pua(0xE403);
    QTest::newRow("all-four-fields")
        << QStringLiteral("hi :)") << QByteArray::fromHex("0a0c080310051a023a2922026162")
        << QStringLiteral("hi ") + smile << QStringLiteral("hi <:)|ab>");
    QTest::newRow("no-value-field")
        << QStringLiteral("hi :)") << QByteArray::fromHex("0a08080310051a023a29")
        << QStringLiteral("hi ") + smile << QStringLiteral("hi <:)|null>");
    QTest::newRow("empty-value-field")
        << QStringLiteral("hi :)") << QByteArray::fromHex("0a0a080310051a023a292200")
        << QStringLiteral("hi ") + smile << QStringLiteral("hi <:)|null>");
    QString letters;
    for (int i = 0; i < 200; ++i)
        letters.append(QChar(u'A' + i % 26));
    QTest::newRow("span-at-150-in-200")
        << letters.left(150) + QStringLiteral(":)") + letters.mid(152)
        << QByteArray::fromHex("0a0a0896011098011a023a29")
        << letters.left(150) + smile + letters.mid(152)
        << letters.left(150) + QStringLiteral("<:)|null>") + letters.mid(152);
    QTest::newRow("two-records-first-without-value")
        << QStringLiteral(":( :)") << rec(0, 2, ":(") + rec(3, 5, ":)", "wink")
        << frown + QStringLiteral(" ") + smile << QStringLiteral("<:(|null> <:)|wink>");
    QTest::newRow("absent-start-is-zero")
        << QStringLiteral(":)x")
        << renderInsWrap(renderInsNumberField(0x10, 2) + renderInsBytesField(0x1A, ":)"))
        << smile + QStringLiteral("x") << QStringLiteral("<:)|null>x");
    QTest::newRow("unknown-varint-field")
        << QStringLiteral("a:)")
        << renderInsWrap(renderInsNumberField(0x28, 300) + spanFields(1, 3, ":)"))
        << QStringLiteral("a") + smile << QStringLiteral("a<:)|null>");
    // The skipped bytes look like a value field; they must not be read as one.
    QTest::newRow("unknown-bytes-field")
        << QStringLiteral("a:)")
        << renderInsWrap(spanFields(1, 3, ":)") + renderInsBytesField(0x32, "\x22\x01x")
               + renderInsBytesField(0x22, "v"))
        << QStringLiteral("a") + smile << QStringLiteral("a<:)|v>");
    QTest::newRow("unknown-fixed64-and-fixed32-fields")
        << QStringLiteral("a:)")
        << renderInsWrap(QByteArray("\x39\x08\x07\x10\x09\x22\x01zz", 9) + spanFields(1, 3, ":)")
               + QByteArray("\x45\x22\x01y\x00", 5))
        << QStringLiteral("a") + smile << QStringLiteral("a<:)|null>");
    QTest::newRow("group-field-stops")
        << QStringLiteral("a:)b:)")
        << rec(1, 3, ":)") + renderInsWrap("\x2b" + spanFields(4, 6, ":)"))
        << QStringLiteral("a") + smile + QStringLiteral("b:)") << QStringLiteral("a<:)|null>b:)");
    QTest::newRow("not-a-record-stops")
        << QStringLiteral("a:)") << QByteArray("\x12\x00", 2) + rec(1, 3, ":)")
        << QStringLiteral("a:)") << QStringLiteral("a:)");
    QTest::newRow("cut-inside-record-length")
        << QStringLiteral("a:)b:)") << rec(1, 3, ":)") + QByteArray("\x0a\x96", 2)
        << QStringLiteral("a") + smile + QStringLiteral("b:)") << QStringLiteral("a<:)|null>b:)");
    // The last varint of the second record runs past its record, though not past the blob; the
    // byte after the record would end it.
    QTest::newRow("cut-inside-varint")
        << QStringLiteral("a:)b:)")
        << rec(1, 3, ":)") + renderInsWrap(spanFields(4, 6, ":)") + "\x28\x84") + '\x01'
        << QStringLiteral("a") + smile + QStringLiteral("b:)") << QStringLiteral("a<:)|null>b:)");
    // The type's length (4) runs past its record, though not past the blob.
    const QByteArray typeCut = renderInsWrap(QByteArray::fromHex("080410061a043a29"));
    QTest::newRow("cut-inside-type")
        << QStringLiteral("a:)b:)c:)") << rec(1, 3, ":)") + typeCut + rec(7, 9, ":)")
        << QStringLiteral("a") + smile + QStringLiteral("b:)c:)")
        << QStringLiteral("a<:)|null>b:)c:)");
    QTest::newRow("record-length-past-the-end")
        << QStringLiteral("a:)b:)") << rec(1, 3, ":)") + rec(4, 6, ":)", "v").chopped(1)
        << QStringLiteral("a") + smile + QStringLiteral("b:)") << QStringLiteral("a<:)|null>b:)");
}

void TestAndroidEmoji::storedForm()
{
    QFETCH(QString, messengerBody);
    QFETCH(QByteArray, blob);
    QFETCH(QString, programBody);
    QFETCH(QString, spans);

    QCOMPARE(androidRenderEmoji(messengerBody, blob), programBody);
    QCOMPARE(renderInsToText(programBody, blob, showSpan, false), spans);
    QCOMPARE(renderInsToText(programBody, blob, typeText, false), messengerBody);
}

void TestAndroidEmoji::concurrentFirstUse()
{
    // The table is built by whichever loader thread comes first; the others wait for it.
    const QString body = QStringLiteral("a :) b");
    const QByteArray blob = rec(2, 4, ":)");
    const QString expected = QStringLiteral("a ") + pua(0xE056) + QStringLiteral(" b");
    QList<int> inputs(16);
    const QList<QString> results
        = QtConcurrent::blockingMapped(inputs, [&](int) { return androidRenderEmoji(body, blob); });
    for (const QString &r : results)
        QCOMPARE(r, expected);
}

QTEST_GUILESS_MAIN(TestAndroidEmoji)
#include "tst_androidemoji.moc"
