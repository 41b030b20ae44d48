#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// For the life of the object: the backup tool setting names the stand-in AppleMobileBackup of
// the build, and the fake idevicebackup2 (tests/support/fakebackup) is first on PATH with a fresh
// scenario folder. Restores both afterwards. A test that uses it depends on AppleMobileBackup.
class FakeBackupTool
{
public:
    struct Reply
    {
        QString out;
        QString err;
        int exitCode = 0;
        double sleepSeconds = 0;
        QString sourceFolder; // absolute; copied into ROOT/UDID as the backup
    };

    struct RestoreReply
    {
        QString out;
        QString err;
        int exitCode = 0;
        double sleepSeconds = 0;
        // app id -> a folder made equal to the backup's domain "AppDomain-<app id>" (absolute)
        QMap<QString, QString> containers;
    };
    // One restore as the fake saw it.
    struct RestoreCall
    {
        QString udid;
        bool infoPlist = false; // ROOT/UDID/Info.plist was there as it began
        QByteArray infoPlistSha1; // of its bytes, in hexadecimal
    };

    FakeBackupTool();
    ~FakeBackupTool();
    FakeBackupTool(const FakeBackupTool &) = delete;
    FakeBackupTool &operator=(const FakeBackupTool &) = delete;

    // How a backup of udid is answered; a UDID without a reply is "not found".
    void setReply(const QString &udid, const Reply &reply);
    // How a restore of udid is answered; a UDID without one is "not found".
    void setRestoreReply(const QString &udid, const RestoreReply &reply);
    // Every argument list idevicebackup2 received, in order.
    QList<QStringList> calls() const;
    QList<RestoreCall> restores() const;
    // The process id of the latest run of the fake, 0 before the first.
    qint64 lastPid() const;
    QString scenarioDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    void writeScenario();

    QJsonObject m_scenario;
    QJsonObject m_restores;
    QByteArray m_oldPath;
    QByteArray m_oldTool;
    bool m_hadTool = false;
};
