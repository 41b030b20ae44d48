#pragma once

#include "androiddevice.h"

#include <QThread>

class JobReporter;

// The job that gets a phone plugged in over USB ready: installs the companion app from the
// program's own package when the phone lacks it, refuses a phone without the messenger, and
// reads the device information through a companion session. Reports only through `receiver`
// (status, 99 percent, then success with an empty text, or one error) and stops without a
// report when the user cancels. `device` is complete only after a successful end.
class AndroidConnectWithUSBThread : public QThread
{
    Q_OBJECT

public:
    // receiver is not owned and must outlive the job.
    AndroidConnectWithUSBThread(
        const QString &serial, JobReporter *receiver, QObject *parent = nullptr);
    ~AndroidConnectWithUSBThread() override;

    JobReporter *receiver;
    AndroidDevice device; // wifi false, serial set; filled by a successful run

    // Time limits, in ms; tests shorten them.
    int sessionTimeout; // opening the session (10 s)
    int installPause; // after installing the app, before talking to it (5 s)

protected:
    void run() override;
};
