/*
 * Signs a link in by sending its token as the first message and then acts on the control frames
 * that come back. vedad_control_outcome only translates a frame into a set of effects, touching
 * neither link nor service; VedadService::apply carries them out. An auth_ok frame stores an
 * access token and arms a timer, the timer sends a refresh frame, and another auth_ok is needed to
 * arm it again. The access token and timer belong to the service object, while the sign-in status
 * goes into a table shared under a mutex. Cleaning up a link stops the timer and forgets the
 * token.
 */
#include "data_sources/vedad_ws_signin.h"

#include "adapters/json_fields.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "data_sources/ws_link.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

namespace velmora {

namespace {

const QString kNoAppSignIn = QStringLiteral("无需 App 鉴权（已取消二次鉴权）");

// "code: message" when the frame names a code, else the message alone.
QString control_detail(const Json* code, const QString& message)
{
    // A falsy code counts as none: code 0 with the message "expired" gives just "expired", while
    // code 12 gives "12: expired".
    const QString code_text = code && py::truthy(*code) ? json_fields::trimmed_text(code) : QString();
    return code_text.isEmpty() ? message : code_text + QStringLiteral(": ") + message;
}

QString trimmed_or(const Json* value, const QString& fallback)
{
    // Text of nothing but spaces is truthy yet trims to nothing, so it takes the fallback as well.
    const QString text = value && py::truthy(*value) ? json_fields::trimmed_text(value) : QString();
    return text.isEmpty() ? fallback : text;
}

// The first of `payload` and `frame` that carries the member.
const Json* from_payload_or_frame(const Json& payload, const Json& frame, const char* key)
{
    const Json* v = json_fields::member(payload, key);
    // An empty or otherwise falsy member of the payload does not hide the one in the frame.
    if (v && py::truthy(*v))
        return v;
    // The result can be null when neither object has the member; control_detail and trimmed_or
    // both check for that.
    return json_fields::member(frame, key);
}

// Takes the table lock itself, so callers here call it without holding the lock.
void set_status(WsLink& link, const AuthStatus& status)
{
    QMutexLocker lock(&link.core().tables().mutex);
    link.core().tables().vedad_cea_status[link.url()] = status;
}

// One link's sign-in state. The link keeps its services across reconnects,
// so the CEA access token and its renewal live here, one set per URL.
class VedadService : public WsService
{
public:
    bool lacks_credentials(WsLink& link) const override
    {
        if (!link.core().access().vedad_token().isEmpty())
            return false;
        // "wat_" is the fixed prefix of the service's tokens; shown as a hint only.
        log_error(QStringLiteral("[%1] 未配置 DuDav 令牌，暂停连接（请统一登录或填写 %2 令牌）")
                      .arg(link.name(), QStringLiteral("wat_")));
        return true;
    }

    // Only close code 4401 ends the link for good, since reconnecting would present the same
    // refused token. For other codes the answer is false.
    bool ends_on_close(WsLink& link, int close_code) const override
    {
        if (close_code != 4401)
            return false;
        log_error(QStringLiteral("[%1] DuDav 鉴权失败(4401)，已停止重连，请检查令牌").arg(link.name()));
        return true;
    }

    void cleaned_up(WsLink& link) override
    {
        // Stops the timer along with the token, so a renewal planned for this connection does not
        // fire into the next one.
        drop_access();
        if (is_vedad_cea_endpoint(link.url()))
            set_status(link, AuthStatus { QStringLiteral("none"), QStringLiteral("连接已断开") });
    }

    // The token goes first of all, before any other service's step: the
    // service closes a link that sends anything else first.
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        // The queue moves on even if the token could not be sent, so the other open actions are
        // not held up by it.
        actions.prepend([&link] {
            send_token(link);
            link.next_open_action();
        });
    }

    // Frames without a control part are ignored. An exception while applying one is logged and
    // ends with that frame.
    void after_frame(WsLink& link, const FrameResult& result) override
    {
        if (!result.vedad_control)
            return;
        try {
            apply(link, vedad_control_outcome(result.control, is_vedad_cea_endpoint(link.url())));
        } catch (const std::exception& e) {
            log_exception(
                QStringLiteral("[%1] 处理消息时出错: %2").arg(link.name(), QString::fromUtf8(e.what())));
        }
    }

private:
    static void send_token(WsLink& link)
    {
        const QString token = link.core().access().vedad_token();
        // The token is read afresh from the settings, so it can be empty here even though
        // lacks_credentials found one before the dial.
        if (token.isEmpty()) {
            log_warning(QStringLiteral("[%1] DuDav 令牌为空，无法鉴权").arg(link.name()));
            return;
        }
        QString error;
        if (!link.send_text(token, &error)) {
            // The service answers a missing token with 4401 on its own.
            log_warning(QStringLiteral("[%1] 发送 DuDav 令牌失败: %2").arg(link.name(), error));
            return;
        }
        log_info(QStringLiteral("[%1] 已发送 DuDav 纯文本令牌鉴权").arg(link.name()));
        // The status turns to ok as soon as the text is sent, without waiting for a reply; a later
        // auth_fail or error frame overwrites it through apply.
        if (is_vedad_cea_endpoint(link.url()))
            set_status(link, AuthStatus { QStringLiteral("ok"), kNoAppSignIn });
    }

    // The order matters: drop_access clears the token and stops the timer, so it must come before
    // the steps that set them. An outcome without a token keeps the earlier one, and one without a
    // status leaves the table entry as it is.
    void apply(WsLink& link, const VedadControlOutcome& outcome)
    {
        if (outcome.drop_access)
            drop_access();
        if (!outcome.access_token.isEmpty())
            m_access_token = outcome.access_token;
        if (outcome.status)
            set_status(link, *outcome.status);
        if (!outcome.log_line.isEmpty()) {
            const QString line = QStringLiteral("[%1] ").arg(link.name()) + outcome.log_line;
            if (outcome.log_is_warning)
                log_warning(line);
            else
                log_info(line);
        }
        if (outcome.refresh_after_expiry)
            schedule_refresh(link, *outcome.refresh_after_expiry);
    }

    void schedule_refresh(WsLink& link, long long expiry)
    {
        // The timer is reused for each renewal. Without the disconnect, each auth_ok would add
        // another handler and one timeout would send several refresh frames.
        m_refresh.stop();
        m_refresh.disconnect();
        m_refresh.setSingleShot(true);
        const long long delay = vedad_cea_refresh_delay(expiry);
        log_debug(QStringLiteral("[%1] CEA AccessToken 将在 %2s 后续票").arg(link.name()).arg(delay));
        // With the link as context object the connection ends when the link is destroyed, and the
        // timer is a member of this service, so the handler does not run after either of them is
        // gone.
        QObject::connect(&m_refresh, &QTimer::timeout, &link, [this, &link] {
            try {
                // The lock covers just the lookup and is released before the send, so sending
                // never holds up other users of the tables.
                bool open;
                {
                    QMutexLocker lock(&link.core().tables().mutex);
                    open = link.core().tables().connections.contains(link.url());
                }
                if (open)
                    send_refresh(link);
            } catch (const std::exception& e) {
                log_warning(QStringLiteral("[%1] CEA 续票任务异常: %2")
                                .arg(link.name(), QString::fromUtf8(e.what())));
            }
        });
        m_refresh.start(link.core().timings().ms(double(delay)));
    }

    // Returns whether the frame went out. Sending arms no new timer, and a failed send is not
    // retried here; the next renewal is planned when an auth_ok arrives.
    bool send_refresh(WsLink& link)
    {
        if (m_access_token.isEmpty())
            return false;
        QString error;
        if (!link.send_text(vedad_cea_refresh_frame(m_access_token), &error)) {
            log_warning(QStringLiteral("[%1] CEA 续票发送失败: %2").arg(link.name(), error));
            return false;
        }
        log_info(QStringLiteral("[%1] 已发送 CEA AccessToken 续票").arg(link.name()));
        return true;
    }

    // With the token cleared, send_refresh returns early even if it is still called.
    void drop_access()
    {
        m_refresh.stop();
        m_access_token.clear();
    }

    QString m_access_token; // in memory only, never logged
    QTimer m_refresh;
};

}

// Falls back to 600 seconds when the member is missing or cannot be read as an integer. Zero and
// negative values are passed on unchanged; vedad_cea_refresh_delay deals with them.
long long vedad_cea_expiry(const Json& payload)
{
    const Json* v = json_fields::member(payload, "expiresIn");
    if (!v)
        return 600;
    return py::to_int(*v).value_or(600);
}

// Renews 60 seconds before the end, but never sooner than 5 seconds from now: 3600 gives 3540, 0
// is taken as 600 and gives 540, 30 gives 5. Raising negative values to 1 also keeps the
// subtraction from overflowing.
long long vedad_cea_refresh_delay(long long expiry)
{
    const long long lifetime = expiry == 0 ? 600 : std::max<long long>(1, expiry);
    return std::max<long long>(5, lifetime - 60);
}

QString vedad_cea_refresh_frame(const QString& access_token)
{
    // Dumping the token as a JSON string escapes it and adds its quotes, which is why the template
    // below has none around it: a"b becomes "a\"b".
    const std::string token = Json(access_token.toStdString()).dump(-1, ' ', false);
    return QStringLiteral("{\"type\": \"refresh\", \"data\": {\"accessToken\": ")
        + QString::fromStdString(token) + QStringLiteral("}}");
}

// An unrecognised type returns the default outcome with none of these effects set.
VedadControlOutcome vedad_control_outcome(const Json& frame, bool cea_endpoint)
{
    VedadControlOutcome out;
    const QString type = json_fields::trimmed_text(json_fields::member(frame, "type")).toLower();
    const Json* data = json_fields::member(frame, "data");
    // A missing or non-object data member becomes an empty object, so the branches below can look
    // up members without checking it again.
    const Json payload = data && data->is_object() ? *data : Json::object();

    if (type == QLatin1String("hello")) {
        // The service's second sign-in step is not used: nothing is sent back.
        out.status = AuthStatus { QStringLiteral("ok"), kNoAppSignIn };
    } else if (type == QLatin1String("auth_ok")) {
        out.access_token = json_fields::trimmed_text(json_fields::present(payload, "accessToken"));
        const long long expiry = vedad_cea_expiry(payload);
        out.status = AuthStatus { QStringLiteral("ok"),
            QStringLiteral("CEA App 鉴权成功（约 %1s 有效）").arg(expiry) };
        out.log_line = QStringLiteral("CEA App 鉴权成功, expiresIn=%1").arg(expiry);
        // The lifetime is handed on as received; schedule_refresh turns it into a delay, so 600
        // here means a refresh after 540 seconds.
        out.refresh_after_expiry = expiry;
    } else if (type == QLatin1String("auth_fail")) {
        const QString detail = control_detail(json_fields::member(payload, "code"),
            trimmed_or(json_fields::member(payload, "message"), QStringLiteral("鉴权失败")));
        // Drops the token and the pending renewal, so a refused sign-in is not followed by a
        // refresh frame.
        out.drop_access = true;
        out.status = AuthStatus { QStringLiteral("failed"), detail };
        out.log_line = QStringLiteral("CEA App 鉴权失败: ") + detail;
        out.log_is_warning = true;
    } else if (type == QLatin1String("error")) {
        // Error frames may carry code and message inside data or beside it, and data wins.
        // auth_fail above looks in data only.
        const QString detail = control_detail(from_payload_or_frame(payload, frame, "code"),
            trimmed_or(from_payload_or_frame(payload, frame, "message"), QStringLiteral("服务端错误")));
        out.log_is_warning = true;
        // On a CEA endpoint an error counts as a lost sign-in and costs the access token.
        // Elsewhere it is only logged, and the status stays as it was.
        if (cea_endpoint) {
            out.drop_access = true;
            out.status = AuthStatus { QStringLiteral("failed"), detail };
            out.log_line = QStringLiteral("CEA 控制错误: ") + detail;
        } else {
            out.log_line = QStringLiteral("DuDav 错误: ") + detail;
        }
    }
    return out;
}

std::shared_ptr<WsService> make_vedad_ws_service()
{
    return std::make_shared<VedadService>();
}

}
