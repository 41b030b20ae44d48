#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The test side of the fake companion app (tests/support/fakecompanion.py, which describes the
// scenario switches). Its configuration, its log of every line both ways and the folder that
// stands for the phone's file system live in one scenario folder; give it a FakeAdb's scenario
// folder and add broadcastRule() to that FakeAdb, and the fake adb starts a companion for each
// "am broadcast" of a session URL. startControlServer() runs it as the WiFi control server.
// The destructor ends every companion process started for the folder.
class FakeCompanion
{
public:
    explicit FakeCompanion(const QString &scenarioDir);
    ~FakeCompanion();
    FakeCompanion(const FakeCompanion &) = delete;
    FakeCompanion &operator=(const FakeCompanion &) = delete;

    // Sets one scenario switch (written to companion.json at once).
    void set(const QString &key, const QJsonValue &value);
    // The folder standing for the phone's file system: phone path /a/b is phoneDir()/a/b.
    QString phoneDir() const;

    // A fake adb rule that answers "am broadcast" to the companion's receiver like a phone and
    // starts a companion for the session URL given with "-d".
    static QJsonObject broadcastRule();

    // Starts the WiFi control server on a free loopback port; returns the port, 0 on failure.
    int startControlServer();

    struct Line
    {
        QString url; // the session URL, or "control" for the WiFi control connection
        bool fromSystem; // sent by the program (true) or by the app (false)
        QString text;
    };
    QList<Line> log() const;
    // The lines one side sent, in order.
    QStringList linesFromSystem() const;
    QStringList linesFromApp() const;

    // A device-information line with every key the program knows, with the given version.
    static QString deviceInfo(const QString &version = QStringLiteral("3"));

    // A loopback port that was free a moment ago (for the session port seam of the tests).
    static int freePort();

private:
    QString m_dir;
    QJsonObject m_config;
    std::unique_ptr<QProcess> m_control;
};
