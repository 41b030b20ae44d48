/*
 * Checks how the program decides on the web engine's sandbox. Os::decideWebSandbox is tested as a
 * pure function of user, variable and flags, while Os::settleWebSandbox reads the real process and
 * may set QTWEBENGINE_DISABLE_SANDBOX. Because the environment is shared state, init() clears both
 * variables before each test and cleanup() puts back what was there.
 */
#include "websandbox.h"

#include <QtTest>

using Os::WebSandbox;

// Lets the enum be stored in a QVariant, which the test data column and QFETCH need.
Q_DECLARE_METATYPE(Os::WebSandbox)

class TestWebSandbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void decides_data();
    void decides();
    void describesEachDecision();
    void settlesFromTheProcess();
    void leavesTheUsersVariables();

private:
    QByteArray m_disable;
    QByteArray m_flags;
    bool m_hadDisable = false;
    bool m_hadFlags = false;
};

void TestWebSandbox::init()
{
    // Asked separately because qgetenv returns an empty array both for an unset variable and for
    // one set to nothing, and cleanup() has to tell them apart.
    m_hadDisable = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    m_hadFlags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
    m_disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    m_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

void TestWebSandbox::cleanup()
{
    if (m_hadDisable)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", m_disable);
    else
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (m_hadFlags)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_flags);
    else
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

// A choice the user made wins for root and others alike. Without one, root gets TurnedOff and
// others KeptOn.
void TestWebSandbox::decides_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("disableSet");
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<WebSandbox>("expected");
    QTest::newRow("user-nothing-set") << false << false << QByteArray() << WebSandbox::KeptOn;
    QTest::newRow("root-nothing-set") << true << false << QByteArray() << WebSandbox::TurnedOff;
    // --no-sandboxing merely begins like the switch, so a plain substring search would wrongly
    // take it for the user's choice.
    QTest::newRow("root-other-flags")
        << true << false << QByteArray("--disable-gpu --no-sandboxing") << WebSandbox::TurnedOff;
    QTest::newRow("user-other-flags")
        << false << false << QByteArray("--disable-gpu") << WebSandbox::KeptOn;
    QTest::newRow("root-disable-set") << true << true << QByteArray() << WebSandbox::UserChoice;
    QTest::newRow("user-disable-set") << false << true << QByteArray() << WebSandbox::UserChoice;
    // Two blanks in a row must not hide the switch that follows.
    QTest::newRow("root-no-sandbox-flag")
        << true << false << QByteArray("--disable-gpu  --no-sandbox") << WebSandbox::UserChoice;
    QTest::newRow("user-no-sandbox-flag")
        << false << false << QByteArray("--no-sandbox") << WebSandbox::UserChoice;
    QTest::newRow("single-dash") << true << false << QByteArray("-no-sandbox")
                                 << WebSandbox::UserChoice;
    // Tabs and line ends separate switches too, and a value after the equals sign does not change
    // the name.
    QTest::newRow("with-value") << true << false << QByteArray("\t--no-sandbox=1\n")
                                << WebSandbox::UserChoice;
    // Without a leading dash the word is not a switch, so root's default applies.
    QTest::newRow("not-a-switch") << true << false << QByteArray("no-sandbox")
                                  << WebSandbox::TurnedOff;
}

void TestWebSandbox::decides()
{
    QFETCH(bool, root);
    QFETCH(bool, disableSet);
    QFETCH(QByteArray, flags);
    QFETCH(WebSandbox, expected);
    QCOMPARE(Os::decideWebSandbox(root, disableSet, flags), expected);
}

void TestWebSandbox::describesEachDecision()
{
    const QString on = Os::describeWebSandbox(WebSandbox::KeptOn);
    const QString user = Os::describeWebSandbox(WebSandbox::UserChoice);
    const QString off = Os::describeWebSandbox(WebSandbox::TurnedOff);
    for (const QString &line : { on, user, off })
        QVERIFY2(line.startsWith("web engine sandbox: "), qPrintable(line));
    QVERIFY(on.contains("on (not running as root)"));
    QVERIFY(user.contains("QTWEBENGINE_DISABLE_SANDBOX"));
    QVERIFY(off.contains("turned off, running as root"));
}

void TestWebSandbox::settlesFromTheProcess()
{
    // Nothing set (init removed both variables): the user id alone decides.
    if (Os::runsAsRoot()) {
        // As root, the decision is also carried out, by setting the variable to 1. The flags
        // variable stays unset in either branch.
        QCOMPARE(Os::settleWebSandbox(), WebSandbox::TurnedOff);
        QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    } else {
        QCOMPARE(Os::settleWebSandbox(), WebSandbox::KeptOn);
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    }
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
}

void TestWebSandbox::leavesTheUsersVariables()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QCOMPARE(Os::settleWebSandbox(), WebSandbox::UserChoice);
    // The flag already expresses the choice, so the other variable must not be added to it.
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--no-sandbox"));

    // Removed so that the second half rests on the other variable alone.
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Even 0 counts as the user's choice: what matters is that the variable is set, and its value
    // must stay as it was.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "0");
    QCOMPARE(Os::settleWebSandbox(), WebSandbox::UserChoice);
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("0"));
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
}

QTEST_GUILESS_MAIN(TestWebSandbox)
#include "tst_websandbox.moc"
