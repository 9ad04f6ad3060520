#pragma once

// Turns one parsed record into the line of Chinese text the bar scrolls, and
// answers the colour and weather icon the display draws with it.

#include "config/config_sections.h"
#include "record/parsed_data.h"
#include "utils/text/translation_service.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class MessageProcessor
{
public:
    // Where settings are read from at every use.
    struct ConfigSource
    {
        std::function<MessageConfig()> message;
        std::function<TranslationConfig()> translation;
    };

    // The process-wide configuration and a translation service of its own.
    MessageProcessor();
    // Settings from `source`, read at every use (tests and tools). The
    // translation options' config defaults to `source.translation`.
    explicit MessageProcessor(
        ConfigSource source, TranslationService::Options translation = TranslationService::Options {});
    ~MessageProcessor();

    MessageProcessor(const MessageProcessor&) = delete;
    MessageProcessor& operator=(const MessageProcessor&) = delete;

    // The display text, or nothing when the record yields none (a cancelled
    // or expired warning, or a failure while building).
    std::optional<QString> format_message(
        const ParsedData& parsed_data, bool ignore_warning_expiry = false) const;

    bool warning_is_valid(const ParsedData& parsed_data) const;

    // "#RRGGBB" (or the configured colour text); the record is optional.
    QString get_message_color(const QString& message_type, const ParsedData* parsed_data = nullptr) const;

    // HTTPS URL of the warning icon of a weather record, or nothing.
    std::optional<QString> get_weather_image_path(const ParsedData& parsed_data) const;

    TranslationService* translator() const { return m_translator.get(); }

    // Hosts of the two weather icon services.
    static QString nmc_icon_host();
    static QString cma_icon_host();

private:
    MessageConfig message_config() const;
    TranslationConfig translation_config() const;

    // Shared steps.
    QString _localize_place_name(const QString& place_name, const QString& source_type,
        const QVariant& latitude, const QVariant& longitude) const;
    QString _fix_by_coordinates(const QString& place_name, const QString& source_type,
        const std::optional<double>& latitude, const std::optional<double>& longitude) const;
    QString _translate_text_if_needed(const QString& text) const;
    void _append_intensity_suffix(
        QStringList& parts, const ParsedData& data, const QString& source_type) const;
    void _append_jma_area_summary(
        QStringList& parts, const ParsedData& data, const QString& source_type) const;

    // Early warnings.
    QString _format_warning_message(const ParsedData& data) const;
    QString _warning_header(const ParsedData& data) const;

    // Reports.
    QString _format_report_message(const ParsedData& data) const;
    QString _format_tsunami_body(const ParsedData& data, const QString& place, double magnitude,
        const std::optional<double>& depth) const;
    QString _format_ptwc_body(const ParsedData& data, const QString& place, double magnitude,
        const std::optional<double>& depth) const;
    QString _tsunami_summary(const ParsedData& data) const;
    QString _format_cmt_message(const ParsedData& data) const;
    QString _format_cenc_ir_message(const ParsedData& data) const;
    QString _format_typhoon_message(const ParsedData& data) const;

    // Weather, volcano and other kinds.
    QString _format_weather_message(const ParsedData& data) const;
    QString _format_volcano_message(const ParsedData& data) const;
    QString _format_generic_message(const ParsedData& data) const;
    std::optional<QString> _tsunami_level_color(const ParsedData& data) const;
    QString _weather_level_color(const ParsedData& data) const;

    ConfigSource m_source;
    std::unique_ptr<TranslationService> m_translator;
};

// Default warning name of a source type ("地震预警" for unknown ones).
QString default_warning_name(const QString& source_type);

}
