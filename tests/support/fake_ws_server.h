#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace velmora::test {

// A WebSocket peer on a loopback address for feed tests.
//
// WebSocket mode is a real QWebSocketServer (answers protocol pings, sends
// close frames). The raw modes speak TCP by hand, for peers a real server
// cannot imitate: a refused upgrade with any HTTP status, a peer that never
// answers the handshake, one that drops the socket on the request, and one
// that completes the upgrade but ignores every control frame (no pong, no
// closing handshake), whose socket the test may drop at any time.
class FakeWsServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        WebSocket,
        RawRefuse,
        RawSilent,
        RawDropOnRequest,
        RawAccept,
    };

    // Called for every text frame a client sends: (server, client index, text).
    using TextHandler = std::function<void(FakeWsServer&, int, const QString&)>;
    // Called when a client has completed the upgrade: (server, client index).
    using OpenHandler = std::function<void(FakeWsServer&, int)>;

    explicit FakeWsServer(Mode mode = Mode::WebSocket, const QString& host = QStringLiteral("127.0.0.1"),
        QObject* parent = nullptr);
    ~FakeWsServer() override;

    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }
    QString host() const { return m_host; }
    // ws://host:port + path (path starts with "/").
    QString url(const QString& path = QStringLiteral("/")) const;

    void set_refuse_status(int status, const QByteArray& reason = QByteArray());
    void set_text_handler(TextHandler handler) { m_on_text = std::move(handler); }
    void set_open_handler(OpenHandler handler) { m_on_open = std::move(handler); }
    // Decides on the path and query of each upgrade request; a refused one
    // gets HTTP 401 in the raw modes and is closed at once (code 1008) by
    // the WebSocket mode. No filter accepts every request.
    void set_upgrade_filter(std::function<bool(const QString& target)> filter)
    {
        m_filter = std::move(filter);
    }
    int refused_upgrades() const { return m_refused; }
    // Frames sent to every client right after its upgrade.
    void set_greeting(const QStringList& texts) { m_greeting = texts; }

    // Client index -1 means every open client.
    void send_text(const QString& text, int client = -1);
    void send_binary(const QByteArray& data, int client = -1);
    // Close frame with a code (WebSocket and RawAccept modes).
    void close_clients(int code, const QString& reason = QString());
    // Drop the TCP connection without any close frame.
    void drop_clients();

    int tcp_accepts() const { return m_tcp_accepts; }
    int upgrades() const { return m_upgrades; }
    int open_clients() const;
    // Path and query of every upgrade request, in order.
    QStringList request_targets() const { return m_targets; }
    QStringList received_texts() const { return m_texts; }
    int pings_received() const { return m_pings; }

private:
    struct RawClient;

    void on_ws_connection();
    void on_tcp_connection();
    void on_raw_ready(RawClient* client);
    void raw_handshake(RawClient* client, const QByteArray& request);
    void raw_frames(RawClient* client);
    void raw_write_frame(RawClient* client, int opcode, const QByteArray& payload);
    void client_opened(int index);

    Mode m_mode;
    QString m_host;
    quint16 m_port = 0;
    int m_refuse_status = 429;
    QByteArray m_refuse_reason = "Too Many Requests";
    TextHandler m_on_text;
    OpenHandler m_on_open;
    QStringList m_greeting;
    std::function<bool(const QString&)> m_filter;
    int m_refused = 0;

    QWebSocketServer* m_ws_server = nullptr;
    QTcpServer* m_tcp_server = nullptr;
    QList<QPointer<QWebSocket>> m_ws_clients;
    QList<std::shared_ptr<RawClient>> m_raw_clients;

    int m_tcp_accepts = 0;
    int m_upgrades = 0;
    int m_pings = 0;
    QStringList m_targets;
    QStringList m_texts;
};

}
