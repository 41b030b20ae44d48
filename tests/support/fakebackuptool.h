#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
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

    FakeBackupTool();
    ~FakeBackupTool();
    FakeBackupTool(const FakeBackupTool &) = delete;
    FakeBackupTool &operator=(const FakeBackupTool &) = delete;

    // How a backup of udid is answered; a UDID without a reply is "not found".
    void setReply(const QString &udid, const Reply &reply);
    // Every argument list idevicebackup2 received, in order.
    QList<QStringList> calls() const;
    QString scenarioDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QJsonObject m_scenario;
    QByteArray m_oldPath;
    QByteArray m_oldTool;
    bool m_hadTool = false;
};
