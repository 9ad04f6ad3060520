/*
 * Plays a WebSocket peer in two ways: through Qt's own server, or with the handshake and frames
 * written by hand over TCP. listen() creates one of the two servers according to the mode, so only
 * one of the client lists ever fills. On both paths a completed upgrade leads to client_opened(),
 * and incoming text is stored in m_texts before the text handler sees it. Clients are appended and
 * never removed, so an index given to a handler keeps its meaning after that client has gone.
 */
#include "support/fake_ws_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

namespace velmora::test {

// State of one hand-driven connection. The buffer keeps bytes not yet parsed between reads, and
// upgraded switches the parsing from HTTP headers to frames. The record outlives its socket, so
// check the pointer before each use.
struct FakeWsServer::RawClient
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool upgraded = false;
};

FakeWsServer::FakeWsServer(Mode mode, const QString& host, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
    , m_host(host)
{
}

// Done here, while the lists and counters still exist: QObject deletes the child servers and their
// sockets only after these members are gone.
FakeWsServer::~FakeWsServer()
{
    close();
}

// With port 0 the system chooses a free port, which is read back for url().
bool FakeWsServer::listen(quint16 port)
{
    if (m_mode == Mode::WebSocket) {
        m_ws_server = new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this);
        connect(m_ws_server, &QWebSocketServer::newConnection, this, &FakeWsServer::on_ws_connection);
        if (!m_ws_server->listen(QHostAddress(m_host), port))
            return false;
        m_port = m_ws_server->serverPort();
        return true;
    }
    m_tcp_server = new QTcpServer(this);
    connect(m_tcp_server, &QTcpServer::newConnection, this, &FakeWsServer::on_tcp_connection);
    if (!m_tcp_server->listen(QHostAddress(m_host), port))
        return false;
    m_port = m_tcp_server->serverPort();
    return true;
}

// Closing a server only stops it from accepting; connections already handed out stay open until
// drop_clients() aborts them. Either pointer may be null, as before listen().
void FakeWsServer::close()
{
    if (m_ws_server)
        m_ws_server->close();
    if (m_tcp_server)
        m_tcp_server->close();
    drop_clients();
}

QString FakeWsServer::url(const QString& path) const
{
    return QStringLiteral("ws://%1:%2%3").arg(m_host).arg(m_port).arg(path);
}

void FakeWsServer::set_refuse_status(int status, const QByteArray& reason)
{
    m_refuse_status = status;
    // An empty reason becomes "Refused", not the text set earlier, so a new status never goes out
    // with the phrase of the old one.
    m_refuse_reason = reason.isEmpty() ? QByteArray("Refused") : reason;
}

// Raw clients count only once upgraded, so a connection held in RawSilent mode is not included.
int FakeWsServer::open_clients() const
{
    int n = 0;
    for (const auto& c : m_ws_clients)
        if (c && c->state() == QAbstractSocket::ConnectedState)
            ++n;
    for (const auto& c : m_raw_clients)
        if (c->upgraded && c->socket && c->socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

// Qt hands out a socket only after its handshake is done, so both counters rise together here,
// also for a client the filter then turns away.
void FakeWsServer::on_ws_connection()
{
    while (QWebSocket* socket = m_ws_server->nextPendingConnection()) {
        ++m_tcp_accepts;
        ++m_upgrades;
        const QUrl request = socket->requestUrl();
        const QString target
            = request.path() + (request.hasQuery() ? QStringLiteral("?") + request.query() : QString());
        m_targets << target;
        if (m_filter && !m_filter(target)) {
            ++m_refused;
            // The upgrade is already complete, so refusing means a close frame. The client gets no
            // index, and neither greeting nor open handler runs for it.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
            socket->deleteLater();
            continue;
        }
        // Taken before the append, so it is the position the new client is about to get.
        const int index = m_ws_clients.size();
        m_ws_clients << QPointer<QWebSocket>(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            m_texts << text;
            if (m_on_text)
                m_on_text(*this, index, text);
        });
        connect(socket, &QWebSocket::pong, this, [] {});
        // Once the socket is deleted, its QPointer in m_ws_clients turns null; loops over the list
        // test for that.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        client_opened(index);
    }
}

// The greeting is sent first, so whatever the open handler sends reaches the client after it.
void FakeWsServer::client_opened(int index)
{
    for (const QString& text : m_greeting)
        send_text(text, index);
    if (m_on_open)
        m_on_open(*this, index);
}

// Accepts are counted before any byte is read, so in raw modes they can exceed the upgrades. The
// lambda may hold a bare pointer because m_raw_clients keeps the record alive as long as this
// server.
void FakeWsServer::on_tcp_connection()
{
    while (QTcpSocket* socket = m_tcp_server->nextPendingConnection()) {
        ++m_tcp_accepts;
        auto client = std::make_shared<RawClient>();
        client->socket = socket;
        m_raw_clients << client;
        RawClient* raw = client.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { on_raw_ready(raw); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeWsServer::on_raw_ready(RawClient* client)
{
    if (!client->socket)
        return;
    client->buffer += client->socket->readAll();
    if (!client->upgraded) {
        const int end = client->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Only the header block is taken out. Bytes that arrived behind it are already frames, and
        // raw_frames() handles them in this same call.
        const QByteArray request = client->buffer.left(end + 4);
        client->buffer.remove(0, end + 4);
        raw_handshake(client, request);
        if (!client->upgraded)
            return;
    }
    raw_frames(client);
}

// Records the target first, so request_targets() lists refused and unanswered requests too. After
// that the filter and then the mode may end the attempt; RawAccept is the mode that goes on to the
// 101 answer.
void FakeWsServer::raw_handshake(RawClient* client, const QByteArray& request)
{
    const QList<QByteArray> lines = request.split('\n');
    if (!lines.isEmpty()) {
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        if (parts.size() >= 2)
            m_targets << QString::fromUtf8(parts.at(1));
    }
    // The silent and dropping modes bypass the filter, since a 401 would be an answer and they
    // must give none.
    if (m_filter && m_mode != Mode::RawSilent && m_mode != Mode::RawDropOnRequest && !m_targets.isEmpty()
        && !m_filter(m_targets.last())) {
        ++m_refused;
        const QByteArray body = "unauthorized\n";
        client->socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        client->socket->disconnectFromHost();
        return;
    }
    switch (m_mode) {
    case Mode::RawSilent:
        return;
    case Mode::RawDropOnRequest:
        client->socket->abort();
        return;
    case Mode::RawRefuse: {
        const QByteArray body = "refused\n";
        client->socket->write("HTTP/1.1 " + QByteArray::number(m_refuse_status) + ' ' + m_refuse_reason
            + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
        client->socket->disconnectFromHost();
        return;
    }
    default:
        break;
    }
    QByteArray key;
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-key")
            key = line.mid(colon + 1).trimmed();
    }
    // The accept value defined by the WebSocket protocol. The key goes into the hash as the text
    // received, without Base64 decoding; a client checks the result and gives up on a mismatch.
    const QByteArray accept
        = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
              .toBase64();
    client->socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: "
        + accept + "\r\n\r\n");
    // Must be set before client_opened(): raw_write_frame() drops frames for clients not yet
    // upgraded, and the greeting would be lost.
    client->upgraded = true;
    ++m_upgrades;
    int index = -1;
    for (int i = 0; i < m_raw_clients.size(); ++i)
        if (m_raw_clients.at(i).get() == client)
            index = i;
    client_opened(index);
}

// Takes as many complete frames as the buffer holds and leaves a partial one for the next read.
void FakeWsServer::raw_frames(RawClient* client)
{
    QByteArray& b = client->buffer;
    while (b.size() >= 2) {
        const int opcode = quint8(b.at(0)) & 0x0f;
        const bool masked = quint8(b.at(1)) & 0x80;
        quint64 length = quint8(b.at(1)) & 0x7f;
        int offset = 2;
        // Lengths up to 125 sit in the second byte itself. The value 126 means a 16-bit length
        // follows and 127 a 64-bit one, both big-endian; offset then points past them.
        if (length == 126) {
            if (b.size() < 4)
                return;
            length = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(b.constData() + 2));
            offset = 4;
        } else if (length == 127) {
            if (b.size() < 10)
                return;
            length = qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(b.constData() + 2));
            offset = 10;
        }
        const int mask_len = masked ? 4 : 0;
        // A masked text "hi" has offset 2, a mask of 4 and length 2, so it needs 8 bytes; with 7
        // the loop waits.
        if (quint64(b.size()) < offset + mask_len + length)
            return;
        QByteArray payload = b.mid(offset + mask_len, int(length));
        if (masked) {
            // The four mask bytes repeat over the payload, so byte 5 is combined with mask byte 1.
            const QByteArray mask = b.mid(offset, 4);
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(payload.at(i) ^ mask.at(i % 4));
        }
        // Removed before the text handler runs, so the buffer then holds only frames not yet
        // handled.
        b.remove(0, offset + mask_len + int(length));
        if (opcode == 0x9) {
            ++m_pings; // deliberately never answered
        } else if (opcode == 0x1) {
            const QString text = QString::fromUtf8(payload);
            m_texts << text;
            if (m_on_text) {
                int index = -1;
                for (int i = 0; i < m_raw_clients.size(); ++i)
                    if (m_raw_clients.at(i).get() == client)
                        index = i;
                m_on_text(*this, index, text);
            }
        }
    }
}

// Sends one unfragmented frame: 0x80 marks it as final, so text starts with 0x81. It is unmasked,
// as the protocol demands of servers. A payload of 300 bytes is announced as 126, 0x01, 0x2c.
// Clients that are gone or not upgraded are skipped silently.
void FakeWsServer::raw_write_frame(RawClient* client, int opcode, const QByteArray& payload)
{
    if (!client->socket || !client->upgraded)
        return;
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    frame.append(payload);
    client->socket->write(frame);
}

// One index serves both loops because only one list has entries. Clients that have left are passed
// over, so sending to an old index does nothing.
void FakeWsServer::send_text(const QString& text, int client)
{
    for (int i = 0; i < m_ws_clients.size(); ++i)
        if ((client < 0 || client == i) && m_ws_clients.at(i))
            m_ws_clients.at(i)->sendTextMessage(text);
    for (int i = 0; i < m_raw_clients.size(); ++i)
        if (client < 0 || client == i)
            raw_write_frame(m_raw_clients.at(i).get(), 0x1, text.toUtf8());
}

void FakeWsServer::send_binary(const QByteArray& data, int client)
{
    for (int i = 0; i < m_ws_clients.size(); ++i)
        if ((client < 0 || client == i) && m_ws_clients.at(i))
            m_ws_clients.at(i)->sendBinaryMessage(data);
    for (int i = 0; i < m_raw_clients.size(); ++i)
        if (client < 0 || client == i)
            raw_write_frame(m_raw_clients.at(i).get(), 0x2, data);
}

// A close payload is the code in two bytes, high byte first, then the reason: 1008 becomes 0x03
// 0xf0.
void FakeWsServer::close_clients(int code, const QString& reason)
{
    for (const auto& c : m_ws_clients)
        if (c)
            c->close(QWebSocketProtocol::CloseCode(code), reason);
    for (const auto& c : m_raw_clients) {
        QByteArray payload;
        payload.append(char((code >> 8) & 0xff));
        payload.append(char(code & 0xff));
        payload.append(reason.toUtf8());
        raw_write_frame(c.get(), 0x8, payload);
        // Lets the close frame go out before the connection ends. Raw clients without an upgrade
        // get no frame but are disconnected as well.
        if (c->socket)
            c->socket->disconnectFromHost();
    }
}

// abort() discards unsent data and closes at once. The entries stay in the lists, so later clients
// get new indexes.
void FakeWsServer::drop_clients()
{
    for (const auto& c : m_ws_clients)
        if (c)
            c->abort();
    for (const auto& c : m_raw_clients)
        if (c->socket)
            c->socket->abort();
}

}
