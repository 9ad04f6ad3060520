/*
 * Forwards the ticker's calls to the window's side. The bar port passes them to the bar it
 * currently points to, and without one it does nothing or returns an idle answer. The feedback
 * port calls the matching function in its own WindowServices copy, adding the configuration where
 * the service takes one. Those functions must all be filled beforehand, as
 * complete_with_null_services does, because calling an empty std::function throws.
 */
#include "gui/ticker_adapters.h"

#include "gui/bar/scrolling_text.h"

namespace velmora {

bool ScrollingBarPort::update_text(const QString& text, const QString& color,
    const std::optional<QString>& image_path, bool force, const std::optional<QString>& message_type,
    const std::optional<QVariantMap>& parsed_data, const std::optional<QString>& fallback_image_path,
    bool image_after_text, const TextColorSegments& segments)
{
    // Without a bar the text is dropped, not kept for a later set_bar, so it has to be sent again.
    if (!m_bar)
        return false;
    return m_bar->update_text(text, color, image_path, force, message_type, parsed_data, fallback_image_path,
        image_after_text, segments);
}

void ScrollingBarPort::show_loading_message()
{
    if (m_bar)
        m_bar->show_loading_message();
}

bool ScrollingBarPort::is_scrolling() const
{
    return m_bar && m_bar->is_scrolling();
}

QString ScrollingBarPort::current_text() const
{
    return m_bar ? m_bar->current_text() : QString();
}

void ScrollingBarPort::set_lead_earthquake_badge_flashing(bool enabled)
{
    if (m_bar)
        m_bar->set_lead_earthquake_badge_flashing(enabled);
}

void ScrollingBarPort::preload_image_url(const QString& url)
{
    if (m_bar)
        m_bar->preload_image_url(url);
}

void ScrollingBarPort::update_current_image(const QString& path)
{
    if (m_bar)
        m_bar->update_current_image(path);
}

// `config` is held by reference and must outlive the calls that use it. The services are copied,
// so later changes to the caller's struct do not reach this object.
ServiceFeedback::ServiceFeedback(Config& config, const WindowServices& services)
    : m_config(config)
    , m_services(services)
{
}

void ServiceFeedback::alert_feedback(
    const QString& message_type, const ParsedData& parsed, const QString& text)
{
    m_services.trigger_alert_feedback(m_config, message_type, parsed, text);
}

void ServiceFeedback::jma_eew_alert_sound(const ParsedData& parsed)
{
    m_services.play_jma_eew_alert_sound(m_config, parsed);
}

void ServiceFeedback::news_bell(const ParsedData& parsed)
{
    m_services.play_nhk_news_bell(m_config, parsed);
}

void ServiceFeedback::event_notification(const QString& title, const QString& text)
{
    m_services.show_event_notification(m_config, title, text);
}

std::optional<QString> ServiceFeedback::render_beachball(
    const QString& nodal_plane, const QVariantMap& parsed, const std::optional<QString>& event_id)
{
    // No configuration is passed, so this call does not touch the m_config reference.
    return m_services.render_beachball_to_file(nodal_plane, parsed, event_id);
}

std::optional<QString> ServiceFeedback::render_cenc_station_map(const QVariantMap& parsed)
{
    return m_services.render_cenc_station_map_to_file(parsed);
}

TextColorSegments ServiceFeedback::warning_hint_segments(const QVariantMap& parsed, const QString& text)
{
    return m_services.build_warning_hint_segments(m_config, parsed, text);
}

}
