/*
 * Checks which targets are handed to the desktop, and as which URL, without starting a real
 * program. A RecordingUrlOpener in the test's scope collects the URLs that Os would have opened,
 * and the test then reads them back. The opener is state shared by the whole process: the last
 * test expects none to be installed when it starts, so each recorder has to remove itself.
 */
#include "desktopopen.h"
#include "recordingurlopener.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestDesktopOpen : public QObject
{
    Q_OBJECT

private slots:
    void openTarget_data();
    void openTarget();
    void refusedSchemeIsLoggedWithoutTheRest();
    void localPathBecomesAbsoluteFileUrl();
    void emptyOpenerRestoresDefault();
};

// Web links, file URLs and plain paths are opened; other schemes and an empty target are not. The
// empty QUrl in the refused rows is never compared.
void TestDesktopOpen::openTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QUrl>("expected");

    QTest::newRow("http") << "http://h.example/help.html" << true
                          << QUrl("http://h.example/help.html");
    // QUrl turns the scheme into lower case, so the check for allowed schemes must not depend on
    // how it was typed.
    QTest::newRow("https-upper-case-scheme")
        << "HTTPS://h.example/a?b=1" << true << QUrl("https://h.example/a?b=1");
    QTest::newRow("file-url") << "file:///tmp/a%20b.jpg" << true
                              << QUrl::fromLocalFile("/tmp/a b.jpg");
    QTest::newRow("absolute-path-with-blank")
        << "/tmp/a b.jpg" << true << QUrl::fromLocalFile("/tmp/a b.jpg");
    QTest::newRow("javascript") << "javascript:alert(1)" << false << QUrl();
    QTest::newRow("mailto") << "mailto:someone@h.example" << false << QUrl();
    QTest::newRow("ftp") << "ftp://h.example/x" << false << QUrl();
    QTest::newRow("smb") << "smb://server/share" << false << QUrl();
    QTest::newRow("empty") << "" << false << QUrl();
}

void TestDesktopOpen::openTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, opened);
    QFETCH(QUrl, expected);

    RecordingUrlOpener opener;
    // Has to be announced before the call. Qt Test fails the case if the message does not come, so
    // each refusal, even of the empty target, must be logged.
    if (!opened)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^open: refused"));
    QCOMPARE(Os::openTarget(target), opened);
    if (opened) {
        QCOMPARE(opener.urls().size(), 1);
        QCOMPARE(opener.urls().first(), expected);
    } else {
        QVERIFY(opener.urls().isEmpty());
    }
}

void TestDesktopOpen::refusedSchemeIsLoggedWithoutTheRest()
{
    RecordingUrlOpener opener;
    // A full string and not a pattern, so the warning may name the scheme but nothing that follows
    // it.
    QTest::ignoreMessage(QtWarningMsg, "open: refused a link with the scheme \"data\"");
    QVERIFY(!Os::openUrl(QUrl("data:text/html,secret-chat-text")));
    QVERIFY(opener.urls().isEmpty());
}

void TestDesktopOpen::localPathBecomesAbsoluteFileUrl()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // Relative paths are resolved against the current folder, so a known one is set for the two
    // calls and put back before the results are compared.
    QVERIFY(QDir::setCurrent(dir.path()));

    RecordingUrlOpener opener;
    QVERIFY(Os::openLocalPath("sub folder"));
    QVERIFY(Os::openTarget("x.txt"));
    QDir::setCurrent(previous);

    QCOMPARE(opener.urls().size(), 2);
    QCOMPARE(
        opener.urls().at(0), QUrl::fromLocalFile(QDir(dir.path()).absoluteFilePath("sub folder")));
    QCOMPARE(opener.urls().at(1), QUrl::fromLocalFile(QDir(dir.path()).absoluteFilePath("x.txt")));
}

void TestDesktopOpen::emptyOpenerRestoresDefault()
{
    int calls = 0;
    Os::UrlOpener first = [&calls](const QUrl &) {
        ++calls;
        return true;
    };
    const Os::UrlOpener before = Os::setUrlOpener(first);
    QVERIFY(!before); // the default is no installed opener
    QVERIFY(Os::openUrl(QUrl("https://h.example/")));
    QCOMPARE(calls, 1);
    // Takes the lambda out again, since it refers to the local counter, and hands it back. Calling
    // it raises the count from 1 to 2, which shows that it is the same opener.
    const Os::UrlOpener returned = Os::setUrlOpener({});
    QVERIFY(returned);
    returned(QUrl("https://h.example/"));
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TestDesktopOpen)
#include "tst_desktopopen.moc"
