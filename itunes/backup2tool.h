#pragma once

#include "devicenotify.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>
#include <atomic>

// The operation a job asks of the backup tool: 0 a backup, 1 a restore.
struct backup2tool_op
{
    int op = 0;
};

// Runs the backup tool ("AppleMobileBackup", the program named by the backup tool setting, else
// the one beside the program) once for one phone and one backup root; the tool keeps the phone's
// backup in the root's subfolder named by the UDID. Lives on the GUI thread; runThrow is called
// on a job's thread and owns the child process there.
class backup2tool : public QObject
{
    Q_OBJECT

public:
    backup2tool(AMDeviceRef device, const QString &udid, const QDir &root, QObject *parent = nullptr);
    ~backup2tool() override;

    // Runs the tool and returns when it has ended or the run was cancelled (the process is then
    // killed and nothing is thrown). Throws std::runtime_error: "unknown backup2tool_op." before
    // anything starts, "can not start AppleMobileBackup process." when the tool does not start,
    // the tool's output ("<stderr>\n<stdout>") when it contains "error" in any letter case, and
    // the output or "AppleMobileBackup exited with code %1." when it fails without saying so.
    void runThrow(const backup2tool_op &op);

    // A second cancel flag to watch (the job's reporter), read before the tool starts and at
    // every poll. Not owned; must outlive the runs.
    void watchCancel(const std::atomic<bool> *flag) { m_externalCancel = flag; }

    double progress() const { return m_progress; }
    QString text1() const { return m_text1; }
    QString text2() const { return m_text2; }

    // The whole seconds a run is expected to take for a phone with this many bytes in use (the
    // phone's capacity and what it reports available): about 31 s per GB, at least 1; 60 when
    // nothing is in use or nothing is known.
    static qint64 estimateSeconds(qint64 totalBytes, qint64 availableBytes);
    // The argument list of an operation; empty for an unknown one.
    QStringList arguments(int op) const;
    // The program that is started.
    static QString toolPath();

    // Test seams: the time the tool is given to start, the poll interval.
    static int startTimeoutMs;
    static int pollMs;
    // The most bytes kept of each output channel (the last ones).
    static constexpr qint64 kOutputCap = 1 << 20;

public slots:
    void cancel();

signals:
    void update(double progress, QString title, QString detail);

private:
    bool isCancelled() const;
    qint64 estimateThrowless() const;

    AMDeviceRef m_device;
    QString m_udid;
    QDir m_root;
    QString m_text1;
    QString m_text2;
    double m_progress = 0;
    std::atomic<bool> m_cancelled { false };
    const std::atomic<bool> *m_externalCancel = nullptr;
};

// The bytes available to this user on the volume that holds dir; all bits set when unknown.
quint64 freeDiskSpace(const QDir &dir);
