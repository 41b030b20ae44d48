#include "androidemoji.h"
#include "androidkikfixture.h"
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
    QTest::newRow("backwards-span")
        << QStringLiteral("abcdefgh") << rec(3, 5, ":)") + rec(2, 4, ":(")
        << QStringLiteral("abc") + pua(0xE056) + pua(0xE403) + QStringLiteral("efgh");
    QTest::newRow("truncated-last-record")
        << QStringLiteral("a:)b:)") << rec(1, 3, ":)") + rec(4, 6, ":)").chopped(1)
        << QStringLiteral("a") + pua(0xE056) + QStringLiteral("b:)");
    QTest::newRow("truncated-type")
        << QStringLiteral("a:)") << rec(1, 3, ":)").left(9) << QStringLiteral("a:)");
    QTest::newRow("cut-numeric-field")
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
    // A field of 0xFFFD reads as -3; the walk must stay inside the body.
    QTest::newRow("negative-positions")
        << QStringLiteral("abc") << rec(-3, -1, ":)") << pua(0xE056) + QStringLiteral("abc");

    // Positions past 127 need the whole 16-bit field.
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
