#pragma once

#include <QString>
#include <QThread>
#include <atomic>

// The channel through which a job (a QThread doing one long operation) talks to the user. The
// progress dialog implements it for the GUI, a recording fake for the tests, so a job never
// touches a widget itself.
//
// The four post operations may be called from any thread and return at once; the implementor
// carries them out on its own thread. A job posts nothing after its final postSucceed or
// postErrorOccurred.
class JobReporter
{
public:
    virtual ~JobReporter() = default;

    // Status line (empty keeps it), percent (negative keeps the bar), detail line (empty shows
    // "Progress:<percent>%").
    virtual void postUpdateProgress(const QString &status, int percent, const QString &text) = 0;
    // The job failed: shows the error and ends the dialog as failed (which sets `cancelled`).
    virtual void postErrorOccurred(const QString &message) = 0;
    // The job succeeded: shows the message when it is not empty and ends the dialog.
    virtual void postSucceed(const QString &message) = 0;
    // Sets `tipsPending` first, then asks the user to act; `tipsPending` is cleared once the user
    // has closed the instruction. The job then waits with waitWhileTipsPending().
    virtual void postTipsWait(const QString &message) = 0;

    // Blocks the calling job thread while `tipsPending` is set, polling every sliceMs
    // milliseconds; returns false when `cancelled` became set (the wait ends on cancel too).
    bool waitWhileTipsPending(unsigned long sliceMs = 300) const
    {
        while (tipsPending && !cancelled)
            QThread::msleep(sliceMs);
        return !cancelled;
    }

    // Set on the reporter's thread when the dialog has ended without success (cancel or error);
    // jobs read it between steps and stop by throwing the integer -1.
    std::atomic<bool> cancelled { false };
    // Set by postTipsWait, cleared when the user has closed the instruction.
    std::atomic<bool> tipsPending { false };
};
