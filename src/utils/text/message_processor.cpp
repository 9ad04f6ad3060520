/*
 * Picks a formatter for a parsed record from its type, source type and layout, then builds the
 * warning line here; the other kinds go to their own member functions. A warning must first pass
 * the cancel and validity checks. The text grows as a list of pieces that carry their own
 * punctuation and are joined without a separator. Settings are read again through m_source at
 * every use, while the translator is created once in the constructor and may be null. A
 * std::exception ends in a logged message plus either no text or a short substitute line, so one
 * bad record does not stop the caller.
 */
#include "utils/text/message_processor.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/rule_values.h"
#include "config/config.h"
#include "config/source_types.h"
#include "record/record_keys.h"
#include "utils/text/message_rules_bridge.h"
#include "utils/text/message_text_util.h"

#include <exception>

namespace velmora {

using namespace msgtext;

namespace {

QString exception_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString record_text(const ParsedData& data)
{
    return py::str(QVariant(data));
}

// The order is the priority: first_intensity takes the first key with a usable value, so moving an
// entry changes which value is shown when a record carries several.
const QStringList& intensity_keys()
{
    static const QStringList keys = { keys::intensity, keys::max_intensity, keys::epi_intensity,
        keys::epiIntensity, QStringLiteral("MaxIntensity"), keys::maxIntensity };
    return keys;
}

// The first intensity key whose value is present and not blank as text.
QVariant first_intensity(const QVariantMap& map)
{
    for (const QString& key : intensity_keys()) {
        // Only null and blank values are passed over. A "0" counts as found here, which is why the
        // caller tests the value from the raw copy for placeholders separately.
        QVariant v = get(map, key);
        if (!v.isNull() && !py::str(v).trimmed().isEmpty())
            return v;
    }
    return QVariant();
}

bool is_intensity_placeholder(const QVariant& value)
{
    // Null is "absent", not a placeholder; _append_intensity_suffix has its own null check after
    // this one.
    if (value.isNull())
        return false;
    const QString t = py::str(value).trimmed();
    if (t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("-") || t == QLatin1String("/"))
        return true;
    // A numeric zero as well, whatever its written form.
    return rule_values::is_number(value) && number_or(value, 1.0) == 0.0;
}

// Keeps "absent" apart from a number: null gives nullopt, while a value that cannot be read as a
// number falls back to 0.0. _localize_place_name then discards the pair when both are 0.
std::optional<double> coordinate(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return number_or(value, 0.0);
}

}

QString default_warning_name(const QString& source_type)
{
    const QString name = source_types::warning_name(source_type);
    return name.isEmpty() ? QStringLiteral("地震预警") : name;
}

// The lambdas ask Config::instance() on each call instead of capturing a snapshot, so a changed
// setting takes effect with the next message.
MessageProcessor::MessageProcessor()
    : MessageProcessor(ConfigSource { []() { return Config::instance().message_config(); },
        []() { return Config::instance().translation_config(); } })
{
}

MessageProcessor::MessageProcessor(ConfigSource source, TranslationService::Options translation)
    : m_source(std::move(source))
{
    // The parameter `source` has been moved from by now, so the default must come from m_source.
    if (!translation.config)
        translation.config = m_source.translation;
    // A failure to build the service is logged and leaves m_translator null. The processor still
    // works without translation, so code that uses m_translator or translator() has to test for
    // null.
    try {
        m_translator = std::make_unique<TranslationService>(std::move(translation));
        log_info(QStringLiteral("翻译服务已初始化"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("初始化翻译服务失败: %1").arg(exception_text(e)));
    }
}

MessageProcessor::~MessageProcessor() = default;

// Calling an empty std::function throws, so a ConfigSource with no message reader yields default
// settings instead. translation_config does the same.
MessageConfig MessageProcessor::message_config() const
{
    return m_source.message ? m_source.message() : MessageConfig {};
}

TranslationConfig MessageProcessor::translation_config() const
{
    return m_source.translation ? m_source.translation() : TranslationConfig {};
}

bool MessageProcessor::warning_is_valid(const ParsedData& parsed_data) const
{
    return rules_bridge::is_warning_valid(parsed_data, message_config());
}

// Chooses the formatter. Warnings are handled first and leave the function in their own branch;
// the remaining types share the second try block, where a failure is logged and gives nullopt.
std::optional<QString> MessageProcessor::format_message(
    const ParsedData& data, bool ignore_warning_expiry) const
{
    const QVariant type_value = get(data, keys::type);
    // Only an absent type key means "report". A key that is present is taken as its text, and a
    // text that matches none of the branches ends in the generic formatter.
    const QString message_type = data.contains(keys::type) ? py::str(type_value) : QStringLiteral("report");
    const QString source_type = text(data, keys::source_type);

    if (message_type == QStringLiteral("warning")) {
        // Tested ahead of the expiry check, so ignore_warning_expiry cannot bring back a cancelled
        // warning.
        if (flag(data, keys::cancel)) {
            log_info(QStringLiteral("预警取消报（cancel=true），跳过格式化: source_type=%1, event_id=%2")
                         .arg(py::str(get(data, keys::source_type)), py::str(get(data, keys::event_id))));
            return std::nullopt;
        }
        if (!warning_is_valid(data)) {
            if (!ignore_warning_expiry) {
                log_debug(QStringLiteral(
                    "预警消息已过期（format_message 阶段），忽略: event_id=%1, shock_time=%2, source_type=%3")
                              .arg(py::str(get(data, keys::event_id)), py::str(get(data, keys::shock_time)),
                                  py::str(get(data, keys::source_type))));
                return std::nullopt;
            }
            log_debug(QStringLiteral("预警已过期，但 ignore_warning_expiry=True，仍格式化供历史/TTS 测试: "
                                     "event_id=%1, source_type=%2")
                          .arg(py::str(get(data, keys::event_id)), py::str(get(data, keys::source_type))));
        }
        // _format_warning_message catches std::exception itself and returns a substitute line.
        // This handler covers what lies outside that inner try, such as the log arguments here and
        // the fields it reads before entering it.
        try {
            log_debug(QStringLiteral(
                "开始格式化预警消息，数据: organization=%1, place_name=%2, magnitude=%3, source_type=%4")
                          .arg(py::str(get(data, keys::organization)), py::str(get(data, keys::place_name)),
                              py::str(get(data, keys::magnitude)), py::str(get(data, keys::source_type))));
            QString line = _format_warning_message(data);
            if (line.trimmed().isEmpty()) {
                log_warning(QStringLiteral("预警消息格式化结果为空，数据: %1").arg(record_text(data)));
                return std::nullopt;
            }
            log_debug(QStringLiteral("预警消息格式化成功: %1").arg(line));
            return line;
        } catch (const std::exception& e) {
            log_exception(QStringLiteral("格式化预警消息时发生异常: %1, 数据: %2")
                              .arg(exception_text(e), record_text(data)));
            return std::nullopt;
        }
    }

    try {
        if (message_type == QStringLiteral("report")) {
            // The order of the tests below matters. The typhoon layout wins over any source type,
            // and the moment tensor test comes before the intensity report one, so a record
            // flagged is_cmt gets the CMT text even when its source has the intensity report
            // layout.
            const source_types::Layout layout = source_types::layout_of(source_type);
            if (layout == source_types::Layout::Typhoon)
                return _format_typhoon_message(data);
            // For the two EQSC bulletin sources place_name is shown whole behind the header, with
            // no time, magnitude or localization; an empty one is replaced by a general phrase.
            if (source_type == QStringLiteral("eqsc_typhoon")) {
                QString place = text(data, keys::place_name);
                return QStringLiteral("【EQSC 台风】")
                    + (place.isEmpty() ? QStringLiteral("台风情报") : place);
            }
            if (source_type == QStringLiteral("eqsc_volcano")) {
                QString place = text(data, keys::place_name);
                return QStringLiteral("【EQSC JMA 火山】")
                    + (place.isEmpty() ? QStringLiteral("火山情报") : place);
            }
            if (layout == source_types::Layout::Cmt || source_type.startsWith(QStringLiteral("cmt_"))
                || flag(data, keys::is_cmt))
                return _format_cmt_message(data);
            if (layout == source_types::Layout::IntensityReport)
                return _format_cenc_ir_message(data);
            return _format_report_message(data);
        }
        if (message_type == QStringLiteral("weather")) {
            // The same source can also arrive typed "weather". This branch builds the same line as
            // the report branch above, so the two must be changed together.
            if (source_type == QStringLiteral("eqsc_typhoon")) {
                QString place = text(data, keys::place_name);
                return QStringLiteral("【EQSC 台风】")
                    + (place.isEmpty() ? QStringLiteral("台风情报") : place);
            }
            return _format_weather_message(data);
        }
        if (message_type == QStringLiteral("volcano"))
            return _format_volcano_message(data);
        return _format_generic_message(data);
    } catch (const std::exception& e) {
        log_exception(QStringLiteral("【消息处理器】 格式化消息时出错: %1, 数据: %2")
                          .arg(exception_text(e), record_text(data)));
        return std::nullopt;
    }
}

// Asks the rules for a better name at these coordinates. The original name comes back when a
// coordinate is absent, when the answer is empty or unchanged, and when the lookup throws, so
// callers can use the result without checking.
QString MessageProcessor::_fix_by_coordinates(const QString& place_name, const QString& source_type,
    const std::optional<double>& latitude, const std::optional<double>& longitude) const
{
    if (!latitude || !longitude)
        return place_name;
    try {
        std::optional<QString> fixed
            = rules_bridge::fix_place_name(place_name, *latitude, *longitude, source_type);
        if (fixed && !fixed->isEmpty() && *fixed != place_name) {
            log_debug(QStringLiteral("地名修正: %1 -> %2 (%3)").arg(place_name, *fixed, source_type));
            return *fixed;
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("地名修正失败: %1").arg(exception_text(e)));
    }
    return place_name;
}

// Runs through gates in a fixed order: sources that keep their original name, then the fix mode,
// which uses coordinates only and does not depend on the translation switch, then translation.
// With fix mode and translation both off the name stays as it is. A successful translation is
// final; the coordinate fix is only the fallback behind it.
QString MessageProcessor::_localize_place_name(const QString& place_name, const QString& source_type,
    const QVariant& latitude, const QVariant& longitude) const
{
    if (place_name.isEmpty())
        return place_name;
    if (rules_bridge::keep_original_place_name(source_type))
        return place_name;
    std::optional<double> lat = coordinate(latitude);
    std::optional<double> lon = coordinate(longitude);
    // 0/0 stands for "position unknown", and looking it up would name a place in the ocean. Both
    // must be zero: a point at latitude 0, longitude 120 keeps its coordinates.
    if (lat && lon && *lat == 0.0 && *lon == 0.0) {
        lat.reset();
        lon.reset();
    }
    // Read once, so the mode test and the enabled test below judge the same settings even if the
    // configuration changes in between.
    TranslationConfig translation = translation_config();
    if (rules_bridge::place_name_fix_mode(translation))
        return _fix_by_coordinates(place_name, source_type, lat, lon);
    if (!translation.enabled)
        return place_name;
    if (!rules_bridge::should_translate_place_name(source_type, place_name))
        return place_name;
    if (!m_translator)
        return place_name;
    try {
        QString translated = m_translator->translate(place_name);
        if (!translated.isEmpty() && translated != place_name) {
            log_info(QStringLiteral("地名翻译: %1 -> %2 (%3)").arg(place_name, translated, source_type));
            return translated;
        }
    } catch (const std::exception& e) {
        log_warning(
            QStringLiteral("翻译地名失败，保持原文: %1, 错误: %2").arg(place_name, exception_text(e)));
    }
    // Reached when the translation was empty, equal to the input, or threw.
    return _fix_by_coordinates(place_name, source_type, lat, lon);
}

// Translates free text only when it holds something other than Chinese characters and blanks. The
// original text is returned when translation is off, unavailable, blank or failing.
QString MessageProcessor::_translate_text_if_needed(const QString& text) const
{
    if (text.isEmpty() || !m_translator || !translation_config().enabled)
        return text;
    bool foreign = false;
    // UCS-4 gives whole code points, so a character outside the basic plane is not judged by its
    // surrogate halves. The test is strict: digits and punctuation count as foreign too, so "震级5"
    // goes to the translator because "5" is 0x35, outside 0x4E00 to 0x9FFF.
    for (uint cp : text.toUcs4()) {
        if (!(cp >= 0x4E00 && cp <= 0x9FFF) && !QChar::isSpace(cp)) {
            foreign = true;
            break;
        }
    }
    if (!foreign)
        return text;
    try {
        QString translated = m_translator->translate(text);
        if (!translated.trimmed().isEmpty())
            return translated.trimmed();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("文本翻译失败，保持原文: %1").arg(exception_text(e)));
    }
    return text;
}

// Adds the intensity, taking the record's own value first and the raw copy's second. The source
// decides the wording: observed maximum shindo, estimated shindo, or intensity on the Chinese
// scale.
void MessageProcessor::_append_intensity_suffix(
    QStringList& parts, const ParsedData& data, const QString& source_type) const
{
    QVariant value = first_intensity(data);
    if (value.isNull()) {
        value = first_intensity(raw_map(data));
        // The adapters withhold these service placeholders; the raw copy
        // still holds them, and they are no intensity.
        if (is_intensity_placeholder(value))
            return;
    }
    if (value.isNull())
        return;
    const QString st = source_type.trimmed().toLower();
    const QString value_text = py::str(value).trimmed();
    if (rules_bridge::reports_max_shindo(st)) {
        parts.append(QStringLiteral("，最大震度") + value_text);
    } else if (rules_bridge::no_china_epi_estimate(st)) {
        parts.append(QStringLiteral("，预估最大震度") + value_text);
    } else {
        // A value that is not a number, such as "VII", gives n = 0 and is shown as written:
        // "，最大烈度VII".
        double n = number_or(value, 0.0);
        parts.append(QStringLiteral("，最大烈度") + (n > 0 ? mag_text(n) : value_text));
    }
}

// Adds the list of areas by intensity for the sources that have one. The piece opens with "。"
// because it is a sentence of its own, so it belongs after the comma-joined pieces.
void MessageProcessor::_append_jma_area_summary(
    QStringList& parts, const ParsedData& data, const QString& source_type) const
{
    if (!source_types::has_jma_area_summary(source_type.trimmed().toLower()))
        return;
    QVariant areas = get(data, keys::intensity_areas);
    // A missing, mistyped or empty list on the record is replaced by the raw copy's; if that is no
    // list either, nothing is added.
    if (!is_list(areas) || areas.toList().isEmpty())
        areas = get(raw_map(data), QStringLiteral("intensityAreas"));
    if (!is_list(areas))
        return;
    QString summary = rules_bridge::jma_intensity_areas_detail(areas.toList());
    if (!summary.isEmpty())
        parts.append(QStringLiteral("。") + summary);
}

// Goes from the most specific rule to the most general and returns at the first that applies. A
// fixed header from source_types wins over the record's organization, so the organization matters
// only for sources without one.
QString MessageProcessor::_warning_header(const ParsedData& data) const
{
    const QString source_type = text(data, keys::source_type);
    const QString organization = text(data, keys::organization);
    const QString province = text(data, keys::province);

    if (source_type == QStringLiteral("wolfx_jma_eew") || source_type == QStringLiteral("eqsc_jma_eew")) {
        const QString brand = source_type == QStringLiteral("wolfx_jma_eew") ? QStringLiteral("Wolfx")
                                                                             : QStringLiteral("EQSC");
        QString kind = ttext(data, keys::warn_area_type);
        return kind.isEmpty() ? QStringLiteral("【%1 緊急地震速報】").arg(brand)
                              : QStringLiteral("【%1 緊急地震速報 %2】").arg(brand, kind);
    }
    const QString fixed = source_types::warning_header(source_type);
    if (!fixed.isEmpty())
        return fixed;
    if (source_type == QStringLiteral("jma")) {
        QString kind = text(first_truthy(data, { keys::warn_area_type, keys::info_type })).trimmed();
        return kind.isEmpty() ? QStringLiteral("【日本气象厅 紧急地震速报】")
                              : QStringLiteral("【日本气象厅 紧急地震速报 %1】").arg(kind);
    }
    if (source_type == QStringLiteral("cea-pr") && !province.isEmpty())
        return QStringLiteral("【%1地震局地震预警】").arg(province);
    if (!organization.isEmpty()) {
        // A name that already says it is a warning must not get the suffix again: "X地震预警" becomes
        // "【X地震预警】", while plain "X" becomes "【X预警】".
        if (organization.contains(QStringLiteral("地震预警"))
            || organization.contains(QStringLiteral("地震情报"))
            || organization.endsWith(QStringLiteral("预警")))
            return QStringLiteral("【%1】").arg(organization);
        return QStringLiteral("【%1预警】").arg(organization);
    }
    return QStringLiteral("【%1预警】").arg(default_warning_name(source_type));
}

// Builds header, report number, time, place with magnitude, depth, intensity and source-specific
// extras, in display order. It does not return blank text: an incomplete line or an exception
// gives a "数据更新" line instead.
QString MessageProcessor::_format_warning_message(const ParsedData& data) const
{
    // These two are read outside the try so that the handler at the end can still name the
    // organization.
    const QString organization = text(data, keys::organization);
    const QString source_type = text(data, keys::source_type);
    try {
        const double magnitude = number_or(get(data, keys::magnitude), 0.0);
        QString place = ttext(data, keys::placename_zh);
        if (place.isEmpty())
            place = text(data, keys::place_name);
        place
            = _localize_place_name(place, source_type, get(data, keys::latitude), get(data, keys::longitude));

        // 0 stands for "no report number".
        long long updates = py::to_int(get(data, keys::updates)).value_or(0);
        // A "sa" warning without a report number is shown as the first report; for other sources 0
        // leaves the number out below.
        if (updates <= 0)
            updates = source_type == QStringLiteral("sa") ? 1 : 0;

        // Stays empty when the source asks to omit the depth, when it is absent, and when it is
        // unreadable: the fallback of -1 fails the test, so bad text is not shown as 0 km. A real
        // depth of 0 is kept.
        std::optional<double> depth;
        if (!flag(data, keys::jma_omit_depth) && has(data, keys::depth)) {
            double d = number_or(get(data, keys::depth), -1.0);
            if (d >= 0)
                depth = d;
        }

        QStringList parts;
        parts.append(_warning_header(data));

        if (updates > 0) {
            // The final mark replaces the number only for sources that state it. With updates = 5
            // and the flag set, others still show "第5报".
            if (flag(data, keys::final) && source_types::states_final_report(source_type))
                parts.append(QStringLiteral("最终报"));
            else
                parts.append(QStringLiteral("第%1报").arg(updates));
        }

        // The time brings the commas on both of its sides, so without it the event text follows
        // the header or report number directly.
        const QString shock_time = text(data, keys::shock_time);
        if (!shock_time.isEmpty())
            parts.append(QStringLiteral("，%1，").arg(shock_time));

        // An absent magnitude reads as 0, so a record with neither place nor magnitude still says
        // "发生地震". A negative magnitude without a place adds nothing.
        if (!place.isEmpty() && magnitude > 0)
            parts.append(QStringLiteral("%1发生%2级地震").arg(place, mag_text(magnitude)));
        else if (!place.isEmpty())
            parts.append(QStringLiteral("%1发生地震").arg(place));
        else if (magnitude > 0)
            parts.append(QStringLiteral("发生%1级地震").arg(mag_text(magnitude)));
        else if (magnitude == 0)
            parts.append(QStringLiteral("发生地震"));

        if (depth)
            parts.append(QStringLiteral("，震源深度%1公里").arg(km_text(*depth)));

        _append_intensity_suffix(parts, data, source_type);

        QString lg = ttext(data, keys::lg_intensity);
        if (lg.isEmpty())
            lg = ttext(raw_map(data), QStringLiteral("lgIntensity"));
        // "0" and "不明" (unknown) carry no class worth showing.
        if (!lg.isEmpty() && lg != QStringLiteral("0") && lg != QStringLiteral("不明"))
            parts.append(QStringLiteral("，长周期地震动阶级") + lg);

        const QString areas = text(data, keys::warning_areas);
        if (!areas.isEmpty())
            parts.append(QStringLiteral("，警报区域：") + areas);

        if (source_type.trimmed().toLower() == QStringLiteral("wolfx_jma_eew")) {
            QStringList chunks;
            // The array order is the display order. Only accuracy values that are present are
            // listed, and the sentence is dropped when there are none.
            const std::pair<const char*, QString> accuracy[] = {
                { "wolfx_jma_accuracy_epicenter", QStringLiteral("震中精度：") },
                { "wolfx_jma_accuracy_depth", QStringLiteral("深度精度：") },
                { "wolfx_jma_accuracy_magnitude", QStringLiteral("震级精度：") },
            };
            for (const auto& [key, label] : accuracy) {
                QString value = ttext(data, QString::fromLatin1(key));
                if (!value.isEmpty())
                    chunks.append(label + value);
            }
            if (!chunks.isEmpty())
                parts.append(QStringLiteral("。") + chunks.join(QStringLiteral("，")) + QStringLiteral("，"));
        }

        QString line = parts.join(QString());
        // A bracketed header with at most one further piece counts as incomplete. Header plus
        // "发生地震", for example, is two parts and is replaced by an update notice, named after the
        // organization if there is one.
        if (line.trimmed().isEmpty()
            || (parts.size() <= 2 && line.contains(QStringLiteral("【"))
                && line.contains(QStringLiteral("】")))) {
            log_warning(QStringLiteral("预警消息格式化结果为空或不完整，数据: %1").arg(record_text(data)));
            if (!organization.isEmpty())
                return QStringLiteral("【%1预警】数据更新").arg(organization);
            if (!source_type.isEmpty())
                return QStringLiteral("【%1预警】数据更新").arg(default_warning_name(source_type));
            return QStringLiteral("【地震预警】数据更新");
        }
        return line;
    } catch (const std::exception& e) {
        log_exception(
            QStringLiteral("格式化预警消息时出错: %1, 数据: %2").arg(exception_text(e), record_text(data)));
        if (!organization.isEmpty())
            return QStringLiteral("【%1预警】数据更新").arg(organization);
        return QStringLiteral("【地震预警】数据更新");
    }
}

}
