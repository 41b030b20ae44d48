// Sessions with the companion app: one data connection per session URL, over adb (USB) or
// straight to the phone's address (WiFi).
#include "adbclient.h"
#include "androiddevice.h"
#include "companionapp.h"
#include "simpleprotocol.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>
#include <stdexcept>

using namespace simpleprotocol;

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

int sessionPortThrow(const QString &sessionUrl)
{
    const int port = QUrl(sessionUrl).port();
    if (port < 1 || port > 65535)
        fail(QStringLiteral("start %1 failed.").arg(sessionUrl));
    return port;
}

// After an attempt that failed at once (adb's forward accepts and drops the connection while
// the app is not yet listening), a short pause keeps the retries from flooding the log.
constexpr int RetryPauseMs = 100;

constexpr int ControlConnectTimeout = 10000;

} // namespace

QTcpSocket *AndroidDevice::connectThrow(const QString &sessionUrl, int timeout) const
{
    return wifi ? connectWiFiThrow(sessionUrl, timeout) : connectUsbThrow(sessionUrl, timeout);
}

QTcpSocket *AndroidDevice::connectUsbThrow(const QString &sessionUrl, int timeout) const
{
    AdbClient adb;
    adb.activityManagerThrow(serial, QStringLiteral("broadcast"), companionapp::receiverComponent(),
        QString(), sessionUrl, QStringList(), QString());
    std::unique_ptr<QTcpSocket> socket(new QTcpSocket);
    const int port = sessionPortThrow(sessionUrl);
    adb.forwardThrow(serial, port, port);

    // Each attempt waits at most half the limit (5 s with the usual 10 s) for the connection
    // and as long again for "$ready:"; an attempt begun within the limit runs to its end.
    const int attemptWait = qBound(1, timeout / 2, 5000);
    QElapsedTimer since;
    since.start();
    for (;;) {
        if (since.elapsed() > timeout)
            fail(QStringLiteral("start %1 failed.").arg(sessionUrl));
        QElapsedTimer attempt;
        attempt.start();
        socket->abort();
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port), QIODevice::ReadWrite);
        if (waitForConnected(socket.get(), attemptWait)) {
            try {
                expectCommandThrow(socket.get(), QStringLiteral("$ready:"), attemptWait);
                return socket.release();
            } catch (const SocketDataTransferException &) {
                qDebug("connect %s failed, try again...", qUtf8Printable(sessionUrl));
            }
        }
        if (attempt.elapsed() < RetryPauseMs)
            sleepThrow(RetryPauseMs);
    }
}

QTcpSocket *AndroidDevice::connectWiFiThrow(const QString &sessionUrl, int timeout) const
{
    const int dataPort = sessionPortThrow(sessionUrl);
    QString reply;
    {
        std::unique_ptr<QTcpSocket> control(new QTcpSocket);
        control->connectToHost(host, quint16(port), QIODevice::ReadWrite);
        if (!waitForConnected(control.get(), ControlConnectTimeout))
            fail(QStringLiteral("can not connect %1:%2.").arg(host, QString::number(port)));
        // The control connection has no tag: the session URL alone is the line.
        sendCommandThrow(control.get(), sessionUrl, QString(), true, NoTimeLimit);
        reply = readCommandThrow(control.get(), NoTimeLimit);
        control->disconnectFromHost();
    }
    if (reply.startsWith(QLatin1Char('0'))) {
        const QByteArray reason = QByteArray::fromBase64(reply.mid(1).toLatin1());
        fail(QStringLiteral("start %1 failed.%2").arg(sessionUrl, QString::fromUtf8(reason)));
    }

    std::unique_ptr<QTcpSocket> data(new QTcpSocket);
    data->connectToHost(host, quint16(dataPort), QIODevice::ReadWrite);
    if (!waitForConnected(data.get(), timeout))
        fail(QStringLiteral("connec %1 failed.").arg(sessionUrl));
    expectCommandThrow(data.get(), QStringLiteral("$ready:"), timeout);
    return data.release();
}
