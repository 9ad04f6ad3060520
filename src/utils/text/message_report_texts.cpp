// Report texts: earthquake and tsunami reports, PTWC bulletins, moment
// tensors, CENC intensity reports and live typhoon positions.

#include "utils/text/message_processor.h"

#include "config/source_types.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "record/record_keys.h"
#include "utils/text/message_text_util.h"

namespace velmora {

using namespace msgtext;

namespace {

// Tries the two relayed CENC sources first, then the fixed header of the source type, then rules
// on the organization name, and ends with a general header. The first match wins, so an
// organization is looked at only when its source type has no fixed header.
QString report_header(const ParsedData& data, const QString& source_type)
{
    const QString organization = text(data, keys::organization);
    const QString info_type = text(data, keys::info_type);

    // The formal mark is tested before the automatic one, so a text holding both is shown as
    // formal. The prefix brings its own spacing, which is why "EQSC " ends in a blank and "Wolfx"
    // does not.
    auto cenc_kind = [&](const QString& prefix) {
        if (info_type.contains(QStringLiteral("正式")))
            return QStringLiteral("【%1中国地震台网中心正式测定】").arg(prefix);
        if (info_type.contains(QStringLiteral("自动")))
            return QStringLiteral("【%1中国地震台网中心自动测定】").arg(prefix);
        return QStringLiteral("【%1中国地震台网中心地震信息】").arg(prefix);
    };
    if (source_type == QStringLiteral("wolfx_cenc"))
        return cenc_kind(QStringLiteral("Wolfx"));
    if (source_type == QStringLiteral("eqsc_cenc"))
        return cenc_kind(QStringLiteral("EQSC "));

    const QString fixed = source_types::report_header(source_type);
    if (!fixed.isEmpty())
        return fixed;

    if (organization == QStringLiteral("KREL") || organization == QStringLiteral("Orvane Seismic Network"))
        return QStringLiteral("【KREL地震信息】");
    if (organization == QStringLiteral("香港天文台") || organization == QStringLiteral("美国地质调查局"))
        return QStringLiteral("【%1地震信息】").arg(organization);
    // This organization name covers both kinds of solution, so the kind has to come from the raw
    // infoTypeName or, when that is empty, from info_type. Surrounding square brackets are
    // stripped: "[正式测定]" becomes "正式测定".
    if (organization == QStringLiteral("中国地震台网中心自动测定/正式测定")) {
        QString kind = text(raw_map(data), QStringLiteral("infoTypeName"));
        if (kind.isEmpty())
            kind = info_type;
        while (kind.startsWith(QLatin1Char('[')) || kind.startsWith(QLatin1Char(']')))
            kind.remove(0, 1);
        while (kind.endsWith(QLatin1Char('[')) || kind.endsWith(QLatin1Char(']')))
            kind.chop(1);
        if (kind.contains(QStringLiteral("正式测定")))
            return QStringLiteral("【中国地震台网中心正式测定】");
        if (kind.contains(QStringLiteral("自动测定")))
            return QStringLiteral("【中国地震台网中心自动测定】");
        return QStringLiteral("【中国地震台网中心地震信息】");
    }
    if (!organization.isEmpty()) {
        // Tsunami records and names that already say what they issue stand alone in the brackets;
        // others get "地震信息" added.
        if (flag(data, keys::is_tsunami)
            || source_types::tsunami_of(source_type) != source_types::Tsunami::None
            || organization.contains(QStringLiteral("地震信息"))
            || organization.contains(QStringLiteral("地震情报"))
            || organization.contains(QStringLiteral("海啸")))
            return QStringLiteral("【%1】").arg(organization);
        return QStringLiteral("【%1地震信息】").arg(organization);
    }
    return QStringLiteral("【地震信息】");
}

// Strips from a tsunami bulletin what the header already says or what only makes sense on the
// original page: issuer names, labels, map captions and the water level section. The steps depend
// on each other's order. The result may be empty, and the caller then builds its text from the
// record's fields.
QString clean_tsunami_remarks(QString remarks, const QString& organization)
{
    const QString agency = QStringLiteral("自然资源部海啸预警中心");
    bool changed = true;
    // Issuer names can repeat or follow one another in either order, so the loop runs until a pass
    // removes nothing. The isEmpty test is essential: every string starts with the empty string,
    // so an empty organization would keep the loop running forever.
    while (changed) {
        changed = false;
        if (!organization.isEmpty() && remarks.startsWith(organization)) {
            remarks = remarks.mid(organization.size()).trimmed();
            changed = true;
        }
        if (remarks.startsWith(agency)) {
            remarks = remarks.mid(agency.size()).trimmed();
            changed = true;
        }
    }
    remarks = remarks.trimmed();

    const QString info = QStringLiteral("海啸信息");
    // The bare label says nothing and is cleared. In front of other text it is dropped along with
    // the one blank after it, either an ASCII space or the ideographic space U+3000.
    if (remarks == info)
        remarks.clear();
    while (remarks.startsWith(info + QLatin1Char(' ')) || remarks.startsWith(info + QChar(0x3000)))
        remarks = remarks.mid(info.size() + 1);
    remarks = remarks.trimmed();

    // Blanks left here stay until the phrase removal below trims them.
    const QString issued_info = QStringLiteral("签发： 海啸信息 ");
    // The longest form goes first. If the plain "签发： " were replaced before it, the "海啸信息" behind
    // it would be left in the text.
    int at = remarks.indexOf(issued_info);
    if (at >= 0)
        remarks.replace(at, issued_info.size(), QStringLiteral(" "));
    remarks.replace(QStringLiteral("签发： "), QStringLiteral(" "));
    remarks.remove(QStringLiteral("签发："));

    // Drops the leading time and starts at the number: "时间：甲 编号：乙" becomes "编号：乙".
    if (remarks.startsWith(QStringLiteral("时间：")) && remarks.contains(QStringLiteral("编号：")))
        remarks = remarks.mid(remarks.indexOf(QStringLiteral("编号："))).trimmed();

    // Map captions in their different spellings, with full-width or ASCII colon and with or
    // without a blank, removed wherever they occur.
    static const QStringList phrases = { QStringLiteral("地震位置图如下: "),
        QStringLiteral("地震位置图如下："), QStringLiteral("地震位置图如下： "),
        QStringLiteral("地图如下所示："), QStringLiteral("地图如下所示: "), QStringLiteral("地震位置图如下:"),
        QStringLiteral("地图如下所示： ") };
    for (const QString& phrase : phrases)
        remarks.remove(phrase);
    remarks = remarks.trimmed();
    // The ASCII-colon form without a blank is not in the list above, so it is taken off only at
    // the end of the text.
    if (remarks.endsWith(QStringLiteral("地图如下所示:")))
        remarks.chop(QStringLiteral("地图如下所示:").size());
    remarks = remarks.trimmed();

    static const QStringList markers
        = { QStringLiteral("水位监测信息如下："), QStringLiteral("水位监测信息如下:"),
              QStringLiteral("水位监测信息如下"), QStringLiteral("潮位监测信息如下："),
              QStringLiteral("潮位监测信息如下:"), QStringLiteral("潮位监测信息如下") };
    // Everything from the marker on is dropped. Markers are tried in list order and the first one
    // found ends the search. A marker at the very start leaves empty remarks.
    for (const QString& marker : markers) {
        int pos = remarks.indexOf(marker);
        if (pos >= 0) {
            remarks = remarks.left(pos).trimmed();
            break;
        }
    }
    return remarks;
}

// True for text that should not be shown as prose: empty text, six or more digits, or three to six
// letters with up to four digits, such as "WEPA40". A single short word like "Alert" fits the last
// pattern as well and is passed over, while a phrase with blanks does not.
bool is_product_code(const QString& text)
{
    static const QRegularExpression digits = py::re(QStringLiteral("^\\d{6,}$"));
    static const QRegularExpression letters = py::re(QStringLiteral("^[A-Za-z]{3,6}\\d{0,4}$"));
    return text.isEmpty() || digits.match(text).hasMatch() || letters.match(text).hasMatch();
}

QString first_sentence(const QString& text)
{
    // The boundary is the whitespace after a stop, so a decimal point does not split: "M 7.5
    // quake. No threat." gives "M 7.5 quake." with its stop kept. Chinese stops with no blank
    // behind them do not end the sentence either.
    static const QRegularExpression boundary = py::re(QStringLiteral("(?<=[.!?。！？])\\s+"));
    QRegularExpressionMatch m = boundary.match(text);
    return m.hasMatch() ? text.left(m.capturedStart()) : text;
}

// With positive_only a depth of 0 counts as unknown, which the tsunami texts use; the plain report
// passes false and states 0 km.
QString depth_piece(const std::optional<double>& depth, bool positive_only)
{
    if (!depth || (positive_only && *depth <= 0))
        return QString();
    return QStringLiteral("，震源深度%1公里").arg(km_text(*depth));
}

}

// Finds one sentence that explains the bulletin, trying descriptive text first, then the headline,
// then the title. Product codes and empty values are skipped at every stage, and the result is
// empty when nothing usable is left.
QString MessageProcessor::_tsunami_summary(const ParsedData& data) const
{
    for (const QString& key : { keys::tsunami_description, keys::description, keys::tsunami_instruction }) {
        QString value = ttext(data, key);
        if (is_product_code(value))
            continue;
        QString sentence = first_sentence(value).trimmed();
        // The cut is made before translation, so these limits apply to the source text and the
        // translated sentence may be longer.
        if (py::cp_len(sentence) > 160)
            sentence = cut_with_ellipsis(sentence, 157);
        if (sentence.isEmpty())
            continue;
        return _translate_text_if_needed(sentence).trimmed();
    }
    QString headline = text(first_truthy(data, { keys::tsunami_headline, keys::headline })).trimmed();
    if (!is_product_code(headline))
        return _translate_text_if_needed(headline).trimmed();
    QString title = text(first_truthy(data, { keys::tsunami_warning_title, keys::title })).trimmed();
    if (!is_product_code(title)) {
        // Keeps only what precedes the middle dot. A title that begins with the dot becomes empty
        // and is not used.
        int dot = title.indexOf(QChar(0x00B7));
        if (dot >= 0)
            title = title.left(dot).trimmed();
        if (!title.isEmpty())
            return _translate_text_if_needed(title).trimmed();
    }
    return QString();
}

// Builds the part after header and time, so every piece carries its own leading punctuation.
// Cleaned remarks are used alone when there are any; otherwise the wording depends on which
// tsunami service the source type belongs to. The contains tests keep a text from being repeated
// when one field already includes another.
QString MessageProcessor::_format_tsunami_body(
    const ParsedData& data, const QString& place, double magnitude, const std::optional<double>& depth) const
{
    QString remarks = ttext(data, keys::tsunami_remarks);
    if (!remarks.isEmpty())
        remarks = clean_tsunami_remarks(remarks, text(data, keys::organization));
    if (!remarks.isEmpty())
        return QStringLiteral("，") + remarks;

    const QString area = ttext(data, keys::tsunami_area);
    const QString st = norm_source_type(get(data, keys::source_type));
    const QString mag = mag_text(magnitude);
    QString body;

    const source_types::Tsunami tsunami = source_types::tsunami_of(st);
    if (tsunami == source_types::Tsunami::Jma) {
        // The full sentence needs place, magnitude and area together. If the area or the magnitude
        // is missing, the place is shown as it stands, without a magnitude.
        if (!place.isEmpty() && magnitude > 0 && !area.isEmpty()) {
            body += QStringLiteral("，%1发生%2级地震").arg(place, mag) + depth_piece(depth, true)
                + QStringLiteral("。") + area;
        } else if (!place.isEmpty()) {
            body += QStringLiteral("，") + place;
            if (!area.isEmpty() && !place.contains(area))
                body += QStringLiteral("。") + area;
        } else if (!area.isEmpty()) {
            body += QStringLiteral("，") + area;
        }
        QString extra = _tsunami_summary(data);
        if (!extra.isEmpty() && !place.contains(extra) && !area.contains(extra))
            body += QStringLiteral("。") + extra;
        return body;
    }

    if (tsunami == source_types::Tsunami::Nmefc) {
        // The epicentre has its own fields here, and place may hold a longer text that begins with
        // it.
        QString epicentre = ttext(data, keys::tsunami_warning_subtitle);
        if (epicentre.isEmpty())
            epicentre = ttext(data, keys::tsunami_place);
        if (!epicentre.isEmpty() && magnitude > 0) {
            body += QStringLiteral("，%1发生%2级地震").arg(epicentre, mag) + depth_piece(depth, true);
            QString rest = place;
            // Removes the epicentre, and then the stops and blanks after it, so the location is
            // not said twice. With epicentre "甲地" and place "甲地。无海啸" the rest is "无海啸", giving
            // "，甲地发生…级地震。无海啸".
            if (rest.startsWith(epicentre))
                rest = rest.mid(epicentre.size());
            int i = 0;
            while (i < rest.size() && (rest.at(i) == QChar(0x3002) || rest.at(i).isSpace()))
                ++i;
            rest = rest.mid(i);
            if (!rest.isEmpty())
                body += QStringLiteral("。") + rest;
        } else if (!place.isEmpty()) {
            body += QStringLiteral("，") + place;
            if (magnitude > 0)
                body += QStringLiteral("发生%1级地震").arg(mag) + depth_piece(depth, true);
        } else if (magnitude > 0) {
            body += QStringLiteral("，发生%1级地震").arg(mag);
        }
        return body;
    }

    // For the remaining services a place without a magnitude is shown as plain text, not as
    // "发生地震". If neither this branch nor the next sentence applies, the body consists of area and
    // summary alone and can be empty.
    if (magnitude <= 0 && !place.isEmpty()) {
        body += QStringLiteral("，") + place;
        if (!area.isEmpty() && !place.contains(area))
            body += QStringLiteral("。") + area;
        QString extra = _tsunami_summary(data);
        if (!extra.isEmpty() && !place.contains(extra))
            body += QStringLiteral("。") + extra;
        return body;
    }

    if (!place.isEmpty() && magnitude > 0)
        body += QStringLiteral("，%1发生%2级地震").arg(place, mag) + depth_piece(depth, true);
    if (!area.isEmpty() && !place.contains(area))
        body += QStringLiteral("。") + area;
    QString extra = _tsunami_summary(data);
    if (!extra.isEmpty() && !place.contains(extra) && !area.contains(extra))
        body += QStringLiteral("。") + extra;
    return body;
}

// Joins headline, place with magnitude, depth and description in the form "，headline - place M…
// 深度…公里。description"; missing pieces are left out with their separators. Unlike the tsunami body,
// a depth of 0 is shown.
QString MessageProcessor::_format_ptwc_body(
    const ParsedData& data, const QString& place, double magnitude, const std::optional<double>& depth) const
{
    QString body;
    const QString headline = ttext(data, keys::headline);
    if (!headline.isEmpty())
        body += QStringLiteral("，") + headline;
    if (!place.isEmpty() && magnitude > 0)
        body += QStringLiteral(" - %1 M%2").arg(place, mag_text(magnitude));
    else if (!place.isEmpty())
        body += QStringLiteral(" - ") + place;
    else if (magnitude > 0)
        body += QStringLiteral(" - M") + mag_text(magnitude);
    if (depth)
        body += QStringLiteral(" 深度%1公里").arg(km_text(*depth));
    // simplified() turns line breaks and runs of blanks into single spaces, which a one-line
    // display needs.
    const QString description = text(data, keys::description).simplified();
    if (!description.isEmpty())
        body += QStringLiteral("。") + description;
    return body;
}

// Header and time open the line for every report handled here. After that a tsunami or PTWC record
// gets its own body, and the rest get place, magnitude, depth, intensity and area summary.
QString MessageProcessor::_format_report_message(const ParsedData& data) const
{
    const QString source_type = ttext(data, keys::source_type);
    QString place = ttext(data, keys::placename_zh);
    if (place.isEmpty())
        place = text(data, keys::place_name);
    place = _localize_place_name(place, source_type, get(data, keys::latitude), get(data, keys::longitude));
    const double magnitude = number_or(get(data, keys::magnitude), 0.0);
    std::optional<double> depth;
    if (has(data, keys::depth)) {
        // The fallback of -1 makes an unreadable depth fail the test below, so it is left out
        // instead of being shown as 0.
        double d = number_or(get(data, keys::depth), -1.0);
        if (d >= 0)
            depth = d;
    }
    // Without an event time the line carries the current time, so the time shown is not proof of
    // when the event happened.
    QString time = text(data, keys::shock_time);
    if (time.isEmpty())
        time = now_display_str();

    QString result = report_header(data, source_type) + time;

    // Comes before the PTWC test, so a PTWC record flagged as tsunami gets the tsunami body and is
    // not shortened by the length limit below.
    if (flag(data, keys::is_tsunami))
        return result + _format_tsunami_body(data, place, magnitude, depth);

    if (source_type == QStringLiteral("ptwc")) {
        result += _format_ptwc_body(data, place, magnitude, depth);
        // The limit covers the whole line, header and time included. Zero or a negative setting
        // means no limit, and only PTWC texts are cut here.
        const int max_length = message_config().max_message_length;
        if (max_length > 0 && py::cp_len(result) > max_length)
            result = cut_with_ellipsis(result, max_length);
        return result;
    }

    QStringList parts;
    if (!place.isEmpty() && magnitude > 0)
        parts.append(QStringLiteral("，%1发生%2级地震").arg(place, mag_text(magnitude)));
    else if (!place.isEmpty())
        parts.append(QStringLiteral("，%1发生地震").arg(place));
    else if (magnitude > 0)
        parts.append(QStringLiteral("，发生%1级地震").arg(mag_text(magnitude)));
    if (depth)
        parts.append(depth_piece(depth, false));
    _append_intensity_suffix(parts, data, source_type);
    // Last on purpose: the summary starts a new sentence with "。", and a comma piece after it
    // would read as part of the area list.
    _append_jma_area_summary(parts, data, source_type);
    return result + parts.join(QString());
}

// Writes a moment tensor solution: magnitude, source depth with its error, centroid depth and the
// two nodal planes. Much of this is read from the raw copy, since its depth text can carry an
// error range.
QString MessageProcessor::_format_cmt_message(const ParsedData& data) const
{
    const QVariantMap raw = raw_map(data);

    QString time;
    const QString shock_time = text(data, keys::shock_time);
    if (shock_time.isEmpty()) {
        time = now_display_str();
    } else if (std::optional<QDateTime> parsed = parse_display_time(shock_time)) {
        // Month and day are written without leading zeros, the time with them. A time that cannot
        // be parsed is shown as received.
        const QDate d = parsed->date();
        time = QStringLiteral("%1年%2月%3日%4")
                   .arg(d.year())
                   .arg(d.month())
                   .arg(d.day())
                   .arg(parsed->time().toString(QStringLiteral("HH:mm:ss")));
    } else {
        time = shock_time;
    }

    QString place = text(data, keys::place_name);
    if (place.isEmpty())
        place = text(raw, QStringLiteral("placeName"));

    QVariantMap all = get(raw, QStringLiteral("allMagnitudes")).toMap();
    // Mww is preferred to M, and the record's own magnitude comes last. The test is for truth, not
    // presence, so a 0 or empty entry moves on to the next candidate.
    QVariant mw = first_truthy(all, { QStringLiteral("Mww"), QStringLiteral("M") });
    if (!py::truthy(mw))
        mw = get(data, keys::magnitude);
    const double magnitude = number_or(mw, 0.0);

    // 10 km is the value used when no depth can be read, and it then also serves as the centroid
    // depth if that is missing.
    double depth = 10.0;
    std::optional<double> error;
    const QVariant raw_depth = get(raw, keys::depth);
    // Numbers are taken directly; only text needs the patterns below, and only text can yield an
    // error range.
    const bool numeric_depth = (raw_depth.type() == QVariant::Double || raw_depth.type() == QVariant::LongLong
        || raw_depth.type() == QVariant::Int || raw_depth.type() == QVariant::ULongLong
        || raw_depth.type() == QVariant::UInt);
    if (numeric_depth) {
        depth = raw_depth.toDouble();
    } else {
        const QString depth_text = raw_depth.isNull() ? QString() : py::str(raw_depth).trimmed();
        // The depth must open the text, and the error is the number after "+/-", with blanks
        // allowed in between. "15.2 +/- 1.8" gives depth 15.2 and error 1.8, while a text that
        // starts with a word leaves the default depth.
        static const QRegularExpression lead = py::re(QStringLiteral("^[\\d.]+"));
        static const QRegularExpression err = py::re(QStringLiteral("[+＋]\\s*/\\s*-\\s*(\\d+(?:\\.\\d+)?)"));
        QRegularExpressionMatch m = lead.match(depth_text);
        if (m.hasMatch()) {
            std::optional<double> d = py::to_float(m.captured(0));
            if (d)
                depth = *d;
        }
        QRegularExpressionMatch e = err.match(depth_text);
        if (e.hasMatch())
            error = py::to_float(e.captured(1));
    }

    std::optional<double> centroid = py::to_float(get(raw, QStringLiteral("centroidDepth")));
    const double centroid_km = centroid ? *centroid : depth;

    auto plane_text = [&](const QString& key, const char* raw_key) {
        QString v = text(data, key);
        if (v.isEmpty())
            v = text(raw, QString::fromLatin1(raw_key));
        return v;
    };
    // Expects strike, dip and rake separated by slashes: "120/45/90" becomes
    // "节面1走向120°、倾角45°、滑动角90°". Any other number of parts gives an empty string, so a malformed
    // plane is left out and not shown half filled.
    auto plane_piece = [](const QString& plane, int number) {
        if (!plane.contains(QLatin1Char('/')))
            return QString();
        QStringList parts = plane.split(QLatin1Char('/'));
        if (parts.size() != 3)
            return QString();
        return QStringLiteral("节面%1走向%2°、倾角%3°、滑动角%4°")
            .arg(number)
            .arg(parts[0].trimmed(), parts[1].trimmed(), parts[2].trimmed());
    };

    const QString organization = ttext(data, keys::organization);
    QString result = QStringLiteral("【%1】").arg(
        organization.isEmpty() ? QStringLiteral("矩心矩张量解") : organization);
    result += time;
    if (!place.isEmpty())
        result += QStringLiteral("，") + place;
    result += QStringLiteral("发生Mw %1级地震").arg(mag_text(magnitude));
    if (error)
        result += QStringLiteral("，震源深度%1 km（±%2 km）").arg(km_text(depth), km_text(*error));
    else
        result += QStringLiteral("，震源深度%1 km").arg(km_text(depth));
    result += QStringLiteral("，矩心深度%1 km").arg(km_text(centroid_km));
    result += QStringLiteral("，震源机制解：");
    result += plane_piece(plane_text(keys::nodal_plane_1, "nodalPlane1"), 1);
    QString second = plane_piece(plane_text(keys::nodal_plane_2, "nodalPlane2"), 2);
    if (!second.isEmpty())
        result += QStringLiteral("，") + second;
    result += QStringLiteral("。");
    return result;
}

// Combines the bulletin's own text with figures computed from the station rows. The peak PGA and
// PGV are added in either case; the station count, highest intensity and its area are used only
// when there is no text.
QString MessageProcessor::_format_cenc_ir_message(const ParsedData& data) const
{
    const QVariantMap raw = raw_map(data);
    QString organization = text(data, keys::organization);
    if (organization.isEmpty())
        organization = QStringLiteral("中国地震台网中心烈度速报");
    const QString time = ttext(data, keys::shock_time);
    const QString place = ttext(data, keys::place_name);
    const double magnitude = number_or(get(data, keys::magnitude), 0.0);
    QString mag = QStringLiteral("0");
    if (magnitude != 0) {
        mag = mag_text(magnitude);
        // Shortens "5.0" to "5" and leaves "5.5" alone. This relies on mag_text writing a decimal
        // point, because a bare "10" would lose its zero.
        while (mag.endsWith(QLatin1Char('0')))
            mag.chop(1);
        while (mag.endsWith(QLatin1Char('.')))
            mag.chop(1);
    }

    QString body = text(data, keys::cenc_ir_intensity_info_text);
    if (body.isEmpty())
        body = text(raw, keys::intensity_info_text);
    // The byte order mark and line breaks are deleted, not replaced by blanks, so Chinese text
    // wrapped over several lines joins without gaps. Other whitespace runs shrink to one space.
    body.remove(QChar(0xFEFF));
    body.remove(QLatin1Char('\r'));
    body.remove(QLatin1Char('\n'));
    static const QRegularExpression spaces = py::re(QStringLiteral("\\s+"));
    body.replace(spaces, QStringLiteral(" "));
    body = body.trimmed();
    // Turns a quoted title after "基于" into book title marks: "基于 '甲'" becomes "基于《甲》". Only the
    // first match is replaced.
    static const QRegularExpression ascii_quoted = py::re(QStringLiteral("基于\\s*'([^']*)'"));
    static const QRegularExpression curly_quoted = py::re(QStringLiteral("基于\\s*\u2018([^\u2019]*)\u2019"));
    auto replace_first = [](QString& s, const QRegularExpression& re) {
        QRegularExpressionMatch m = re.match(s);
        if (m.hasMatch())
            s.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("基于《%1》").arg(m.captured(1)));
    };
    replace_first(body, ascii_quoted);
    // The curly form is tried only when no title mark stands within the first 24 characters, so a
    // title that was just converted is not followed by a second conversion.
    if (!py::cp_left(body, 24).contains(QStringLiteral("《")))
        replace_first(body, curly_quoted);
    body.replace(QLatin1Char(','), QStringLiteral("，"));
    // Lookarounds, so a chain such as "6度.5度.4" has each of its points replaced.
    static const QRegularExpression degree_point = py::re(QStringLiteral("(?<=\\d度)\\.(?=\\d)"));
    body.replace(degree_point, QStringLiteral("。"));
    body.replace(QStringLiteral("平方千米."), QStringLiteral("平方千米。"));

    QVariant rows = get(data, keys::cenc_ir_instrument_intensity_json);
    if (!py::truthy(rows))
        rows = get(raw, keys::instrument_intensity_json);
    int stations = 0;
    std::optional<double> max_pga, max_pgv, max_int;
    QString area;
    if (is_list(rows)) {
        for (const QVariant& item : rows.toList()) {
            if (!is_map(item))
                continue;
            const QVariantMap row = item.toMap();
            // Counts every row that is a map, even one whose readings are rejected below, so the
            // station count can exceed the number of rows behind the maxima.
            ++stations;
            // The first spelling that is present wins, even if its value is null; the last key is
            // asked only when none before it exists.
            auto field = [&](const QStringList& keys) {
                for (int i = 0; i + 1 < keys.size(); ++i) {
                    if (row.contains(keys[i]))
                        return get(row, keys[i]);
                }
                return get(row, keys.last());
            };
            // Null and empty text count as 0, while unreadable text gives nullopt. An empty PGA
            // therefore keeps the row in play, but a garbled one drops the whole row, its
            // intensity included.
            auto as_number = [](const QVariant& v) -> std::optional<double> {
                if (v.isNull() || (v.type() == QVariant::String && v.toString().isEmpty()))
                    return 0.0;
                return py::to_float(v);
            };
            std::optional<double> pga = as_number(field({ QStringLiteral("PGA"), QStringLiteral("pga") }));
            std::optional<double> pgv = as_number(field({ QStringLiteral("PGV"), QStringLiteral("pgv") }));
            if (!pga || !pgv)
                continue;
            if (!max_pga || *pga > *max_pga)
                max_pga = pga;
            if (!max_pgv || *pgv > *max_pgv)
                max_pgv = pgv;
            std::optional<double> intensity = as_number(
                field({ QStringLiteral("estimateInt"), QStringLiteral("INT"), QStringLiteral("int") }));
            // The comparison is strict, so among rows of equal intensity the first one supplies
            // the area. The area changes only here and so belongs to the highest intensity.
            if (intensity && (!max_int || *intensity > *max_int)) {
                max_int = intensity;
                QStringList names;
                for (const char* key : { "Province", "City", "County", "Town" })
                    names.append(ttext(row, QString::fromLatin1(key)));
                // Falls back to the nested location map, which uses lower-case keys, when the row
                // names no place itself. Levels are joined without a separator, as in a Chinese
                // address.
                if (names.join(QString()).isEmpty()) {
                    const QVariantMap location = get(row, keys::location_name).toMap();
                    names.clear();
                    for (const char* key : { "province", "city", "county", "town" })
                        names.append(ttext(location, QString::fromLatin1(key)));
                }
                area = names.join(QString());
            }
        }
    }

    // Station figures stand in for the missing bulletin text. If no row was usable either, the
    // line only says that station data has arrived.
    if (body.isEmpty()) {
        QStringList pieces;
        if (stations > 0)
            pieces.append(QStringLiteral("共接入%1个台站烈度样本").arg(stations));
        if (max_int)
            pieces.append(QStringLiteral("最大估计烈度") + mag_text(*max_int));
        if (!area.isEmpty())
            pieces.append(QStringLiteral("代表区域") + area);
        body = pieces.isEmpty() ? QStringLiteral("台站烈度数据已接收") : pieces.join(QStringLiteral("，"));
    }

    QString result = QStringLiteral("【%1】").arg(organization);
    if (!time.isEmpty())
        result += time + QStringLiteral(" ，");
    else
        result += QStringLiteral("，");
    result += place + QStringLiteral("发生%1级地震").arg(mag) + QStringLiteral("，") + body;

    QStringList tail;
    if (max_pga)
        tail.append(QStringLiteral("最大PGA ") + py::fmt_g(*max_pga));
    if (max_pgv)
        tail.append(QStringLiteral("最大PGV ") + py::fmt_g(*max_pgv));
    if (!tail.isEmpty()) {
        // The bulletin text may already end in a stop, so one is added only where needed, here
        // before the peak values and again at the end of the line.
        if (!ends_with_stop(result))
            result += QStringLiteral("。");
        result += tail.join(QLatin1Char(' '));
    }
    if (!ends_with_stop(result))
        result += QStringLiteral("。");
    return result;
}

// Describes a typhoon's current state as one sentence. Every piece is optional and is dropped with
// its wording when the field is empty; the title piece stays, so with no data the body is still
// "台风".
QString MessageProcessor::_format_typhoon_message(const ParsedData& data) const
{
    // Looks under the key as written, then in lower case, then under the fallback if one is given.
    // "Time" is tried first, then "time", then the record's shock_time.
    auto field = [&](const QString& key, const QString& fallback = QString()) {
        QString v = ttext(data, key);
        if (v.isEmpty())
            v = ttext(data, key.toLower());
        if (v.isEmpty() && !fallback.isEmpty())
            v = ttext(data, fallback);
        return v;
    };
    const QString organization = ttext(data, keys::organization);
    const QString header = QStringLiteral("【%1】").arg(
        organization.isEmpty() ? QStringLiteral("台风实时与历史数据") : organization);

    QStringList parts;
    const QString time = field(QStringLiteral("Time"), keys::shock_time);
    if (!time.isEmpty())
        parts.append(time);

    const QString name = field(QStringLiteral("Name"), keys::place_name);
    // Name, foreign name and position form one piece without commas between them:
    // "台风“甲”（A）的中心位于乙". The position therefore has to be added to the title, not to parts.
    QString title = name.isEmpty() ? QStringLiteral("台风") : QStringLiteral("台风\u201C%1\u201D").arg(name);
    const QString enname = field(QStringLiteral("Enname"));
    if (!enname.isEmpty())
        title += QStringLiteral("（%1）").arg(enname);
    const QString position = field(QStringLiteral("Ckposition"));
    if (!position.isEmpty())
        title += QStringLiteral("的中心位于") + position;
    parts.append(title);

    const QString power = field(QStringLiteral("Power"));
    const QString speed = field(QStringLiteral("Speed"));
    // Force and speed share one piece, and either may be missing. With 12 and 33 it reads
    // "中心附近最大风力12级（33米/秒）".
    if (!power.isEmpty() || !speed.isEmpty()) {
        QString wind = power.isEmpty() ? QStringLiteral("中心附近最大风力")
                                       : QStringLiteral("中心附近最大风力%1级").arg(power);
        if (!speed.isEmpty())
            wind += QStringLiteral("（%1米/秒）").arg(speed);
        parts.append(wind);
    }
    const QString strong = field(QStringLiteral("Strong"));
    if (!strong.isEmpty())
        parts.append(QStringLiteral("强度为") + strong);
    const QString pressure = field(QStringLiteral("Pressure"));
    if (!pressure.isEmpty())
        parts.append(QStringLiteral("中心气压%1 hPa").arg(pressure));
    const QString move_speed = field(QStringLiteral("Movespeed"));
    const QString direction = field(QStringLiteral("Movedirection"));
    // Speed and direction also share a piece. With 15 and "西北" it reads "将以15公里/小时的速度向西北移动".
    if (!move_speed.isEmpty() || !direction.isEmpty()) {
        QString move = QStringLiteral("将以");
        if (!move_speed.isEmpty())
            move += QStringLiteral("%1公里/小时的速度").arg(move_speed);
        if (!direction.isEmpty())
            move += move_speed.isEmpty() ? QStringLiteral("向%1方向移动").arg(direction)
                                         : QStringLiteral("向%1移动").arg(direction);
        parts.append(move);
    }
    // Free text from the record, added unchanged as the last piece before the closing stop.
    const QString jl = field(QStringLiteral("Jl"));
    if (!jl.isEmpty())
        parts.append(jl);

    return header + parts.join(QStringLiteral("，")) + QStringLiteral("。");
}

}
