#include "ownprocess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

class TestOwnProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsTheRunningLoops();
    void endsTheNextLoopWhenNoneRuns();
    void enderSeamReplacesTheEnd();

private:
    // Runs the application's loop as the program does; gives up after 5 s with -100.
    static int runMainLoop()
    {
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-100); });
        guard.start(5000);
        return QCoreApplication::exec();
    }
};

void TestOwnProcess::endsTheRunningLoops()
{
    int innerResult = 1;
    QTimer::singleShot(0, this, [&innerResult] {
        QEventLoop inner; // a modal box's loop inside the main one
        QTimer::singleShot(0, &inner, [] { Os::endOwnProcess(3); });
        innerResult = inner.exec();
    });
    QCOMPARE(runMainLoop(), 3);
    QCOMPARE(innerResult, 3);
}

void TestOwnProcess::endsTheNextLoopWhenNoneRuns()
{
    Os::endOwnProcess(4); // no loop runs here yet
    QCOMPARE(runMainLoop(), 4);
}

void TestOwnProcess::enderSeamReplacesTheEnd()
{
    QList<int> codes;
    Os::setProcessEnder([&codes](int code) { codes << code; });
    Os::endOwnProcess(0);
    const Os::ProcessEnder recorder = Os::setProcessEnder({});
    QVERIFY(recorder);
    QCOMPARE(codes, QList<int>({ 0 }));
    QTimer::singleShot(50, this, [] { QCoreApplication::exit(7); });
    QCOMPARE(runMainLoop(), 7); // nothing was left behind to end the loop
}

QTEST_GUILESS_MAIN(TestOwnProcess)
#include "tst_ownprocess.moc"
