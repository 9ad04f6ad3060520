/*
 * Serves scripted HTTP answers over plain TCP or TLS. Both listen variants hand their server to
 * start(), so from on_connection() onwards the two kinds of socket take the same path. on_ready()
 * gathers bytes per socket until a request is complete, records it, picks the answer from m_routes
 * and closes the connection after sending it. The work is driven by Qt signals, so an event loop
 * has to run for requests to be answered.
 */
#include "support/fake_http_server.h"

#include "support/env.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace velmora::test {

namespace {
// Codes outside the list get a placeholder phrase, so a test may use any status number.
QByteArray reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
}

namespace {

// An unreadable fixture gives empty bytes and no error here; the certificate or key built from
// them is then null.
QByteArray read_fixture(const QString& name)
{
    QFile f(data_path(QStringLiteral("tls/") + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hands out sockets that speak TLS; the rest of the server reads and writes
// them as plain sockets.
class TlsTcpServer : public QTcpServer
{
public:
    TlsTcpServer(QSslCertificate cert, QSslKey key, QObject* parent)
        : QTcpServer(parent)
        , m_cert(std::move(cert))
        , m_key(std::move(key))
    {
    }

protected:
    // Replaces the default, which would create a plain QTcpSocket. The certificate and key must be
    // set before startServerEncryption(), and nextPendingConnection() only finds sockets passed to
    // addPendingConnection(). The handshake may still be running at that point; readyRead then
    // delivers decrypted bytes.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        // A client that refuses the certificate just goes away.
        connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket] { socket->abort(); });
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
};

}

void trust_test_certificate()
{
    // Works on a copy of the defaults, so it takes effect only once set back. Call it before
    // creating the client sockets that should accept the certificate.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(QSslCertificate(read_fixture(QStringLiteral("loopback.crt"))));
    QSslConfiguration::setDefaultConfiguration(conf);
}

HttpResponse redirect_to(const QString& location, int status)
{
    HttpResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.insert("Location", location.toUtf8());
    return r;
}

FakeHttpServer::FakeHttpServer(const QString& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen_tls(quint16 port)
{
    // Only url() reads this flag, to choose between http and https.
    m_tls = true;
    return start(new TlsTcpServer(QSslCertificate(read_fixture(QStringLiteral("loopback.crt"))),
                     QSslKey(read_fixture(QStringLiteral("loopback.key")), QSsl::Rsa), this),
        port);
}

bool FakeHttpServer::listen(quint16 port)
{
    return start(new QTcpServer(this), port);
}

// The server is created with this object as parent, which therefore deletes it. With port 0 the
// system picks a free port, so the real number is read back after listen().
bool FakeHttpServer::start(QTcpServer* server, quint16 port)
{
    m_server = server;
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::on_connection);
    if (!m_server->listen(QHostAddress(m_host), port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

bool FakeHttpServer::listen_tls(const QString& cert_path, const QString& key_path, quint16 port)
{
    QFile crt(cert_path);
    QFile key(key_path);
    if (!crt.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    m_tls = true;
    return start(
        new TlsTcpServer(QSslCertificate(crt.readAll()), QSslKey(key.readAll(), QSsl::Rsa), this), port);
}

// The path is filled in last, so a percent escape in it, such as %20, is not mistaken for a
// placeholder.
QString FakeHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_host)
        .arg(m_port)
        .arg(path);
}

// Setting a path again replaces its route and starts the list from the first response.
void FakeHttpServer::route(const QString& path, const QList<HttpResponse>& responses)
{
    Route r;
    r.responses = responses;
    m_routes[path] = r;
}

void FakeHttpServer::route(const QString& path, Handler handler)
{
    Route r;
    r.handler = std::move(handler);
    m_routes[path] = r;
}

// Compares paths without the query: /feed?a=1 and /feed?a=2 both count for /feed.
int FakeHttpServer::hits(const QString& path) const
{
    int n = 0;
    for (const HttpRequest& r : m_requests)
        if (r.path == path)
            ++n;
    return n;
}

void FakeHttpServer::on_connection()
{
    // One signal can stand for several waiting connections, hence the loop.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by socket address, so a stale entry could be picked up by a later
            // socket at the same address.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Runs for each arriving chunk. Until the headers and the announced body are complete it returns
// early and leaves the bytes in the buffer for the next call.
void FakeHttpServer::on_ready(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    HttpRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QString target = QString::fromUtf8(first.value(1));
    const int q = target.indexOf(QLatin1Char('?'));
    request.path = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QString() : target.mid(q + 1);
    // Starts at 1 to skip the request line. Splitting at the line feed leaves a carriage return on
    // each line, which trimmed() removes.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(
                lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty. If the blank line starts at 90 and the
    // length is 12, the request is complete at 90 + 4 + 12 = 106 bytes.
    const int length = request.headers.value("content-length", "0").toInt();
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.clear();
    // Recorded before the route lookup, so hits() also counts paths answered with 404, and a
    // handler already finds its own request in the list.
    m_requests << request;

    // A route with an empty response list keeps these defaults: status 200 and no body.
    HttpResponse response;
    auto it = m_routes.find(request.path);
    if (it == m_routes.end()) {
        response.status = 404;
        response.body = "not found";
        response.content_type = "text/plain";
    } else if (it->handler) {
        response = it->handler(request);
    } else if (!it->responses.isEmpty()) {
        // With two responses, next runs 0, 1, 2, 3 and the index 0, 1, 1, 1, so the last one
        // repeats.
        response = it->responses.at(qMin(it->next, it->responses.size() - 1));
        ++it->next;
    }
    QByteArray out
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_of(response.status) + "\r\n";
    out += "Content-Type: " + response.content_type + "\r\n";
    // Uses the full body size even when cut_after shortens what is sent: a ten-byte body cut after
    // 3 announces 10 and delivers 3.
    if (!response.omit_length)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (auto h = response.headers.constBegin(); h != response.headers.constEnd(); ++h)
        out += h.key() + ": " + h.value() + "\r\n";
    out += "Connection: close\r\n\r\n"
        + (response.cut_after >= 0 ? response.body.left(response.cut_after) : response.body);
    // The client may hang up during the delay and its socket be deleted; the guard is then null
    // and nothing is sent.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, out] {
        if (!guard)
            return;
        guard->write(out);
        // Closes only after the written bytes have gone out; abort() would discard them.
        guard->disconnectFromHost();
    };
    if (response.delay_ms > 0)
        QTimer::singleShot(response.delay_ms, this, send);
    else
        send();
}

}
