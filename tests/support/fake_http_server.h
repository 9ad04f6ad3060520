#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace velmora::test {

struct HttpRequest
{
    QByteArray method;
    QString path; // without the query
    QString query; // without the "?"
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json; charset=utf-8";
    QMap<QByteArray, QByteArray> headers;
    // Hold the answer back this long (for client time-out tests).
    int delay_ms = 0;
    // Send no Content-Length (the body ends with the connection).
    bool omit_length = false;
    // Announce the whole body but send only this many bytes, then close.
    int cut_after = -1;
};

// A redirect answer pointing at `location` (absolute or relative).
HttpResponse redirect_to(const QString& location, int status = 302);

// Adds the test certificate to the process's default TLS configuration, so
// verifying clients accept the TLS server (and nothing else changes).
void trust_test_certificate();

// A small HTTP/1.1 server on a loopback address with scripted routes. Each
// route answers from a list of responses in turn (the last one repeats), or
// from a handler. Unknown paths get 404. Every request is recorded.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit FakeHttpServer(const QString& host = QStringLiteral("127.0.0.1"), QObject* parent = nullptr);
    ~FakeHttpServer() override;

    bool listen(quint16 port = 0);
    // The same over TLS with the self-signed test certificate of tests/data/tls;
    // clients trust it through trust_test_certificate().
    bool listen_tls(quint16 port = 0);
    // The same over TLS with this certificate and key (PEM files); url()
    // then gives https addresses.
    bool listen_tls(const QString& cert_path, const QString& key_path, quint16 port = 0);
    quint16 port() const { return m_port; }
    // http(s)://host:port + path.
    QString url(const QString& path = QStringLiteral("/")) const;

    void route(const QString& path, const QList<HttpResponse>& responses);
    void route(const QString& path, Handler handler);

    QList<HttpRequest> requests() const { return m_requests; }
    int hits(const QString& path) const;

private:
    struct Route
    {
        QList<HttpResponse> responses;
        int next = 0;
        Handler handler;
    };
    bool start(QTcpServer* server, quint16 port);
    void on_connection();
    void on_ready(QTcpSocket* socket);

    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    QTcpServer* m_server = nullptr;
    QMap<QString, Route> m_routes;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<HttpRequest> m_requests;
};

}
