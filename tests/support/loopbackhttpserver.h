#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 (a free port) that records every request and answers
// it with the response set for its path (default: 200 with an empty body), then closes the
// connection. Bodies are read by Content-Length (no chunked encoding). Runs on the thread
// that created it; requests are handled while that thread's event loop runs (QTRY_*, qWait).
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray version;
        QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent
        QByteArray body;

        QByteArray path() const; // target without its query
        QByteArray header(const QByteArray &name) const; // first match, name case-insensitive
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>", the form of the web host setting.
    QString baseUrl() const;

    // The answer for requests whose path is path.
    void setResponse(const QByteArray &path, int status, const QByteArray &body,
        const QByteArray &contentType = QByteArrayLiteral("text/plain"));

    const QList<Request> &requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = QByteArrayLiteral("text/plain");
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QByteArray, Response> m_responses;
    QList<Request> m_requests;
};
