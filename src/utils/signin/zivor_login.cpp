/*
 * Runs one browser sign-in from start to finish on the calling thread. login_with_browser makes
 * the one-time secrets, opens the loopback server, hands out the authorize URL and then blocks in
 * serve() until the callback or the deadline. The code it caught is exchanged for tokens, and a
 * second request looks up the user's name. The server must listen before the URL leaves the
 * function, and the same verifier, state and redirect address must reach the later steps. Helpers
 * report failure by throwing, and the outer function turns that into a failed result.
 */
#include "utils/signin/zivor_login.h"

#include "base/blocking_http.h"
#include "base/bounded_json.h"
#include "base/pycompat.h"
#include "base/redact.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kPollMs = 50; // accept wait; well under the half second the flow allows
// Bytes buffered for an unfinished head. The check comes after the search for its end, so a longer
// head that is complete after a read is still answered.
constexpr int kMaxRequestHead = 16 * 1024;
constexpr qint64 kRequestReadLimitMs = 10000; // a socket that sends no request is dropped then

QByteArray b64url(const QByteArray& bytes)
{
    // PKCE wants the URL alphabet without padding. 32 bytes become 43 characters and 16 bytes
    // become 22.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray random_bytes(int n)
{
    // The buffer may start uninitialized because generate() then fills it from begin to end.
    QByteArray out(n, Qt::Uninitialized);
    // The system generator draws from the operating system's secure source.
    QRandomGenerator::system()->generate(out.begin(), out.end());
    return out;
}

// application/x-www-form-urlencoded, blanks as "+", in the given order.
QByteArray form_encode(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& field : fields) {
        if (!out.isEmpty())
            out += '&';
        // A literal plus is already "%2B" at this point, so the replacement touches encoded blanks
        // alone: "a b+c" becomes "a+b%2Bc".
        out += QUrl::toPercentEncoding(field.first).replace("%20", "+");
        out += '=';
        out += QUrl::toPercentEncoding(field.second).replace("%20", "+");
    }
    return out;
}

// The first value of each name in a query ("+" as a blank, percent-decoded).
QMap<QString, QString> first_query_values(const QByteArray& query)
{
    QMap<QString, QString> out;
    for (QByteArray pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Plus signs must turn into blanks before percent-decoding, or an encoded plus would be
        // lost too: "a+b%2Bc" reads as "a b+c".
        pair.replace('+', ' ');
        const int eq = pair.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1));
        // With "state=x&state=y" the map keeps x. A name without "=" is stored with an empty
        // value.
        if (!out.contains(name))
            out.insert(name, value);
    }
    return out;
}

QString html_escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an inserted entity is not escaped a second
    // time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    // The 501 sent for requests other than GET ends up here.
    default:
        return "Not Implemented";
    }
}

// The loopback server of one sign-in. It answers requests one at a time on
// the caller's thread; the first request to the callback path ends the wait,
// whatever its outcome. It writes no access log.
class CallbackServer
{
public:
    explicit CallbackServer(QString expected_state)
        : m_expected_state(std::move(expected_state))
    {
    }
    ~CallbackServer()
    {
        // Sockets still open when the wait ended are children of m_server. They are deleted here,
        // while it still exists, so that its own destructor does not delete them again.
        for (QTcpSocket* s : m_open)
            delete s;
        m_server.close();
    }

    bool listen(quint16 port, QString* error)
    {
        // Bound to the loopback address alone, so other machines cannot connect. The error text is
        // written on failure only.
        if (m_server.listen(QHostAddress(ZIVOR_LOOPBACK_HOST), port))
            return true;
        *error = m_server.errorString();
        return false;
    }

    // Serves until a callback has been answered or the deadline has passed.
    void serve(const QElapsedTimer& clock, qint64 deadline_ms)
    {
        // No event loop is needed: the wait functions drive the sockets. A round waits up to 50 ms
        // for a new connection, which is also about how late the deadline or fresh data on an open
        // socket is noticed.
        while (!m_done && clock.elapsed() < deadline_ms) {
            m_server.waitForNewConnection(kPollMs);
            // Takes in the whole backlog. The three vectors grow together, so index i means the
            // same socket in each.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_open.push_back(s);
                m_since.push_back(clock.elapsed());
                m_heads.push_back({});
            }
            // The index advances only past a socket that is kept. drop() moves the next one into
            // slot i, and advancing then would skip it. Once a callback is answered, the remaining
            // sockets are left to the destructor.
            for (std::size_t i = 0; i < m_open.size() && !m_done;) {
                if (step(i, clock.elapsed()))
                    ++i;
                else
                    drop(i);
            }
        }
    }

    bool done() const { return m_done; }
    const QString& auth_code() const { return m_auth_code; }
    const QString& auth_error() const { return m_auth_error; }

private:
    // Reads what socket i has; answers it once its request head is complete.
    // False when the socket is finished with.
    bool step(std::size_t i, qint64 now)
    {
        QTcpSocket* s = m_open[i];
        // A zero wait takes in what has already arrived without holding up the other sockets. A
        // head may come in pieces, so they are gathered in m_heads.
        s->waitForReadyRead(0);
        m_heads[i] += s->readAll();
        QByteArray& head = m_heads[i];
        const int end = head.indexOf("\r\n\r\n");
        // Checked before size and connection state, so a browser that sends its request and closes
        // at once is still handled. Bare line feeds are accepted as well as CR LF.
        if (end >= 0 || head.indexOf("\n\n") >= 0) {
            try {
                // The condition above guarantees a line feed, and trimming removes the carriage
                // return before it.
                answer(*s, head.left(head.indexOf('\n')).trimmed());
            } catch (...) {
                // One broken request must not end the sign-in.
            }
            // One request per connection: the socket is dropped whether or not the answer
            // succeeded.
            return false;
        }
        if (head.size() > kMaxRequestHead || s->state() != QAbstractSocket::ConnectedState)
            return false;
        // Counted from acceptance, not from the last byte, so a slow trickle does not extend the
        // limit.
        return now - m_since[i] < kRequestReadLimitMs;
    }

    // Erases slot i from the three vectors at once to keep them aligned. The socket is deleted
    // directly because deleteLater would need an event loop.
    void drop(std::size_t i)
    {
        m_open[i]->abort();
        delete m_open[i];
        m_open.erase(m_open.begin() + long(i));
        m_since.erase(m_since.begin() + long(i));
        m_heads.erase(m_heads.begin() + long(i));
    }

    // Parses the request line and settles the outcome. A wrong method or path returns before
    // m_done is set, so a browser asking for an icon, for instance, gets its 404 and the wait goes
    // on.
    void answer(QTcpSocket& socket, const QByteArray& request_line)
    {
        const QList<QByteArray> parts = request_line.split(' ');
        if (parts.size() < 2 || parts[0] != "GET") {
            reply(socket, 501, QStringLiteral("未找到"), QStringLiteral("无效的回调路径。"));
            return;
        }
        const QByteArray target = parts[1];
        const int q = target.indexOf('?');
        QByteArray path = q < 0 ? target : target.left(q);
        // One trailing slash is forgiven: "/callback/" counts as "/callback".
        if (path.endsWith('/'))
            path.chop(1);
        if (path != "/callback") {
            reply(socket, 404, QStringLiteral("未找到"), QStringLiteral("无效的回调路径。"));
            return;
        }
        const QMap<QString, QString> query = first_query_values(q < 0 ? QByteArray() : target.mid(q + 1));
        const QString state = query.value(QStringLiteral("state"));
        const QString error = query.value(QStringLiteral("error"));
        const QString code = query.value(QStringLiteral("code"));
        const QString description = query.value(QStringLiteral("error_description"));
        if (!error.isEmpty()) {
            // The short error code is kept for the caller's message, while the page prefers the
            // longer description. Both come from the query, and zivor_result_page escapes them.
            m_auth_error = error;
            reply(socket, 400, QStringLiteral("登录失败"),
                QStringLiteral("授权被拒绝或失败：") + (description.isEmpty() ? error : description));
        } else if (code.isEmpty()) {
            m_auth_error = QStringLiteral("missing_code");
            reply(socket, 400, QStringLiteral("登录失败"), QStringLiteral("回调中缺少授权码。"));
        } else if (state != m_expected_state) {
            m_auth_error = QStringLiteral("invalid_state");
            reply(socket, 400, QStringLiteral("登录失败"), QStringLiteral("state 校验失败，请重试。"));
        } else {
            // Stored only here, after the state has matched, so a code belonging to another
            // sign-in is not exchanged.
            m_auth_code = code;
            reply(socket, 200, QStringLiteral("登录成功"),
                QStringLiteral("DuDav 统一登录已完成，请返回设置窗口。"));
        }
        // The four outcomes above all arrive here, so a refusal ends serve() just as a success
        // does.
        m_done = true;
    }

    static void reply(QTcpSocket& socket, int status, const QString& title, const QString& body)
    {
        const QByteArray page = zivor_result_page(title, body);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
        out += "Content-Type: text/html; charset=utf-8\r\n";
        // The page is already UTF-8, so size() counts bytes as the header requires. Counting
        // characters would cut off the Chinese text.
        out += "Content-Length: " + QByteArray::number(page.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += page;
        socket.write(out);
        // Without an event loop the bytes leave during these waits. They are bounded at 2 s and 1
        // s, since no other socket is served meanwhile.
        socket.waitForBytesWritten(2000);
        socket.disconnectFromHost();
        // The socket may already be closed after the call above, and Qt warns when asked to wait
        // in that state.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }

    QString m_expected_state;
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_open;
    std::vector<qint64> m_since;
    std::vector<QByteArray> m_heads;
    bool m_done = false;
    QString m_auth_code;
    QString m_auth_error;
};

// The member when present and set (Python truthiness), else nullptr.
const Json* set_member(const Json& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it != map.end() && py::truthy(*it) ? &*it : nullptr;
}

QString text_of(const Json& map, const char* key)
{
    const Json* v = set_member(map, key);
    return v ? py::str(*v).trimmed() : QString();
}

// The order of the keys is the order of preference, and blank text counts as missing.
QString first_text_of(const Json& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString t = text_of(map, key);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Carries the user's text as UTF-8 in what(), and login_with_browser decodes it the same way.
[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

Json exchange_code(const QString& code, const QString& verifier, const QString& redirect_uri,
    const QString& client_id, const QString& client_secret)
{
    // redirect_uri must equal the one in the authorize URL, and the verifier must be the text that
    // was hashed into the challenge. Otherwise the service refuses the code.
    const QByteArray form = form_encode({
        { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), code },
        { QStringLiteral("redirect_uri"), redirect_uri },
        { QStringLiteral("code_verifier"), verifier },
        { QStringLiteral("client_id"), client_id },
        { QStringLiteral("client_secret"), client_secret },
    });
    const QByteArray basic = (client_id + QLatin1Char(':') + client_secret).toUtf8().toBase64();
    const BlockingHttpResult http = blocking_http_request("POST", zivor_token_endpoint(),
        { { "Authorization", "Basic " + basic }, { "Accept", "application/json" },
            { "Content-Type", "application/x-www-form-urlencoded" } },
        20.0, kMaxHttpBodyBytes, form);
    // This text reaches the user's message, hence the pass through redact_urls.
    if (!http.ok)
        fail(redact_urls(http.error));

    std::optional<Json> read = bounded_json::parse<Json>(
        std::string_view(http.body.constData(), std::size_t(http.body.size())), bounded_json::peer_options());
    Json data;
    if (read) {
        data = std::move(*read);
    } else {
        // An unreadable body becomes an error object, so the code below needs no second path. A
        // 502 with an HTML page reports "invalid_response" and the start of that page. Below 400
        // the object simply has no api_token, and the caller reports that.
        data = Json::object();
        data["error"] = "invalid_response";
        data["error_description"] = py::cp_left(QString::fromUtf8(http.body), 300).toStdString();
    }
    // Checked before the object test, so the service's own reason wins. A 403 with only a
    // "message" member reads "http_403" followed by that message, and with no usable member the
    // whole reply is quoted.
    if (http.status >= 400) {
        const Json* err = set_member(data, "error");
        const Json* desc = set_member(data, "error_description");
        if (!desc)
            desc = set_member(data, "message");
        fail(QStringLiteral("换取令牌失败：%1 — %2")
                 .arg(err ? py::str(*err) : QStringLiteral("http_%1").arg(http.status),
                     desc ? py::str(*desc) : py::str(data)));
    }
    if (!data.is_object())
        fail(QStringLiteral("换取令牌失败：响应格式无效"));
    return data;
}

// Never fails the sign-in: any failure leaves the user unnamed.
Json fetch_userinfo(const QString& access_token)
{
    // The exchange can succeed without an access token, and then there is nothing to ask with.
    if (access_token.isEmpty())
        return Json::object();
    try {
        const BlockingHttpResult http = blocking_http_request("GET", zivor_userinfo_endpoint(),
            { { "Authorization", "Bearer " + access_token.toUtf8() }, { "Accept", "application/json" } },
            15.0);
        if (!http.ok || http.status >= 400)
            return Json::object();
        std::optional<Json> read = bounded_json::parse<Json>(
            std::string_view(http.body.constData(), std::size_t(http.body.size())),
            bounded_json::peer_options());
        return read && read->is_object() ? std::move(*read) : Json::object();
    } catch (...) {
        return Json::object();
    }
}

// Callers' callbacks may fail; the sign-in goes on regardless.
void call_quietly(const std::function<void(const QString&)>& f, const QString& text)
{
    if (!f)
        return;
    try {
        f(text);
    } catch (...) {
    }
}

ZIvorLoginResult failed(const QString& message)
{
    ZIvorLoginResult r;
    r.message = message;
    return r;
}

}

QByteArray zivor_result_page(const QString& title, const QString& body)
{
    const QString t = html_escape(title);
    const QString b = html_escape(body);
    // Title and text go in with one two-argument arg() call. Chained calls would replace a "%2"
    // that happens to stand in the title.
    return QStringLiteral(
        "<!DOCTYPE html>\n"
        "<html lang=\"zh-CN\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>%1</title>\n"
        "<style>\n"
        "body { background: #f5f7fa; color: #1d2129; font-family: \"Segoe UI\", \"Microsoft YaHei\", "
        "sans-serif; padding: 40px; line-height: 1.6; }\n"
        ".card { background: #ffffff; max-width: 480px; margin: 40px auto; padding: 28px; "
        "border-radius: 12px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.08); }\n"
        ".note { color: #86909c; font-size: 13px; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<div class=\"card\">\n"
        "<h2>%1</h2>\n"
        "<p>%2</p>\n"
        "<p class=\"note\">可关闭本页，返回岚汐设置窗口。</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>\n")
        .arg(t, b)
        .toUtf8();
}

ZIvorLoginResult login_with_browser(const Config& config, const ZIvorLoginOptions& options)
{
    QString client_id;
    QString client_secret;
    // A failing lookup leaves the id empty, so it is reported as not configured instead of
    // escaping to the caller.
    try {
        const auto credentials = get_zivor_client_credentials(config);
        client_id = credentials.first;
        client_secret = credentials.second;
    } catch (...) {
    }
    if (client_id.isEmpty())
        return failed(QStringLiteral("未配置 ZIvor AppID"));

    // The hash covers the 43 characters of the verifier, not the 32 raw bytes, because the service
    // repeats it on the text it receives in the exchange.
    const QString verifier = QString::fromLatin1(b64url(random_bytes(32)));
    const QString challenge = QString::fromLatin1(
        b64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
    const QString state = QString::fromLatin1(b64url(random_bytes(16)));
    const QString redirect_uri = zivor_redirect_uri(options.callback_port);
    const QString authorize_url = zivor_authorize_endpoint() + QLatin1Char('?')
        + QString::fromLatin1(form_encode({
            { QStringLiteral("response_type"), QStringLiteral("code") },
            { QStringLiteral("client_id"), client_id },
            { QStringLiteral("redirect_uri"), redirect_uri },
            { QStringLiteral("scope"), QStringLiteral("openid profile email") },
            { QStringLiteral("state"), state },
            { QStringLiteral("code_challenge"), challenge },
            { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
        }));

    // Listening starts before the URL is handed out, so even an immediate redirect finds the port
    // open.
    CallbackServer server(state);
    QString listen_error;
    if (!server.listen(options.callback_port, &listen_error))
        return failed(QStringLiteral("无法监听 %1（端口可能被占用，请关闭残留进程后重试）：%2")
                          .arg(redirect_uri, listen_error));

    try {
        call_quietly(options.on_authorize_url, authorize_url);
        call_quietly(options.on_status, QStringLiteral("正在打开浏览器…"));
        if (options.open_browser) {
            bool opened = false;
            try {
                // An empty opener, a false result and an exception are treated alike. The sign-in
                // goes on, as the user can open the URL by hand.
                opened = options.open_url && options.open_url(QUrl(authorize_url, QUrl::StrictMode));
            } catch (...) {
                opened = false;
            }
            if (!opened)
                call_quietly(options.on_status, QStringLiteral("无法自动打开浏览器，请手动打开授权链接"));
        }
        call_quietly(options.on_status,
            QStringLiteral("已打开浏览器，请完成登录；成功后应跳转到本地回调页（%1）…").arg(redirect_uri));

        // Started after the callbacks and the opener return, so their time is not taken from the
        // user's. A timeout of 10 is raised to 30 s, which gives 30000 ms.
        QElapsedTimer clock;
        clock.start();
        server.serve(clock, qint64(std::max(30.0, options.timeout_seconds) * 1000.0));

        if (!server.done())
            return failed(
                QStringLiteral("等待授权超时。请确认浏览器最终跳转到本地回调页（%1），而不是仅停留在 "
                               "DuDav 个人中心。")
                    .arg(redirect_uri));
        if (!server.auth_error().isEmpty())
            return failed(QStringLiteral("授权失败：") + server.auth_error());
        if (server.auth_code().isEmpty())
            return failed(QStringLiteral("未收到授权码"));

        call_quietly(options.on_status, QStringLiteral("已收到授权码，正在换取令牌…"));
        const Json tokens
            = exchange_code(server.auth_code(), verifier, redirect_uri, client_id, client_secret);
        ZIvorLoginResult r;
        r.api_token = text_of(tokens, "api_token");
        r.access_token = text_of(tokens, "access_token");
        // The API token is what the sign-in is for, so its absence is a failure. The access token
        // may be missing, which costs only the name and id.
        if (r.api_token.isEmpty())
            return failed(QStringLiteral("令牌响应中缺少 api_token，请检查应用权限或联系 DuDav"));

        const Json user = fetch_userinfo(r.access_token);
        r.username = first_text_of(user, { "preferred_username", "name", "username" });
        r.user_id = first_text_of(user, { "sub", "user_id" });
        // Set last, so an exception before this point cannot leave a result marked as successful.
        r.ok = true;
        r.message
            = r.username.isEmpty() ? QStringLiteral("登录成功") : QStringLiteral("登录成功：") + r.username;
        return r;
    } catch (const std::exception& e) {
        return failed(QStringLiteral("登录失败：") + QString::fromUtf8(e.what()));
    } catch (...) {
        return failed(QStringLiteral("登录失败：未知错误"));
    }
}

}
