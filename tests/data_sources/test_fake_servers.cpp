// The fake peers every feed test relies on behave as their modes promise.

#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace velmora::test;

namespace {

struct Got
{
    // Stays 0 when no HTTP answer arrived, since a missing status attribute converts to 0.
    int status = 0;
    QByteArray body;
};

Got get(QNetworkAccessManager& nam, const QString& url, const QByteArray& header = QByteArray())
{
    QNetworkRequest request { QUrl(url) };
    if (!header.isEmpty())
        request.setRawHeader("X-Token", header);
    QNetworkReply* reply = nam.get(request);
    // The status and body are read only after this wait, and the reply is released only after both
    // have been copied out.
    run_until([reply] { return reply->isFinished(); });
    Got g { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    reply->deleteLater();
    return g;
}

}

TEST(FakeServers, httpRoutesAnswerInTurnAndRecordRequests)
{
    FakeHttpServer server(QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(server.listen());
    // Three replies serve four requests: they are used in order, and the last one repeats. Feed
    // tests rely on this when they poll more often than they have replies.
    server.route(QStringLiteral("/list"),
        QList<HttpResponse> { { 200, "first" }, { 500, "broken" }, { 200, "last" } });
    // The handler sees the query without its question mark, and it finds the header under a
    // lower-case name although it was sent as X-Token.
    server.route(QStringLiteral("/echo"), [](const HttpRequest& r) {
        return HttpResponse { 200, r.query.toUtf8() + "|" + r.headers.value("x-token") };
    });
    QNetworkAccessManager nam;
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/list"))).body, QByteArray("first"));
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/list"))).status, 500);
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/list"))).body, QByteArray("last"));
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/list"))).body, QByteArray("last"));
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/echo?a=1")), "t").body, QByteArray("a=1|t"));
    EXPECT_EQ(get(nam, server.url(QStringLiteral("/missing"))).status, 404);
    EXPECT_EQ(server.hits(QStringLiteral("/list")), 4);
    // A request without a route is answered with 404 but still recorded.
    EXPECT_EQ(server.requests().last().path, QStringLiteral("/missing"));
}

TEST(FakeServers, rawModesImitateBrokenPeers)
{
    struct Case
    {
        FakeWsServer::Mode mode;
        bool opens;
        QString error; // fragment of the client's error text; empty: no error at all
    };
    // RawSilent is the only mode that gives the client neither a connection nor an error.
    const QList<Case> cases = {
        { FakeWsServer::Mode::RawRefuse, false, QStringLiteral("503") },
        { FakeWsServer::Mode::RawDropOnRequest, false, QStringLiteral("closed") },
        { FakeWsServer::Mode::RawSilent, false, QString() },
        { FakeWsServer::Mode::RawAccept, true, QString() },
    };
    for (const Case& c : cases) {
        FakeWsServer server(c.mode);
        server.set_refuse_status(503, "Service Unavailable");
        ASSERT_TRUE(server.listen());
        QWebSocket client;
        QString error;
        bool opened = false;
        QObject::connect(&client, &QWebSocket::connected, [&] { opened = true; });
        QObject::connect(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
            [&](QAbstractSocket::SocketError) {
                // Keeps the first error, so a later one can't replace the text being checked.
                if (error.isEmpty())
                    error = client.errorString();
            });
        client.open(QUrl(server.url(QStringLiteral("/p?q=1"))));
        // For the silent peer nothing ever ends the wait, so it gets 300 to keep the test short;
        // for the others 5000 is only an upper limit.
        run_until([&] { return opened || !error.isEmpty(); }, c.error.isEmpty() && !c.opens ? 300 : 5000);
        EXPECT_EQ(opened, c.opens);
        if (c.error.isEmpty())
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        // The target is recorded with its query, even when the handshake is never completed.
        EXPECT_EQ(server.request_targets(), QStringList { QStringLiteral("/p?q=1") });
        if (!c.opens)
            continue;
        // Text both ways; pings go unanswered; a drop sends no close frame.
        client.sendTextMessage(QStringLiteral("hello"));
        server.send_text(QStringLiteral("world"));
        QString got;
        // Connecting after the send is early enough, because the client reads its socket only once
        // events are processed in the wait below.
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { got = t; });
        bool ponged = false;
        QObject::connect(&client, &QWebSocket::pong, [&] { ponged = true; });
        client.ping();
        // The ping follows hello on the same connection, so once it has been counted the text has
        // arrived too.
        EXPECT_TRUE(run_until([&] { return got == QLatin1String("world") && server.pings_received() == 1; }));
        EXPECT_EQ(server.received_texts(), QStringList { QStringLiteral("hello") });
        // Gives a stray pong time to arrive; checking at once would prove nothing.
        run_for(50);
        EXPECT_FALSE(ponged);
        bool closed = false;
        QObject::connect(&client, &QWebSocket::disconnected, [&] { closed = true; });
        server.drop_clients();
        EXPECT_TRUE(run_until([&] { return closed; }));
    }
}
