/*
 * Loads sections of the settings file into typed structs, turns them back into JSON and checks
 * their values. One macro generates the shared members of all six sections, so loading, lookup,
 * saving and comparison follow the same field lists. from_json hands each key it finds to
 * load_field, where the field's LoadRule decides what an unusable value becomes. Under some rules
 * the field keeps its old value and a mark records the bad text. validate() has to run after
 * loading, because it is what takes those marks and then rejects or repairs the values.
 */
#include "config/config_sections.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/performance_mode.h"

#include <cmath>

namespace velmora {

// ---- marks ----------------------------------------------------------------

void UncomparableMarks::mark(const char* field, const QString& value_text)
{
    // A field has at most one mark: a second bad value replaces the text of the first, so take()
    // hands out the latest. Names are compared by content, so equal names from different string
    // literals match.
    for (auto& item : m_items) {
        if (qstrcmp(item.field, field) == 0) {
            item.value_text = value_text;
            return;
        }
    }
    m_items.push_back({ field, value_text });
}

// Reading a mark also removes it, so one bad value is reported once. A later validate() then
// judges the number the field kept.
std::optional<QString> UncomparableMarks::take(const char* field)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (qstrcmp(it->field, field) == 0) {
            // The text is copied out first because erase() invalidates the iterator.
            QString text = it->value_text;
            m_items.erase(it);
            return text;
        }
    }
    return std::nullopt;
}

// ---- load conversion --------------------------------------------------------

namespace {

// Null, "", [] and {} count as empty; 0, false and a string of blanks do not. The Lenient rule
// uses this to choose between empty_value and bad_value.
bool is_empty_value(const ordered_json& v)
{
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())
        || (v.is_array() && v.empty()) || (v.is_object() && v.empty());
}

// Pins values outside the int range to the nearest limit instead of letting the cast change them:
// 3000000000 becomes 2147483647.
int saturate_int(long long v)
{
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Whole number of a JSON number (floats cut towards zero like int()).
std::optional<int> json_int(const ordered_json& v)
{
    if (v.is_number_float()) {
        double d = v.get<double>();
        // NaN and infinity have no whole number, so the caller falls through to its next choice.
        if (!std::isfinite(d))
            return std::nullopt;
        // Converting a double that long long cannot hold is undefined behaviour, so large values
        // are settled before the cast. The bound 9.2e18 lies just under 2^63, and anything beyond
        // it would end at the int limit anyway. Smaller values go through saturate_int: 3e10 gives
        // 2147483647 and -2.7 gives -2.
        if (d >= 9.2e18)
            return std::numeric_limits<int>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<int>::min();
        return saturate_int(static_cast<long long>(d));
    }
    // Unsigned has to be tested before is_number_integer(), which is also true for unsigned
    // numbers. Read as long long, 18446744073709551615 would turn into -1; here it becomes the
    // largest int.
    if (v.is_number_unsigned()) {
        auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<int>::max())
            ? std::numeric_limits<int>::max()
            : static_cast<int>(u);
    }
    if (v.is_number_integer())
        return saturate_int(v.get<long long>());
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    return std::nullopt;
}

// Numbers written as text are kept apart from json_int so that each LoadRule can choose whether
// "12" counts as a number. Text that py::to_int rejects gives no value, and large results are
// pinned like any other.
std::optional<int> text_int(const ordered_json& v)
{
    if (!v.is_string())
        return std::nullopt;
    auto r = py::to_int(QString::fromStdString(v.get<std::string>()));
    if (!r)
        return std::nullopt;
    return saturate_int(*r);
}

// Booleans count as 1.0 and 0.0, matching json_int. Unlike there, large values are not pinned, so
// range limits are left to validate().
std::optional<double> json_real(const ordered_json& v)
{
    if (v.is_number() || v.is_boolean())
        return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
    return std::nullopt;
}

std::optional<double> text_real(const ordered_json& v)
{
    if (!v.is_string())
        return std::nullopt;
    return py::to_float(QString::fromStdString(v.get<std::string>()));
}

// Dumps the value as JSON, so the error message shows text in quotes and a reader can tell "12"
// from 12.
QString value_text(const ordered_json& v)
{
    return QString::fromStdString(v.dump());
}

// Truthiness gives an answer for whatever the file holds, so a bool field ignores its rule and
// never leaves a mark.
void load_field(bool& field, const ordered_json& v, const FieldInfo&, UncomparableMarks&)
{
    field = py::truthy(v);
}

// The rule decides what happens when the value is not a plain number. Given the text "12",
// Compared leaves a mark, Converted and Lenient store 12, and NumberOnly stores bad_value. Given
// [], Compared and Converted leave a mark, Lenient stores empty_value, NumberOnly stores
// bad_value, and Plain keeps the old number.
void load_field(int& field, const ordered_json& v, const FieldInfo& info, UncomparableMarks& marks)
{
    const FieldRule& rule = info.rule;
    switch (rule.load) {
    // Text is refused here even if it looks like a number. The field keeps its old value, so the
    // mark is the only sign that the file held something else.
    case LoadRule::Compared:
        if (auto n = json_int(v))
            field = *n;
        else
            marks.mark(info.name, value_text(v));
        return;
    case LoadRule::Converted:
        if (auto n = json_int(v))
            field = *n;
        else if (auto t = text_int(v))
            field = *t;
        else
            marks.mark(info.name, value_text(v));
        return;
    // The order matters: emptiness is tested before the text conversion, so "" becomes empty_value
    // and does not fall through to bad_value.
    case LoadRule::Lenient:
        if (auto n = json_int(v))
            field = *n;
        else if (is_empty_value(v))
            field = static_cast<int>(rule.empty_value);
        else if (auto t = text_int(v))
            field = *t;
        else
            field = static_cast<int>(rule.bad_value);
        return;
    case LoadRule::NumberOnly:
        if (auto n = json_int(v))
            field = *n;
        else
            field = static_cast<int>(rule.bad_value);
        return;
    // An unusable value is ignored without a mark, so validate() sees only the number the field
    // already had. TextOnly differs from Plain for text fields alone; on numbers the two behave
    // the same.
    case LoadRule::Plain:
    case LoadRule::TextOnly:
        if (auto n = json_int(v))
            field = *n;
        else if (auto t = text_int(v))
            field = *t;
        return;
    }
}

// Takes the same branches as the int overload, but fractions survive: 0.35 stays 0.35, where an
// int field would get 0. The fallback numbers of the rule are used without a cast for the same
// reason.
void load_field(double& field, const ordered_json& v, const FieldInfo& info, UncomparableMarks& marks)
{
    const FieldRule& rule = info.rule;
    switch (rule.load) {
    case LoadRule::Compared:
        if (auto n = json_real(v))
            field = *n;
        else
            marks.mark(info.name, value_text(v));
        return;
    case LoadRule::Converted:
        if (auto n = json_real(v))
            field = *n;
        else if (auto t = text_real(v))
            field = *t;
        else
            marks.mark(info.name, value_text(v));
        return;
    case LoadRule::Lenient:
        if (auto n = json_real(v))
            field = *n;
        else if (is_empty_value(v))
            field = rule.empty_value;
        else if (auto t = text_real(v))
            field = *t;
        else
            field = rule.bad_value;
        return;
    case LoadRule::NumberOnly:
        if (auto n = json_real(v))
            field = *n;
        else
            field = rule.bad_value;
        return;
    case LoadRule::Plain:
    case LoadRule::TextOnly:
        if (auto n = json_real(v))
            field = *n;
        else if (auto t = text_real(v))
            field = *t;
        return;
    }
}

void load_field(QString& field, const ordered_json& v, const FieldInfo& info, UncomparableMarks&)
{
    if (v.is_string()) {
        field = QString::fromStdString(v.get<std::string>());
        return;
    }
    // Null clears the text under every rule. TextOnly also clears it for numbers, booleans, arrays
    // and objects, while the other rules turn a number or boolean into text through py::str.
    if (info.rule.load == LoadRule::TextOnly || v.is_null()) {
        field.clear();
        return;
    }
    if (v.is_number() || v.is_boolean())
        field = py::str(v);
    // Arrays and objects cannot stand for a text setting: the field keeps its value.
}

// The overloads give each member type the same call, so the generic lambdas in value() and
// plain_json() need no branch on the type.
ordered_json to_json_value(bool v)
{
    return v;
}
ordered_json to_json_value(int v)
{
    return v;
}
ordered_json to_json_value(double v)
{
    return v;
}
ordered_json to_json_value(const QString& v)
{
    // toStdString() yields UTF-8, the encoding the JSON library expects in its strings.
    return v.toStdString();
}

QString field_key(const FieldInfo& info)
{
    return QString::fromLatin1(info.name);
}

// Returns null for a name that is not in the list. The pointer refers into the vector, so it is
// valid as long as that vector lives; fields() passes a static one.
const FieldInfo* find_info(const std::vector<FieldInfo>& infos, const QString& name)
{
    for (const auto& info : infos) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// Range test of one compared field. A mark left by the load means the file
// held a value a number cannot be compared with.
template <class S> void throw_if_uncomparable(S& section, const char* name)
{
    // Throws instead of returning false, so a validate() without its own catch is left at once and
    // its caller has to handle SectionValueError. Fields further down are then neither checked nor
    // repaired.
    if (auto text = section.uncomparable.take(name))
        throw SectionValueError(QStringLiteral("%1.%2 的值无法比较: %3")
                                    .arg(QLatin1String(S::section_key), QLatin1String(name), *text)
                                    .toStdString());
}

// The limits come from the field's rule and are both inclusive. NaN fails both comparisons and so
// counts as out of range. The name must be one of the section's own fields, because the lookup
// result is used without a null test.
template <class S> bool in_range(S& section, const char* name, double value)
{
    throw_if_uncomparable(section, name);
    const FieldInfo* info = find_info(S::fields(), QLatin1String(name));
    return value >= info->rule.min && value <= info->rule.max;
}

// Returns false every time, so a validate() can log and reject in one return statement.
bool fail(const QString& prefix, const QString& message)
{
    log_error(prefix + QStringLiteral(": ") + message);
    return false;
}

int clamp_int(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

QString trimmed_lower(const QString& s)
{
    return s.trimmed().toLower();
}

// The match is exact and case-sensitive, so callers that accept mixed case pass the value through
// trimmed_lower first. Anything not listed, the empty text included, becomes the fallback.
QString one_of(const QString& value, std::initializer_list<const char*> allowed, const char* fallback)
{
    for (const char* a : allowed) {
        if (value == QLatin1String(a))
            return value;
    }
    return QString::fromLatin1(fallback);
}

} // namespace

// ---- generated members --------------------------------------------------------

#define VELMORA_FIELD_TYPE_BOOL FieldType::Bool
#define VELMORA_FIELD_TYPE_INT FieldType::Int
#define VELMORA_FIELD_TYPE_REAL FieldType::Real
#define VELMORA_FIELD_TYPE_TEXT FieldType::Text

// #name makes the member's identifier the key in the settings file, so renaming a member also
// renames its key and values stored under the old one are no longer found. The type word is pasted
// onto VELMORA_FIELD_TYPE_, so a new type needs its own define above.
#define VELMORA_INFO_ROW(type, name, def, rule) { #name, VELMORA_FIELD_TYPE_##type, rule },
// Each term starts with &&, which is why the comparison begins with a plain true. Only listed
// fields are compared; pending marks play no part in equality.
#define VELMORA_EQ_TERM(type, name, def, rule) &&name == other.name

// from_json ignores anything but an object and leaves fields whose key is absent as they are, so a
// partial section changes only what it names. set_value uses the same load rules as the file: it
// returns true once the name is found, even if the value was unusable and only left a mark.
// value() gives null for an unknown name. The bool accessors test the member type at compile time,
// so a name of another type counts as not found. fields() builds its table once, on first use.
#define VELMORA_SECTION_IMPL(Self, LIST)                                                                     \
    const std::vector<FieldInfo>& Self::fields()                                                             \
    {                                                                                                        \
        static const std::vector<FieldInfo> infos = { LIST(VELMORA_INFO_ROW) };                              \
        return infos;                                                                                        \
    }                                                                                                        \
    const FieldInfo* Self::field_info(const QString& name)                                                   \
    {                                                                                                        \
        return find_info(fields(), name);                                                                    \
    }                                                                                                        \
    QStringList Self::secret_field_names()                                                                   \
    {                                                                                                        \
        QStringList names;                                                                                   \
        for (const auto& info : fields())                                                                    \
            if (info.rule.secret)                                                                            \
                names << field_key(info);                                                                    \
        return names;                                                                                        \
    }                                                                                                        \
    void Self::from_json(const ordered_json& section)                                                        \
    {                                                                                                        \
        if (!section.is_object())                                                                            \
            return;                                                                                          \
        for_each_field([&](const FieldInfo& info, auto& member) {                                            \
            auto it = section.find(info.name);                                                               \
            if (it != section.end())                                                                         \
                load_field(member, *it, info, uncomparable);                                                 \
        });                                                                                                  \
    }                                                                                                        \
    ordered_json Self::value(const QString& name) const                                                      \
    {                                                                                                        \
        ordered_json out;                                                                                    \
        for_each_field([&](const FieldInfo& info, const auto& member) {                                      \
            if (name == QLatin1String(info.name))                                                            \
                out = to_json_value(member);                                                                 \
        });                                                                                                  \
        return out;                                                                                          \
    }                                                                                                        \
    bool Self::set_value(const QString& name, const ordered_json& v)                                         \
    {                                                                                                        \
        bool found = false;                                                                                  \
        for_each_field([&](const FieldInfo& info, auto& member) {                                            \
            if (!found && name == QLatin1String(info.name)) {                                                \
                found = true;                                                                                \
                load_field(member, v, info, uncomparable);                                                   \
            }                                                                                                \
        });                                                                                                  \
        return found;                                                                                        \
    }                                                                                                        \
    std::optional<bool> Self::bool_field(const QString& name) const                                          \
    {                                                                                                        \
        std::optional<bool> out;                                                                             \
        for_each_field([&](const FieldInfo& info, const auto& member) {                                      \
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, bool>) {                            \
                if (name == QLatin1String(info.name))                                                        \
                    out = member;                                                                            \
            }                                                                                                \
        });                                                                                                  \
        return out;                                                                                          \
    }                                                                                                        \
    bool Self::set_bool_field(const QString& name, bool on)                                                  \
    {                                                                                                        \
        bool found = false;                                                                                  \
        for_each_field([&](const FieldInfo& info, auto& member) {                                            \
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, bool>) {                            \
                if (name == QLatin1String(info.name)) {                                                      \
                    member = on;                                                                             \
                    found = true;                                                                            \
                }                                                                                            \
            }                                                                                                \
        });                                                                                                  \
        return found;                                                                                        \
    }                                                                                                        \
    bool Self::operator==(const Self& other) const                                                           \
    {                                                                                                        \
        return true LIST(VELMORA_EQ_TERM);                                                                   \
    }

// Each line expands to the full member set of one section. The table and the comparison come
// straight from the field list, so a new row reaches both without further code here; limits that
// need repair or rejection still have to be added to that section's validate().
VELMORA_SECTION_IMPL(GUIConfig, VELMORA_GUI_CONFIG_FIELDS)
VELMORA_SECTION_IMPL(MessageConfig, VELMORA_MESSAGE_CONFIG_FIELDS)
VELMORA_SECTION_IMPL(AlertConfig, VELMORA_ALERT_CONFIG_FIELDS)
VELMORA_SECTION_IMPL(WebSocketConfig, VELMORA_WS_CONFIG_FIELDS)
VELMORA_SECTION_IMPL(TranslationConfig, VELMORA_TRANSLATION_CONFIG_FIELDS)
VELMORA_SECTION_IMPL(LogConfig, VELMORA_LOG_CONFIG_FIELDS)

// ---- serialisers ----------------------------------------------------------------
// A few values are settled while writing, so the file never holds an empty
// manifest address or an unnormalised host.

namespace {
template <class S> ordered_json plain_json(const S& section)
{
    ordered_json out = ordered_json::object();
    section.for_each_field([&](const FieldInfo& info, const auto& member) {
        // Fields whose rule is not marked as saved stay out of the file, though value() can still
        // read them.
        if (info.rule.saved)
            out[info.name] = to_json_value(member);
    });
    return out;
}
}

ordered_json GUIConfig::to_json() const
{
    ordered_json out = plain_json(*this);
    // Only the output gets the default. The member stays empty until validate() fills it.
    if (auto_update_manifest_url.isEmpty())
        out["auto_update_manifest_url"] = auto_update_manifest_url_default().toStdString();
    return out;
}

ordered_json MessageConfig::to_json() const
{
    ordered_json out = plain_json(*this);
    // Writes the same word validate() would settle on for an empty filter, so saving before
    // validation gives the same result.
    if (weather_level_filter.isEmpty())
        out["weather_level_filter"] = "none";
    return out;
}

ordered_json AlertConfig::to_json() const
{
    ordered_json out = plain_json(*this);
    // Written whatever the member holds, in step with validate(), which forces the member to the
    // same word.
    out["alert_feedback_mode"] = "tts";
    return out;
}

ordered_json WebSocketConfig::to_json() const
{
    ordered_json out = plain_json(*this);
    // Normalised copies go into the output, so it is uniform even if the section was changed after
    // its last validate().
    out["vedad_host"] = normalize_vedad_host(vedad_host).toStdString();
    out["nerith_endpoint_mode"] = normalize_nerith_endpoint_mode(nerith_endpoint_mode).toStdString();
    return out;
}

ordered_json TranslationConfig::to_json() const
{
    return plain_json(*this);
}
ordered_json LogConfig::to_json() const
{
    return plain_json(*this);
}

QStringList MessageConfig::parse_flag_names()
{
    QStringList names;
    for (const auto& info : fields()) {
        // The flags are found by name alone: any field with _parse_ in its name joins the list,
        // whatever its type. Keep that in mind when naming a new one.
        if (QByteArray(info.name).contains("_parse_"))
            names << field_key(info);
    }
    return names;
}

// ---- validation -------------------------------------------------------------------

bool GUIConfig::validate()
{
    const QString prefix = QStringLiteral("GUI配置验证失败");
    // The size and speed checks reject and return at the first failure, so after a false result
    // the repairs further down have not run. The limits are read from the field rules, while the
    // messages spell them out; a changed limit needs both edited.
    if (!in_range(*this, "font_size", font_size))
        return fail(prefix, QStringLiteral("字体大小必须在10-100之间"));
    if (!in_range(*this, "text_speed", text_speed))
        return fail(prefix, QStringLiteral("滚动速度必须在0.1-20.0之间"));
    if (!in_range(*this, "opacity", opacity))
        return fail(prefix, QStringLiteral("不透明度必须在0.1-1.0之间"));
    if (!in_range(*this, "window_width", window_width))
        return fail(prefix, QStringLiteral("窗口宽度必须在800-20000之间"));
    if (!in_range(*this, "window_height", window_height))
        return fail(prefix, QStringLiteral("窗口高度必须在100-5000之间"));

    // A position is either saved as a pair or not at all.
    auto reset_position = [this](const char* name, int& member) {
        // The mark is checked separately because a field holding -1 skips in_range and the mark
        // check inside it. A bad value from the file would then pass unnoticed.
        throw_if_uncomparable(*this, name);
        if (member != -1 && !in_range(*this, name, member)) {
            log_warning(QStringLiteral("%1=%2 超出范围，重置为 -1").arg(QLatin1String(name)).arg(member));
            member = -1;
        }
    };
    reset_position("window_x", window_x);
    reset_position("window_y", window_y);
    // With window_x at 200 and window_y just reset to -1, both end at -1, so no half position is
    // left behind.
    if ((window_x == -1) != (window_y == -1)) {
        window_x = -1;
        window_y = -1;
    }

    if (!in_range(*this, "target_fps", target_fps))
        return fail(prefix, QStringLiteral("目标帧率必须在1-240之间"));
    if (render_backend != QLatin1String("cpu") && render_backend != QLatin1String("opengl"))
        return fail(prefix, QStringLiteral("render_backend 必须为 cpu 或 opengl"));

    performance_mode = normalize_performance_mode(performance_mode);
    background_blur_radius = clamp_int(background_blur_radius, 0, 40);
    // Only these four counts are kept. Others fall to 0 and not to the nearest one, so 6 becomes
    // 0.
    if (opengl_msaa_samples != 0 && opengl_msaa_samples != 2 && opengl_msaa_samples != 4
        && opengl_msaa_samples != 8)
        opengl_msaa_samples = 0;
    // Zero selects a middle value and is replaced before the clamp, which would otherwise turn it
    // into the lower limit. So 0 gives 16, 2 gives 4 and 100 gives 32.
    image_cache_max = clamp_int(image_cache_max == 0 ? 16 : image_cache_max, 4, 32);
    text_texture_cache_max = clamp_int(text_texture_cache_max == 0 ? 10 : text_texture_cache_max, 4, 24);
    // NaN is tested first because the max and min calls would quietly turn it into 0.0 instead of
    // 0.35. Ordinary values are clamped, so 1.5 becomes 0.9.
    background_overlay_opacity = std::isnan(background_overlay_opacity)
        ? 0.35
        : std::min(0.9, std::max(0.0, background_overlay_opacity));
    background_image_path = background_image_path.trimmed();
    watermark_angle = one_of(watermark_angle, { "horizontal", "45" }, "horizontal");
    if (watermark_font_size < 0)
        watermark_font_size = 0;
    watermark_position = one_of(watermark_position,
        { "diagonal", "top_left", "top_right", "bottom_left", "bottom_right" }, "diagonal");
    auto_update_package_kind = one_of(auto_update_package_kind, { "installer", "zip" }, "installer");
    // A timeout outside 5 to 120 goes to 15, not to the nearer limit: 300 becomes 15.
    if (auto_update_timeout_seconds < 5 || auto_update_timeout_seconds > 120)
        auto_update_timeout_seconds = 15;

    QString url = auto_update_manifest_url.trimmed();
    // An address that contains the retired location anywhere, in any letter case, is replaced as
    // if it were empty. The length cut is an else branch, so it applies only to an address that is
    // kept.
    if (url.isEmpty() || url.contains(retired_update_manifest_location(), Qt::CaseInsensitive))
        url = auto_update_manifest_url_default();
    else if (py::cp_len(url) > 2048)
        url = py::cp_left(url, 2048);
    auto_update_manifest_url = url;
    return true;
}

bool MessageConfig::validate()
{
    const QString prefix = QStringLiteral("消息配置验证失败");
    // The mark has to be checked before the number. After a failed load the field still holds its
    // earlier value, which could pass the comparison and hide the bad entry. The same pairing
    // repeats below.
    throw_if_uncomparable(*this, "max_message_length");
    if (max_message_length < 0)
        return fail(prefix, QStringLiteral("消息最大长度不能为负数"));
    throw_if_uncomparable(*this, "display_duration");
    if (display_duration < 0)
        return fail(prefix, QStringLiteral("显示持续时间不能为负数"));
    throw_if_uncomparable(*this, "max_warning_inactivity_time");
    if (max_warning_inactivity_time <= 0)
        return fail(prefix, QStringLiteral("预警无活动时长必须大于0"));
    throw_if_uncomparable(*this, "warning_shock_validity_seconds");
    if (warning_shock_validity_seconds <= 0)
        return fail(prefix, QStringLiteral("预警发震时间有效期必须大于0"));
    throw_if_uncomparable(*this, "warning_shock_validity_seconds_nied");
    // This value must be settled before the next one, which takes the larger of the two. With a
    // general validity of 600, a 0 here becomes 600, and a 0 for early_est then also gives 600.
    // With 900 here, early_est would get 900.
    if (warning_shock_validity_seconds_nied <= 0)
        warning_shock_validity_seconds_nied = warning_shock_validity_seconds;
    throw_if_uncomparable(*this, "warning_shock_validity_seconds_early_est");
    if (warning_shock_validity_seconds_early_est <= 0)
        warning_shock_validity_seconds_early_est
            = std::max(warning_shock_validity_seconds, warning_shock_validity_seconds_nied);
    throw_if_uncomparable(*this, "warning_min_display_seconds");
    if (warning_min_display_seconds <= 0)
        return fail(prefix, QStringLiteral("预警最少展示时长必须大于0"));
    // Too long a time is lowered and not rejected, so 1200 becomes 900, while zero or less fails
    // above.
    if (warning_min_display_seconds > 900)
        warning_min_display_seconds = 900;
    throw_if_uncomparable(*this, "max_report_inactivity_time");
    if (max_report_inactivity_time <= 0)
        return fail(prefix, QStringLiteral("速报无活动时长必须大于0"));
    throw_if_uncomparable(*this, "max_other_inactivity_time");
    if (max_other_inactivity_time <= 0)
        return fail(prefix, QStringLiteral("其他消息无活动时长必须大于0"));
    if (!in_range(*this, "custom_text_return_seconds", custom_text_return_seconds))
        return fail(prefix, QStringLiteral("custom_text_return_seconds 必须在 1–3600 之间"));

    QString level = trimmed_lower(weather_level_filter);
    if (level.isEmpty())
        level = QStringLiteral("none");
    // After trimming and lowercasing, " Red " is accepted as "red"; an unknown level turns the
    // filter to "none" without failing validation.
    weather_level_filter = one_of(level, { "none", "yellow_up", "orange_up", "red" }, "none");
    return true;
}

bool AlertConfig::validate()
{
    // Every step repairs; only a loaded value that cannot be compared or
    // converted stops the walk, and that is reported here, not thrown.
    try {
        throw_if_uncomparable(*this, "min_magnitude");
        if (min_magnitude < 0)
            min_magnitude = 0.0;
        throw_if_uncomparable(*this, "flash_interval_ms");
        flash_interval_ms = clamp_int(flash_interval_ms, 50, 2000);
        // Overwritten on every run, so a different scope in the file has no effect after
        // validation.
        flash_scope = QStringLiteral("scrolling_only");
        // Only a blank colour is replaced; other text is kept as given.
        if (flash_color.trimmed().isEmpty())
            flash_color = QStringLiteral("#FF0000");
        throw_if_uncomparable(*this, "flash_max_alpha");
        flash_max_alpha = clamp_int(flash_max_alpha, 30, 255);
        nhk_news_bell_path = nhk_news_bell_path.trimmed();
        jma_eew_alert_sound_path = jma_eew_alert_sound_path.trimmed();
        nhk_news_bell_repeat = clamp_int(nhk_news_bell_repeat, 1, 10);
        jma_eew_alert_sound_repeat = clamp_int(jma_eew_alert_sound_repeat, 1, 10);
        alert_feedback_mode = QStringLiteral("tts");
        // The loop works on pointers to the members, so each counter is clamped in place. A 0
        // becomes 1 and 25 becomes 10.
        for (int* repeat : { &felt_tts_repeat, &critical_tts_repeat, &report_tts_repeat, &weather_tts_repeat,
                 &tsunami_tts_repeat })
            *repeat = clamp_int(*repeat, 1, 10);
        tts_playback_mode
            = one_of(trimmed_lower(tts_playback_mode), { "supplement", "replace" }, "supplement");
        tts_voice = tts_voice.trimmed();
        tts_repeat_policy
            = one_of(trimmed_lower(tts_repeat_policy), { "smart", "first_only", "always" }, "smart");

        QString policy = trimmed_lower(warning_feedback_policy);
        // These spellings are folded into one name before the list check. Since the fallback is
        // that same name, the result is either "smart" or "first_received".
        if (policy.isEmpty() || policy == QLatin1String("first_report_only")
            || policy == QLatin1String("first_only"))
            policy = QStringLiteral("first_received");
        warning_feedback_policy = one_of(policy, { "smart", "first_received" }, "first_received");

        tts_rate = clamp_int(tts_rate, 80, 300);
        tts_cooldown_seconds = clamp_int(tts_cooldown_seconds, 0, 600);
    } catch (const SectionValueError& e) {
        // Steps before the failing one keep their effect. If flash_max_alpha carries the mark, the
        // interval and colour are already repaired, but the repeat counts and speech settings are
        // untouched.
        log_error(QStringLiteral("告警配置验证失败: ") + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

bool WebSocketConfig::validate()
{
    const QString prefix = QStringLiteral("WebSocket配置验证失败");
    throw_if_uncomparable(*this, "reconnect_interval");
    if (reconnect_interval <= 0)
        return fail(prefix, QStringLiteral("重连间隔必须大于0"));
    throw_if_uncomparable(*this, "max_reconnect_attempts");
    // -1 is the lowest value accepted, and 0 passes too; -2 fails.
    if (max_reconnect_attempts < -1)
        return fail(prefix, QStringLiteral("最大重连次数必须≥-1"));
    throw_if_uncomparable(*this, "ping_interval");
    if (ping_interval <= 0)
        return fail(prefix, QStringLiteral("心跳间隔必须大于0"));
    throw_if_uncomparable(*this, "ping_timeout");
    if (ping_timeout <= 0)
        return fail(prefix, QStringLiteral("心跳超时必须大于0"));
    throw_if_uncomparable(*this, "close_timeout");
    if (close_timeout <= 0)
        return fail(prefix, QStringLiteral("关闭超时必须大于0"));
    throw_if_uncomparable(*this, "connection_timeout");
    if (connection_timeout <= 0)
        return fail(prefix, QStringLiteral("连接超时必须大于0"));
    throw_if_uncomparable(*this, "startup_stagger_seconds");
    // Written as a negated comparison so that NaN is rejected as well; a plain test for less than
    // 0 would let it through. Zero is allowed.
    if (!(startup_stagger_seconds >= 0))
        return fail(prefix, QStringLiteral("启动建连间隔不能为负"));
    // Reached only when all the number checks pass, so a rejected section keeps its host and mode
    // as loaded.
    vedad_host = normalize_vedad_host(vedad_host);
    nerith_endpoint_mode = normalize_nerith_endpoint_mode(nerith_endpoint_mode);
    return true;
}

bool TranslationConfig::validate()
{
    // The two options exclude each other: when both are on, translation wins and the place name
    // fix is switched off in the section itself.
    if (enabled && use_place_name_fix)
        use_place_name_fix = false;
    // Missing credentials only produce warnings, and translation stays enabled. This method
    // returns true in every case, so an incomplete account does not make the configuration
    // invalid.
    if (enabled && baidu_app_id.trimmed().isEmpty())
        log_warning(QStringLiteral("百度翻译已启用但未配置 AppID，翻译功能将不可用"));
    if (enabled && baidu_secret.trimmed().isEmpty())
        log_warning(QStringLiteral("百度翻译已启用但未配置密钥，翻译功能将不可用"));
    return true;
}

bool LogConfig::validate()
{
    const QString prefix = QStringLiteral("日志配置验证失败");
    throw_if_uncomparable(*this, "max_log_size");
    if (max_log_size <= 0)
        return fail(prefix, QStringLiteral("日志大小必须大于0"));
    // Too large a size is rejected and not lowered: 1000 passes and 1001 fails.
    if (max_log_size > 1000)
        return fail(prefix, QStringLiteral("日志大小不能超过1000MB"));
    return true;
}

}
