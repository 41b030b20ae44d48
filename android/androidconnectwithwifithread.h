#pragma once

#include "androiddevice.h"

#include <QThread>

class JobReporter;

// The job that reads the device information of a phone reached over WiFi at `host`, through
// the companion app's control port. Reports only through `receiver` (status at 99 percent,
// then success with an empty text, or one error with the failure's text) and stops without a
// report when the user cancels. `device` is complete only after a successful end.
//
// The WiFi peer is not authenticated (the protocol has no means to): whoever answers on the
// address is taken for the app, and all it says is treated as untrusted text.
class AndroidConnectWithWiFiThread : public QThread
{
    Q_OBJECT

public:
    // receiver is not owned and must outlive the job.
    AndroidConnectWithWiFiThread(
        const QString &host, JobReporter *receiver, QObject *parent = nullptr);
    ~AndroidConnectWithWiFiThread() override;

    AndroidDevice device; // wifi true, host set, port 49002; filled by a successful run
    JobReporter *receiver;

    int sessionTimeout; // opening the data session, in ms (10 s); tests shorten it

protected:
    void run() override;
};
