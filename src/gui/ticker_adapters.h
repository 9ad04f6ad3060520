#pragma once

// The window's side of the ticker's ports: the bar port on a ScrollingBar and
// the feedback port on the window's services.

#include "gui/window_services.h"
#include "ticker/ticker_ports.h"

namespace velmora {

class Config;
class ScrollingBar;

// Follows the window's bar across render back-end switches.
class ScrollingBarPort : public TickerBar
{
public:
    explicit ScrollingBarPort(ScrollingBar* bar = nullptr)
        : m_bar(bar)
    {
    }
    void set_bar(ScrollingBar* bar) { m_bar = bar; }

    bool update_text(const QString& text, const QString& color, const std::optional<QString>& image_path,
        bool force, const std::optional<QString>& message_type, const std::optional<QVariantMap>& parsed_data,
        const std::optional<QString>& fallback_image_path, bool image_after_text,
        const TextColorSegments& segments) override;
    void show_loading_message() override;
    bool is_scrolling() const override;
    QString current_text() const override;
    void set_lead_earthquake_badge_flashing(bool enabled) override;
    void preload_image_url(const QString& url) override;
    void update_current_image(const QString& path) override;

private:
    ScrollingBar* m_bar;
};

// Speech, sounds, notifications, report images and the warning hint, each
// from the window's services with the window's settings.
class ServiceFeedback : public TickerFeedback
{
public:
    ServiceFeedback(Config& config, const WindowServices& services);

    void alert_feedback(const QString& message_type, const ParsedData& parsed, const QString& text) override;
    void jma_eew_alert_sound(const ParsedData& parsed) override;
    void news_bell(const ParsedData& parsed) override;
    void event_notification(const QString& title, const QString& text) override;
    std::optional<QString> render_beachball(const QString& nodal_plane, const QVariantMap& parsed,
        const std::optional<QString>& event_id) override;
    std::optional<QString> render_cenc_station_map(const QVariantMap& parsed) override;
    TextColorSegments warning_hint_segments(const QVariantMap& parsed, const QString& text) override;

private:
    Config& m_config;
    // A copy: the image workers may call it after the window has gone.
    WindowServices m_services;
};

}
