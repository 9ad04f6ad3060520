// Weather, volcano and generic texts, message colours and weather icons.

#include "utils/text/message_processor.h"

#include "config/source_types.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "config/endpoints.h"
#include "record/record_keys.h"
#include "utils/text/message_rules_bridge.h"
#include "utils/text/message_text_util.h"

namespace velmora {

using namespace msgtext;

namespace {

// Each newline becomes exactly one space, so the length stays the same and a blank line leaves two
// spaces. Without force the text passes through untouched.
QString single_line(QString s, bool force)
{
    if (force)
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

}

// Builds header and title, then "。" with the time and "，" with the description. Each separator is
// added together with its part, so an empty time or description leaves no stray punctuation.
QString MessageProcessor::_format_weather_message(const ParsedData& data) const
{
    const MessageConfig config = message_config();
    QString title = ttext(data, keys::title);
    const QString effective = ttext(data, keys::shock_time);
    QString description = ttext(data, keys::description);
    title = single_line(title, config.force_single_line);
    description = single_line(description, config.force_single_line);
    // The three dots count towards the limit: 120 code points stay whole, while 121 are cut to 117
    // plus "...", again at most 120. Raising one number means raising the other.
    if (py::cp_len(description) > 120)
        description = cut_with_ellipsis(description, 117);

    const QString st = norm_source_type(get(data, keys::source_type));
    QString header = source_types::weather_header(st);
    // Either flag overrides the header found for the source type. The plain weather header is used
    // only when neither flag is set and the source type has none.
    if (flag(data, keys::vedad) || flag(data, keys::nerith))
        header = QStringLiteral("【中国气象局气象预警】");
    else if (header.isEmpty())
        header = QStringLiteral("【气象预警】");

    QString result = header + title;
    if (!effective.isEmpty())
        result += QStringLiteral("。") + effective;
    if (!description.isEmpty())
        result += QStringLiteral("，") + description;
    return result;
}

// Joins the bracketed title, the volcano name with a colon, the description and a closing "发布"
// clause. The closing word is written even when both issuer and time are missing, so the text
// always ends the same way.
QString MessageProcessor::_format_volcano_message(const ParsedData& data) const
{
    const MessageConfig config = message_config();
    QString title = ttext(data, keys::title);
    QString volcano = ttext(data, keys::volcano);
    QString description = ttext(data, keys::description);
    QString issuer = ttext(data, keys::name);
    const QString time = ttext(data, keys::shock_time);

    // Translation comes first and flattening second, so a newline that arrives with the translated
    // text is replaced too.
    title = single_line(_translate_text_if_needed(title), config.force_single_line);
    volcano = single_line(_translate_text_if_needed(volcano), config.force_single_line);
    description = single_line(_translate_text_if_needed(description), config.force_single_line);
    issuer = single_line(_translate_text_if_needed(issuer), config.force_single_line);

    QString result = title.isEmpty() ? QStringLiteral("【日本气象厅火山情报】")
                                     : QStringLiteral("【日本气象厅火山情报  %1】").arg(title);
    if (!volcano.isEmpty())
        result += volcano + QStringLiteral("：");
    result += description;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the issuer text is
    // not mistaken for the slot of the time.
    if (!issuer.isEmpty() || !time.isEmpty())
        result += QStringLiteral("，%1 %2发布").arg(issuer, time);
    else
        result += QStringLiteral("发布");
    return result;
}

QString MessageProcessor::_format_generic_message(const ParsedData& data) const
{
    const QString source_type = text(data, keys::source_type);
    // The emptiness tests below look at the localized name, not at the raw one from the record.
    const QString place = _localize_place_name(
        text(data, keys::place_name), source_type, get(data, keys::latitude), get(data, keys::longitude));
    const QString time = text(data, keys::shock_time);
    const QString head = QStringLiteral("【%1】").arg(text(data, keys::organization));
    if (place.isEmpty() && time.isEmpty())
        return head + QStringLiteral(" 数据更新");
    QStringList parts { head };
    if (!place.isEmpty())
        parts.append(place);
    if (!time.isEmpty())
        parts.append(time);
    return parts.join(QLatin1Char(' '));
}

// Decides in two stages: first by the raw level as a whole English word, then by fragments of the
// Chinese or Japanese level text. The result is nullopt when there is no level, when the level
// calls for no colour, or when nothing matches; get_message_color then uses the report colour.
std::optional<QString> MessageProcessor::_tsunami_level_color(const ParsedData& data) const
{
    const QString english = ttext(data, keys::tsunami_level_raw);
    QString level = text(first_truthy(data, { keys::tsunami_warning_level, keys::tsunami_level }));
    // With no other level text the raw level also serves the fragment tests, so a raw field
    // holding "津波警報" still gets its colour.
    if (level.isEmpty())
        level = english;
    level = level.trimmed();
    if (english.isEmpty() && level.isEmpty())
        return std::nullopt;

    // Case, blanks, underscores and hyphens are dropped so spellings meet in one form: "Major
    // Warning" and "major_warning" both become "majorwarning". New words in the lists must be
    // written in that form.
    QString word = english.toLower();
    static const QRegularExpression separators = py::re(QStringLiteral("[\\s_\\-]"));
    word.remove(separators);
    static const QStringList red_words = { QStringLiteral("warning"), QStringLiteral("alert"),
        QStringLiteral("majorwarning"), QStringLiteral("threat") };
    static const QStringList no_colour_words
        = { QStringLiteral("information"), QStringLiteral("info"), QStringLiteral("cancellation"),
              keys::cancel, QStringLiteral("cancelled"), QStringLiteral("canceled") };
    if (red_words.contains(word))
        return QStringLiteral("#FF0000");
    if (word == QStringLiteral("watch"))
        return QStringLiteral("#FFFF00");
    if (word == QStringLiteral("advisory"))
        return QStringLiteral("#00BFFF");
    // Returning here, before the fragment tests, keeps a cancelled event uncoloured even when its
    // level text still contains "警報".
    if (no_colour_words.contains(word))
        return std::nullopt;

    auto has_any = [&](std::initializer_list<const char*> words) {
        for (const char* w : words) {
            if (level.contains(QString::fromUtf8(w)))
                return true;
        }
        return false;
    };
    // Must run before the colour tests: "大津波警報解除" also contains "大津波" and would otherwise turn
    // red.
    if (has_any({ "解除", "信息", "予報", "预报" }))
        return std::nullopt;
    if (has_any({ "红", "大津波", "大海啸" }))
        return QStringLiteral("#FF0000");
    // "津波警報" gives orange. A text with both "警報" and "注意" is held back here and falls to yellow
    // below, whereas "橙" gives orange whatever else the text contains.
    if (has_any({ "橙" }) || (has_any({ "警報", "警报" }) && !has_any({ "大", "注意" })))
        return QStringLiteral("#FF8C00");
    if (has_any({ "黄", "注意" }))
        return QStringLiteral("#FFFF00");
    if (has_any({ "蓝", "咨询" }))
        return QStringLiteral("#00BFFF");
    return std::nullopt;
}

// Yields a colour on every path: a missing or unlisted level and a caught exception all end at the
// default. That default, #FFF500, differs slightly from the #FFFF00 of a real yellow level.
QString MessageProcessor::_weather_level_color(const ParsedData& data) const
{
    static const QHash<QString, QString> colours = {
        { QStringLiteral("red"), QStringLiteral("#FF0000") },
        { QStringLiteral("orange"), QStringLiteral("#FF8C00") },
        { QStringLiteral("yellow"), QStringLiteral("#FFFF00") },
        { QStringLiteral("blue"), QStringLiteral("#00BFFF") },
    };
    try {
        std::optional<QString> level = rules_bridge::extract_weather_level(data);
        if (level && colours.contains(*level)) {
            const QString colour = colours.value(*level);
            log_info(QStringLiteral("气象预警颜色: level=%1 -> %2").arg(*level, colour));
            return colour;
        }
        log_debug(QStringLiteral("无法提取气象预警颜色，使用默认黄色"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("获取气象预警颜色失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return QStringLiteral("#FFF500");
}

// The record may be null. Weather without one skips the level lookup and gets the same #FFF500 as
// an unreadable level, so the two literals belong together; types not handled here get #01FF00.
QString MessageProcessor::get_message_color(const QString& message_type, const ParsedData* parsed_data) const
{
    if (message_type == QStringLiteral("weather") && parsed_data)
        return _weather_level_color(*parsed_data);
    if (message_type == QStringLiteral("warning")) {
        const QString colour = message_config().warning_color;
        log_debug(QStringLiteral("MessageProcessor.get_message_color: 预警颜色从配置读取: %1").arg(colour));
        return colour;
    }
    if (message_type == QStringLiteral("report")) {
        if (parsed_data && flag(*parsed_data, keys::is_tsunami)) {
            // Without a tsunami colour, as for a cancellation, control drops to the configured
            // report colour.
            if (std::optional<QString> colour = _tsunami_level_color(*parsed_data)) {
                log_info(QStringLiteral("海啸预警颜色: level=%1 -> %2")
                             .arg(py::str(get(*parsed_data, keys::tsunami_warning_level)), *colour));
                return *colour;
            }
        }
        const QString colour = message_config().report_color;
        log_debug(QStringLiteral("MessageProcessor.get_message_color: 速报颜色从配置读取: %1").arg(colour));
        return colour;
    }
    if (message_type == QStringLiteral("weather"))
        return QStringLiteral("#FFF500");
    if (message_type == QStringLiteral("volcano"))
        return message_config().report_color;
    return QStringLiteral("#01FF00");
}

QString MessageProcessor::nmc_icon_host()
{
    return endpoints::host(Service::NmcIcons);
}

QString MessageProcessor::cma_icon_host()
{
    return endpoints::host(Service::CmaIcons);
}

// Returns an https URL, not a local path. An image address in the raw data wins; failing that, the
// address is built from the alert code, and nullopt means that neither worked or the record is not
// weather.
std::optional<QString> MessageProcessor::get_weather_image_path(const ParsedData& data) const
{
    if (py::str(get(data, keys::type)) != QStringLiteral("weather"))
        return std::nullopt;
    try {
        const QVariant raw_value = get(data, keys::raw_data);
        // Missing or null raw_data is accepted and read as an empty map. Any other non-map value
        // throws to the handler below, which logs it and leads to nullopt.
        if (!raw_value.isNull() && !is_map(raw_value))
            throw std::runtime_error("'" + py::str(raw_value).toStdString() + "' raw_data is not a map");
        const QVariantMap raw = raw_value.toMap();

        // Only the first truthy key is tried. If its value is not an http or https address, the
        // alert code is used next, not the remaining keys.
        const QVariant image
            = first_truthy(raw, { QStringLiteral("img"), QStringLiteral("image"), QStringLiteral("icon") });
        if (image.type() == QVariant::String) {
            QString url = image.toString().trimmed();
            if (url.startsWith(QStringLiteral("http://")))
                url = QStringLiteral("https://") + url.mid(7);
            if (url.startsWith(QStringLiteral("https://"))) {
                log_info(QStringLiteral("使用数据源 img 字段获取气象预警图片: %1").arg(url));
                return url;
            }
        }

        // This type sits inside the raw data and holds the alert code, unlike the record's own
        // type tested at the top. A value that is not a string counts as no code.
        const QVariant code_value = get(raw, keys::type);
        const QString code
            = code_value.type() == QVariant::String ? code_value.toString().trimmed() : QString();
        if (!code.isEmpty()) {
            static const QRegularExpression valid = py::re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.\\-]*$"));
            static const QRegularExpression nmc = py::re(QStringLiteral("^[pP][0-9]+$"));
            // The code becomes a file name in the URL, so it must start with a letter or digit and
            // may not contain a slash, blank or percent sign. A rejected code ends the search.
            if (!valid.match(code).hasMatch()) {
                log_warning(QStringLiteral("气象预警 type 编码无效，无法使用在线图标: %1")
                                .arg(py::repr_string(code)));
                return std::nullopt;
            }
            // The whole code must be "p" or "P" followed by digits: "p12" goes to the NMC host,
            // while "p12a" and "12" go to the other.
            const bool is_nmc = nmc.match(code).hasMatch();
            const QString url = QStringLiteral("https://%1/assets/img/alarm/%2.png")
                                    .arg(is_nmc ? nmc_icon_host() : cma_icon_host(), code);
            log_info((is_nmc ? QStringLiteral("使用 NMC 图床获取气象预警图片: %1")
                             : QStringLiteral("使用中央台图床获取气象预警图片: %1"))
                         .arg(url));
            return url;
        }

        if (py::truthy(get(raw, keys::headline)) || py::truthy(get(raw, keys::title)))
            log_warning(
                QStringLiteral("气象预警缺少 img/type，无法显示在线图标（数据源需提供 img 或 type）"));
        else
            log_warning(QStringLiteral("气象预警数据中无 img/type 且无 headline/title"));
    } catch (const std::exception& e) {
        log_exception(QStringLiteral("匹配气象预警图片时出错: %1").arg(QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

}
