/*
 * Keeps one growing byte buffer for each accepted socket and parses it afresh whenever more bytes
 * arrive. Nothing is answered until the header block and the announced body are both there; then
 * the request is recorded, the reply for its path goes out and the connection is closed. A request
 * that is malformed or too large is dropped with abort(), without a reply or a record.
 */
#include "loopbackhttpserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A test peer still refuses to buffer without bound.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Compared with the announced Content-Length, so an oversized body is refused before it has
// arrived.
constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QByteArray LoopbackHttpServer::Request::path() const
{
    // "/a?x=1" has its question mark at 2 and gives "/a".
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray LoopbackHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::isListening() const
{
    return m_server->isListening();
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QString LoopbackHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackHttpServer::setResponse(
    const QByteArray &path, int status, const QByteArray &body, const QByteArray &contentType)
{
    // The key must equal Request::path() exactly: a key with a query in it never matches.
    m_responses.insert(path, Response { status, body, contentType });
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The entry must exist before data is handled, as onReadyRead ignores sockets without one.
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();

    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // abort() emits disconnected, whose handler removes this buffer, so the reference must not
        // be used after it.
        if (buffer.size() > kMaxHeaderBytes)
            socket->abort();
        return;
    }

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        socket->abort();
        return;
    }
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    request.version = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }

    bool ok = true;
    const QByteArray lengthText = request.header("Content-Length");
    const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    if (!ok || length < 0 || length > kMaxBodyBytes) {
        socket->abort();
        return;
    }
    const qsizetype bodyStart = headerEnd + 4;
    // With the header end at 40 and a length of 10, the body starts at 44 and 54 bytes are needed.
    if (buffer.size() - bodyStart < length)
        return; // more to come
    request.body = buffer.mid(bodyStart, length);
    buffer.clear();

    const Response response = m_responses.value(request.path());
    m_requests.append(request);

    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType
        + "\r\nContent-Length: " + QByteArray::number(response.body.size())
        + "\r\nConnection: close\r\n\r\n" + response.body;
    socket->write(reply);
    // Closes once the pending reply has been written, unlike abort().
    socket->disconnectFromHost();
    emit requestReceived();
}
