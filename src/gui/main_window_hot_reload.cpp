// The window's side of an announced settings change: window look, logging,
// the bar (its settings and its kind) and the feed connections.

#include "gui/main_window.h"

#include "gui/bar/gl_renderer_probe.h"
#include "gui/ticker_adapters.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config.h"
#include "config/performance_presets.h"

#include <QCryptographicHash>
#include <QLayout>

#include <cmath>

namespace velmora {

namespace {

// The frame rate of the presets that choose the software bar.
int software_preset_fps()
{
    // The lambda fills the static on the first call only, so the preset is looked up once per
    // process. A preset without a "gui" section or without "target_fps" gives 30.
    static const int fps = [] {
        const Json gui = get_preset_payload(PERFORMANCE_MODE_MEDIUM).value("gui", Json::object());
        return gui.value("target_fps", 30);
    }();
    return fps;
}

// Any name but "opengl" builds the software bar, so it counts as "cpu": a
// later change to "cpu" then does not rebuild the same kind of bar.
bool asks_for_opengl(const GUIConfig& gui)
{
    // Spaces and case do not matter, so " OpenGL " still asks for OpenGL. Only a blank name falls
    // back to the use_gpu_rendering flag.
    const QString backend = gui.render_backend.trimmed().toLower();
    return backend.isEmpty() ? gui.use_gpu_rendering : backend == QLatin1String("opengl");
}

} // namespace

bool MainWindow::software_bar_stands_in_for_opengl(const GUIConfig& gui) const
{
    // An OpenGL bar on a renderer that draws on the processor burns a core
    // for what the software bar does at a few percent. A preset or the
    // defaults chose it, so it gives way; a choice made by hand stands.
    if (!asks_for_opengl(gui) || gui.performance_mode.trimmed().toLower() == QLatin1String("custom"))
        return false;
    // The renderer name is asked for only after the settings alone could not decide, so a "cpu" or
    // "custom" configuration never gets this far.
    return is_software_opengl_renderer(m_services.opengl_renderer());
}

// Only the returned copy gets the lower frame rate. The configuration keeps its own value, which
// counts again as soon as the OpenGL bar is no longer replaced.
BarSettings MainWindow::bar_settings() const
{
    const GUIConfig gui = m_config.gui_config();
    BarSettings s = bar_settings_from(gui, m_config.message_config());
    // The preset's frame rate went with its OpenGL bar; the software bar that
    // replaces it runs at the rate the software presets give it.
    if (software_bar_stands_in_for_opengl(gui))
        s.target_fps = software_preset_fps();
    return s;
}

// Returns exactly "cpu" or "opengl", whatever spelling the configuration uses, so
// hot_reload_render_backend() can compare the result with m_active_render_backend as plain text.
QString MainWindow::wanted_render_backend() const
{
    const GUIConfig gui = m_config.gui_config();
    if (!asks_for_opengl(gui))
        return QStringLiteral("cpu");
    if (software_bar_stands_in_for_opengl(gui)) {
        // This method runs on every settings change, so the flag keeps the notice from being
        // logged each time.
        if (!m_software_opengl_noted) {
            m_software_opengl_noted = true;
            log_info(QStringLiteral(
                "OpenGL 渲染器为软件实现（%1），改用 CPU 软件渲染以节省处理器，帧率按软件渲染预设: %2fps")
                         .arg(m_services.opengl_renderer())
                         .arg(software_preset_fps()));
        }
        return QStringLiteral("cpu");
    }
    return QStringLiteral("opengl");
}

// ---- configuration changes -------------------------------------------------------------------

QString MainWindow::hot_snapshot_text() const
{
    // Compared only; a digest so that the sign-in values are not kept around.
    const DataSourceSnapshot snap = data_source_snapshot(m_config);
    // The order of the parts is fixed and they are joined with the 0x1f separator, so text moving
    // from one field to its neighbour still changes the digest: "ab" and "c" differ from "a" and
    // "bc". A setting that should trigger a feed reload has to be added here.
    QStringList parts;
    parts << snap.ws_urls.join(QLatin1Char('\n'));
    for (const auto& [key, on] : snap.enabled_sources)
        parts << key + QLatin1Char('=') + py::str(QVariant(on));
    parts << snap.custom_data_source_url << snap.data_provider;
    QString flags;
    // One character per switch in order, so on, off, on becomes "101".
    for (bool b : snap.parse_switches)
        flags += b ? QLatin1Char('1') : QLatin1Char('0');
    parts << flags;
    // Trimming means that stray spaces around a value do not cause a reconnect, while a changed
    // token or expiry time does.
    const WebSocketConfig ws = m_config.ws_config();
    parts << ws.vedad_token.trimmed() << ws.vedad_host.trimmed() << ws.vedad_cea_app_id.trimmed()
          << ws.vedad_cea_app_secret.trimmed() << ws.nerith_login_token.trimmed()
          << ws.nerith_refresh_token.trimmed() << py::float_repr(ws.nerith_refresh_expire_at)
          << ws.nerith_endpoint_mode.trimmed().toLower();
    QStringList periods;
    const PollIntervals intervals = m_config.http_poll_intervals();
    for (const auto& entry : intervals.entries())
        periods << entry.first + QLatin1Char('=') + QString::number(entry.second);
    // Sorting makes the digest independent of the order in which the intervals are listed; only a
    // changed name or number counts.
    periods.sort();
    parts << periods.join(QLatin1Char(','));
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The steps run from the window's look through logging and the bar to the feeds. Logging, the
// bar's kind, the bar's settings and the feeds each catch their own standard exceptions, so a
// failure in one of them does not keep the later ones from running.
void MainWindow::on_config_changed()
{
    log_info(QStringLiteral("检测到配置变更，开始应用热修改..."));
    try {
        const GUIConfig gui = m_config.gui_config();
        if (width() != gui.window_width || height() != gui.window_height) {
            log_info(QStringLiteral("窗口大小已更新: %1x%2 -> %3x%4")
                         .arg(width())
                         .arg(height())
                         .arg(gui.window_width)
                         .arg(gui.window_height));
            resize(gui.window_width, gui.window_height);
        }
        // Qt keeps the opacity in steps of 1/255, so the value read back may differ slightly from
        // the one set: 0.90 comes back as about 0.898. The tolerance keeps that from looking like
        // a change.
        if (std::abs(windowOpacity() - gui.opacity) > 0.01) {
            log_info(
                QStringLiteral("窗口不透明度已更新: %1 -> %2")
                    .arg(QString::asprintf("%.2f", windowOpacity()), QString::asprintf("%.2f", gui.opacity)));
            setWindowOpacity(gui.opacity);
        }
        apply_window_chrome();
        setStyleSheet(QStringLiteral("QMainWindow { background-color: %1; }").arg(gui.bg_color));
        log_info(QStringLiteral("背景颜色已更新: %1").arg(gui.bg_color));
        try {
            get_logger().set_log_config(m_config.log_config());
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("热更新日志配置失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
        }
        // Must come before the bar's settings are applied, since it may put another bar in place
        // and the settings have to reach the one that stays.
        hot_reload_render_backend();
        if (m_bar) {
            try {
                // A bar that has no message type yet takes it from the message on display, before
                // the new settings are applied to it. A type already set is left alone.
                const MessageItemPtr on_bar = m_ticker->display().current_message();
                if (on_bar && !on_bar->message_type.isEmpty() && !m_bar->current_message_type())
                    m_bar->core()->set_current_message_type(on_bar->message_type);
                m_bar->apply_config_changes();
                log_info(QStringLiteral(
                    "滚动文本组件配置已更新（字体大小、VSync、目标帧率、滚动速度、消息颜色等）"));
            } catch (const std::exception& e) {
                log_error(QStringLiteral("更新滚动文本组件配置时出错: %1").arg(QString::fromUtf8(e.what())));
            }
        } else {
            log_warning(QStringLiteral("滚动文本组件不存在，跳过配置更新"));
        }
        m_ticker->reload_custom_text_mode();
        hot_reload_data_sources();
        log_info(QStringLiteral("配置热修改应用完成"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("应用配置热修改失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::hot_reload_render_backend()
{
    try {
        const QString wanted = wanted_render_backend();
        if (wanted == m_active_render_backend)
            return;
        // With no bar or no layout there is nothing to swap, so only the wanted kind is recorded.
        if (!m_bar || !centralWidget() || !centralWidget()->layout()) {
            m_active_render_backend = wanted;
            return;
        }
        // What is on display is read out first, because the old bar is given up below and the new
        // one starts without it.
        const QString text = m_bar->current_text();
        const QColor color = m_bar->current_color();
        const auto type = m_bar->current_message_type();
        const auto image = m_bar->current_image_path();
        // The old bar lives on until the event loop deletes it. Stopping its timer and cutting its
        // signal keeps it from reporting a finished scroll to the ticker meanwhile.
        if (m_bar->timer())
            m_bar->timer()->stop();
        QObject::disconnect(m_bar->core(), &ScrollingTextCore::scroll_completed, m_ticker.get(),
            &Ticker::on_scroll_completed);
        QWidget* old = m_bar->widget();
        ScrollingBar* fresh = create_scrolling_bar(wanted, centralWidget(), bar_environment());
        centralWidget()->layout()->replaceWidget(old, fresh->widget());
        // Replacing a widget in the layout leaves it a child of the central widget, so it has to
        // be hidden, detached and deleted separately. deleteLater() waits for the event loop,
        // which is needed if a call from the old bar is still on the stack.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        m_active_render_backend = wanted;
        adopt_bar(fresh);
        if (m_alert)
            m_alert->set_scrolling_bar(m_bar);
        // Puts the interrupted message on the new bar with its colour as upper-case hex, such as
        // "#FF8800". An empty bar stays empty.
        if (!text.isEmpty())
            m_bar->update_text(text, color.name(QColor::HexRgb).toUpper(), image, true, type);
        log_info(QStringLiteral("渲染后端已热切换为: %1").arg(wanted));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("热切换渲染后端失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::hot_reload_data_sources()
{
    try {
        const QString snap = hot_snapshot_text();
        // A change that touches only the look gives the same digest and leaves the connections up.
        // Without an earlier digest the feeds are reloaded.
        if (m_hot_snapshot && *m_hot_snapshot == snap)
            return;
        m_hot_snapshot = snap;
        if (m_http_poller)
            m_http_poller->reload();
        if (m_ws_manager && m_ws_manager->is_running()) {
            m_ws_manager->reload();
            log_info(QStringLiteral("数据源连接已按配置热重载"));
        } else {
            log_info(QStringLiteral("HTTP 数据源已按配置热重载"));
        }
        const QString provider = m_config.get_active_data_provider();
        // An empty previous provider means none was recorded yet, which does not count as a
        // switch. The comparison and the purge need the old name, so it is overwritten only
        // afterwards.
        const bool switched = !m_active_data_provider.isEmpty() && m_active_data_provider != provider;
        m_ticker->purge_inactive_buffer_messages(switched);
        m_active_data_provider = provider;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("热重载数据源失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

}
