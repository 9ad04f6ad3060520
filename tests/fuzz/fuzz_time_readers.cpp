// The readers of times from feeds and the user: every converter gets the
// input as text, and the epoch readers also as the number it spells.

#include "fuzz_support.h"

#include "adapters/base_adapter.h"
#include "adapters/nerith_adapter.h"
#include "base/pycompat.h"
#include "base/time_utils.h"

#include <QVariant>

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters, so the converters get a
    // well-formed QString for any input. Their results are dropped: the target looks for crashes
    // and hangs, not for wrong answers.
    const QString text = QString::fromUtf8(fuzz::bytes_of(data, size));
    utc_to_display(text);
    jst_to_display(text);
    cst_to_display(text);
    flexible_time_to_display(text);
    parse_display_time(text);
    is_valid_zone_id(text);
    iana_to_display(text);
    BaseAdapter::format_time(text, true);
    BaseAdapter::format_time(text, false);
    // The layouts differ in kind: separators, a fraction with a zone, digits with nothing between
    // them, non-ASCII literals, and an escaped percent sign directly before a field.
    for (const char* layout : { "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S.%f%z",
             "%y%m%d%H%M%S", "%Y年%m月%d日 %H时%M分%S秒", "%%%d" }) {
        std::optional<int> offset;
        py::strptime(text, QString::fromUtf8(layout), &offset);
    }
    for (const char* type : { "cea", "cenc", "jma_eq", "usgs" }) {
        // The origin time goes in as a JSON string and, when the text reads as a number, as a JSON
        // number too.
        NerithProjectAdapter::parse_origin_time(Json { { "originTime", text.toStdString() } }, type);
        if (const std::optional<double> number = py::to_float(text))
            NerithProjectAdapter::parse_origin_time(Json { { "originTime", *number } }, type);
    }
    if (const std::optional<py::IsoDateTime> iso = py::fromisoformat(text))
        iso->aware();
    timestamp_to_display(QVariant(text));
    ms_timestamp_utc_to_display(QVariant(text));
    if (const std::optional<double> number = py::to_float(text)) {
        timestamp_to_display(QVariant(*number));
        ms_timestamp_utc_to_display(QVariant(*number));
    }
    // A whole number is also passed as a 64-bit integer, so the epoch readers see text, double and
    // integer variants.
    if (const std::optional<long long> whole = py::to_int(text)) {
        timestamp_to_display(QVariant(qlonglong(*whole)));
        ms_timestamp_utc_to_display(QVariant(qlonglong(*whole)));
    }
    return 0;
}
