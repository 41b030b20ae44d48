#include "ownprocess.h"

#include <QCoreApplication>
#include <QThread>

namespace {

Os::ProcessEnder &installedEnder()
{
    static Os::ProcessEnder ender;
    return ender;
}

void quitEventLoops(int exitCode)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // exit() ends the loops that run now and is ignored when none does: then it waits for the
    // first loop to come.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(exitCode);
    else
        QMetaObject::invokeMethod(
            app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

} // namespace

namespace Os {

void endOwnProcess(int exitCode)
{
    if (const ProcessEnder &ender = installedEnder()) {
        ender(exitCode);
        return;
    }
    quitEventLoops(exitCode);
}

ProcessEnder setProcessEnder(ProcessEnder ender)
{
    ProcessEnder previous = std::move(installedEnder());
    installedEnder() = std::move(ender);
    return previous;
}

} // namespace Os
