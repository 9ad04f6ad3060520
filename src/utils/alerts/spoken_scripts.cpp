/*
 * Builds the Chinese sentences that are read aloud for earthquake warnings and reports, and cleans
 * display text for speech. A sentence is put together from an issuer, an optional report number or
 * origin time, and a closing part with place and magnitude that both kinds share. Missing or
 * unreadable fields drop their part or fall back to a general phrase, so a sentence still comes
 * out. The functions keep no state apart from constant tables and patterns.
 */
#include "utils/alerts/spoken_scripts.h"

#include "base/pycompat.h"
#include "base/rule_values.h"
#include "base/time_utils.h"
#include "utils/alerts/event_dedup.h"

#include <QRegularExpression>

namespace velmora {

namespace {

QString trimmed(const ParsedData& record, const QString& key)
{
    return rule_values::trimmed_text(record.value(key));
}

// Peels one pair per round and trims in between, so "【 【X】 】" also ends as "X". Text with a
// bracket on one side only stays as it is.
QString strip_pair(QString text, QChar open, QChar close)
{
    while (text.size() >= 2 && text.startsWith(open) && text.endsWith(close))
        text = text.mid(1, text.size() - 2).trimmed();
    return text;
}

QString collapse_blanks(const QString& text)
{
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return QString(text).replace(runs, QStringLiteral(" ")).trimmed();
}

QString source_type(const ParsedData& record)
{
    return rule_values::norm_source_type(record.value(keys::source_type));
}

// Fallback for records that name no organization; an unlisted source type gets the general "地震预警".
QString default_warning_org(const QString& type)
{
    static const QHash<QString, QString> names {
        { QStringLiteral("cea"), QStringLiteral("中国地震预警网") },
        { QStringLiteral("cea-pr"), QStringLiteral("省级地震局") },
        { QStringLiteral("cwa-eew"), QStringLiteral("台湾中央气象局") },
        { QStringLiteral("jma"), QStringLiteral("日本气象厅") },
        { QStringLiteral("sa"), QStringLiteral("美国ShakeAlert") },
        { QStringLiteral("kma-eew"), QStringLiteral("韩国气象厅") },
        { QStringLiteral("wolfx_jma_eew"), QStringLiteral("日本气象厅") },
        { QStringLiteral("wolfx_sc_eew"), QStringLiteral("四川省地震局") },
        { QStringLiteral("wolfx_fj_eew"), QStringLiteral("福建省地震局") },
        { QStringLiteral("wolfx_cenc_eew"), QStringLiteral("中国地震台网") },
        { QStringLiteral("eqsc_jma_eew"), QStringLiteral("日本气象厅") },
    };
    return names.value(type, QStringLiteral("地震预警"));
}

// Completes a province name to the name of its bureau: "四川" becomes "四川省地震局", "北京" becomes
// "北京市地震局" and "广西" becomes "广西壮族自治区地震局". A name that already ends in "地震局" is returned unchanged.
QString province_bureau(const QString& province)
{
    const QString bureau = QStringLiteral("地震局");
    if (province.isEmpty())
        return QStringLiteral("省级地震局");
    if (province.endsWith(bureau))
        return province;
    // A name that already carries its administrative suffix only needs the bureau appended;
    // without this step "四川省" would reach the last line and become "四川省省地震局".
    for (const char* suffix : { "省", "市", "壮族自治区", "回族自治区", "维吾尔自治区", "自治区" })
        if (province.endsWith(QString::fromUtf8(suffix)))
            return province + bureau;
    static const QStringList cities { QStringLiteral("北京"), QStringLiteral("上海"), QStringLiteral("天津"),
        QStringLiteral("重庆") };
    if (cities.contains(province))
        return province + QStringLiteral("市地震局");
    static const QHash<QString, QString> regions {
        { QStringLiteral("内蒙古"), QStringLiteral("内蒙古自治区") },
        { QStringLiteral("广西"), QStringLiteral("广西壮族自治区") },
        { QStringLiteral("西藏"), QStringLiteral("西藏自治区") },
        { QStringLiteral("宁夏"), QStringLiteral("宁夏回族自治区") },
        { QStringLiteral("新疆"), QStringLiteral("新疆维吾尔自治区") },
    };
    if (regions.contains(province))
        return regions.value(province) + bureau;
    return province + QStringLiteral("省地震局");
}

QString warning_updates_part(const ParsedData& record)
{
    // Without a report number nothing is said, not even that the report is final.
    const std::optional<long long> n = report_number(record);
    if (!n)
        return QString();
    static const QStringList final_types { QStringLiteral("jma"), QStringLiteral("wolfx_jma_eew"),
        QStringLiteral("wolfx_fj_eew"), QStringLiteral("eqsc_jma_eew") };
    // The final flag is spoken only for these source types; a final report of another type is
    // announced by its number.
    if (py::truthy(record.value(keys::final)) && final_types.contains(source_type(record)))
        return QStringLiteral("最终报");
    return QStringLiteral("第%1报").arg(*n);
}

QString warning_org(const ParsedData& record)
{
    const QString type = source_type(record);
    QString area = trimmed(record, keys::warn_area_type);
    // Used by the "jma" branch alone; the "wolfx_jma_eew" branch reads the warning area again and
    // does not fall back to the info type.
    if (area.isEmpty())
        area = trimmed(record, keys::info_type);
    if (type == QLatin1String("jma"))
        return area.isEmpty() ? QStringLiteral("日本气象厅") : QStringLiteral("日本气象厅 ") + area;
    if (type == QLatin1String("wolfx_jma_eew")) {
        const QString warn = trimmed(record, keys::warn_area_type);
        return warn.isEmpty() ? QStringLiteral("Wolfx 緊急地震速報")
                              : QStringLiteral("Wolfx 緊急地震速報 ") + warn;
    }
    const QString province = trimmed(record, keys::province);
    // With an empty province this type goes on to the organization and then to the default name.
    if (type == QLatin1String("cea-pr") && !province.isEmpty())
        return province_bureau(province);
    const QString org = trimmed(record, keys::organization);
    if (!org.isEmpty()) {
        // An organization that already says what it issues must not get the words twice; a plain
        // "福建省地震局" becomes "福建省地震局地震预警".
        if (org.contains(QStringLiteral("地震预警")) || org.contains(QStringLiteral("地震情报")))
            return strip_brackets(org);
        if (org.endsWith(QStringLiteral("预警")))
            return org;
        return org + QStringLiteral("地震预警");
    }
    return default_warning_org(type);
}

// Looks for the kind of determination in the info type, then the type name, then the same name
// inside the raw data. The first field that mentions either kind decides; if one field mentions
// both, "正式测定" wins.
QString cenc_label(const ParsedData& record)
{
    const QStringList candidates { trimmed(record, keys::info_type), trimmed(record, keys::infoTypeName),
        rule_values::trimmed_text(record.value(keys::raw_data).toMap().value(keys::infoTypeName)) };
    for (const QString& raw : candidates) {
        const QString c = strip_brackets(raw);
        if (c.contains(QStringLiteral("正式测定")))
            return QStringLiteral("正式测定");
        if (c.contains(QStringLiteral("自动测定")))
            return QStringLiteral("自动测定");
    }
    return QString();
}

QString report_org(const ParsedData& record)
{
    const QString org = trimmed(record, keys::organization);
    const QString type = source_type(record);
    if (org == QLatin1String("Krel") || org == QLatin1String("Orvane Seismic Network")
        || type == QLatin1String("krel") || type == QLatin1String("krel-cmt"))
        return type == QLatin1String("krel-cmt") ? QStringLiteral("Krel 矩心矩张量解")
                                                 : QStringLiteral("Krel");
    if (org == QStringLiteral("香港天文台") || org == QStringLiteral("美国地质调查局"))
        return org;
    // This organization text names both kinds of determination, so it is replaced by the plain
    // name plus the one kind found in the record, if any.
    if (org == QStringLiteral("中国地震台网中心自动测定/正式测定") || type == QLatin1String("cenc"))
        return QStringLiteral("中国地震台网中心") + cenc_label(record);
    if (!org.isEmpty()) {
        if (org.contains(QStringLiteral("地震信息")) || org.contains(QStringLiteral("地震情报"))
            || org.contains(QStringLiteral("海啸")))
            return strip_brackets(org);
        return org + QStringLiteral("地震信息");
    }
    return QStringLiteral("地震信息");
}

QString quake_part(const ParsedData& record)
{
    const QString place = sanitize_place_name(trimmed(record, keys::place_name));
    // A missing, unreadable or non-positive magnitude becomes 0 or less, and the sentence then
    // says only that an earthquake happened.
    const double mag = py::to_float(record.value(keys::magnitude)).value_or(0.0);
    if (mag > 0)
        return place + QStringLiteral("发生") + py::fmt_1f(mag) + QStringLiteral("级地震");
    return place + QStringLiteral("发生地震");
}

}

QString strip_brackets(const QString& text)
{
    return strip_pair(
        strip_pair(text.trimmed(), QChar(0x3010), QChar(0x3011)), QLatin1Char('['), QLatin1Char(']'));
}

QString sanitize_place_name(const QString& place)
{
    QString s = place.trimmed();
    if (s.isEmpty())
        return QStringLiteral("未知地点");
    // Each mark becomes a blank, not nothing, so the words around it stay apart: "四川(泸定)" is
    // spoken as "四川 泸定".
    for (const QString& c : { QStringLiteral("【"), QStringLiteral("】"), QStringLiteral("["),
             QStringLiteral("]"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral("（"),
             QStringLiteral("）"), QStringLiteral("｜"), QStringLiteral("|") })
        s.replace(c, QStringLiteral(" "));
    s = collapse_blanks(s);
    // A name made of brackets alone is empty by now and needs the fallback again.
    return s.isEmpty() ? QStringLiteral("未知地点") : s;
}

QString format_shock_time_for_tts(const QString& shock_time)
{
    const QString text = shock_time.trimmed();
    if (text.isEmpty())
        return QString();
    const std::optional<QDateTime> t = parse_display_time(text);
    if (!t || !t->isValid())
        return text;
    const QDate d = t->date();
    const QTime h = t->time();
    // The numbers are not padded, so 08:05:09 is read as "8时5分9秒".
    return QStringLiteral("%1年%2月%3日%4时%5分%6秒")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(h.hour())
        .arg(h.minute())
        .arg(h.second());
}

// With source type "cea", no organization, report number 3, place "四川泸定" and no magnitude, the
// result is "中国地震预警网 第3报，四川泸定发生地震".
QString build_warning_tts_script(const ParsedData& record)
{
    QString out = warning_org(record);
    const QString updates = warning_updates_part(record);
    if (!updates.isEmpty())
        out += QLatin1Char(' ') + updates;
    return out + QStringLiteral("，") + quake_part(record);
}

QString build_report_tts_script(const ParsedData& record)
{
    QString out = report_org(record) + QStringLiteral("，");
    const QString time = format_shock_time_for_tts(rule_values::trimmed_text(record.value(keys::shock_time)));
    if (!time.isEmpty())
        out += time + QStringLiteral("，");
    out += quake_part(record);
    if (record.contains(keys::depth)) {
        const std::optional<double> depth = py::to_float(record.value(keys::depth));
        // A depth of 0 is spoken, while a negative or unreadable one is left out. Rounding goes to
        // the nearest whole kilometre and ties go to the even one, so 12.6 gives 13 and 10.5 gives
        // 10.
        if (depth && *depth >= 0)
            out += QStringLiteral("，震源深度%1公里").arg(py::round_int(*depth));
    }
    return out;
}

QString sanitize_display_text(const QString& text, int max_message_length)
{
    QString s = text;
    // Line breaks turn into blanks first, so a break between two words does not join them.
    s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    s = s.trimmed();
    if (s.isEmpty())
        return QString();
    static const QRegularExpression cjk(QStringLiteral("【([^】]+)】"));
    static const QRegularExpression ascii(QStringLiteral("\\[([^\\]]+)\\]"));
    // The closing bracket becomes a comma, which gives a pause after a heading: "【台风预警】注意防范"
    // becomes "台风预警，注意防范". The pattern needs at least one character inside, so empty brackets
    // stay.
    s.replace(cjk, QStringLiteral("\\1，"));
    s.replace(ascii, QStringLiteral("\\1，"));
    s = collapse_blanks(s);
    // Commas and blanks to strip from both ends; "【提示】" alone has just become "提示，" and loses its
    // comma here.
    static const QString edge = QStringLiteral("，, ");
    int start = 0;
    int end = s.size();
    while (start < end && edge.contains(s.at(start)))
        ++start;
    while (end > start && edge.contains(s.at(end - 1)))
        --end;
    s = s.mid(start, end - start);
    // The limit counts code points and leaves out the ellipsis: with a limit of 5, a longer text
    // keeps at most 5 characters plus "…". Zero or a negative limit means no cut.
    if (max_message_length > 0 && py::cp_len(s) > max_message_length) {
        QString cut = py::cp_left(s, max_message_length);
        // Drops blanks at the cut so that the ellipsis follows a word directly.
        while (!cut.isEmpty() && cut.back().isSpace())
            cut.chop(1);
        s = cut + QStringLiteral("…");
    }
    return s;
}

QString build_tts_script(const ParsedData& record, const QString& message_type)
{
    // Case and surrounding blanks of the type do not matter; an empty or unknown type gets the
    // warning sentence.
    if (message_type.trimmed().toLower() == QLatin1String("report"))
        return build_report_tts_script(record);
    return build_warning_tts_script(record);
}

}
