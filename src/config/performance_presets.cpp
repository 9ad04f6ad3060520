/*
 * Turns a performance mode into concrete settings and writes them into a configuration. Section
 * builders each return a JSON object for one mode, get_preset_payload joins them, and
 * apply_performance_preset lays them over the given state, then runs the source rules, the mutual
 * exclusions and the validation before it rebuilds the URL list. Snapshots of the data-source
 * settings, taken before and after, tell the caller whether the sources changed. A separate part
 * picks a mode from the machine's memory and processor count.
 */
#include "config/performance_presets.h"

#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_rules.h"
#include "platform/platform.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace velmora {

namespace {

std::string s(const QString& q)
{
    return q.toStdString();
}

// DuDav early-warning and CEA/CENC switches: on in every preset but medium,
// which restores their defaults.
const QStringList& vedad_core_flags()
{
    static const QStringList f { "vedad_parse_jma_eew", "vedad_parse_cwa_eew", "vedad_parse_sa_eew",
        "vedad_parse_kma_eew", "vedad_parse_cea", "vedad_parse_cea_pr", "vedad_parse_cenc" };
    return f;
}

// On in high and extreme, off in low; medium restores their defaults.
const QStringList& vedad_report_flags()
{
    static const QStringList f { "vedad_parse_cwa", "vedad_parse_hko", "vedad_parse_usgs", "vedad_parse_emsc",
        "vedad_parse_bcsf", "vedad_parse_gfz", "vedad_parse_usp", "vedad_parse_kma", "vedad_parse_bmkg",
        "vedad_parse_geonet", "vedad_parse_tmd", "vedad_parse_ingv", "vedad_parse_mmd", "vedad_parse_beijing",
        "vedad_parse_yunnan", "vedad_parse_ningxia", "vedad_parse_jma_volcano", "vedad_parse_tsunami",
        "vedad_parse_ntwc", "vedad_parse_ptwc", "vedad_parse_incois", "vedad_parse_jma_tsunami",
        "vedad_parse_cat_tsunami", "vedad_parse_cwa_tsunami", "vedad_parse_early_est", "vedad_parse_cmt_usgs",
        "vedad_parse_cmt_emsc", "vedad_parse_cmt_cenc", "vedad_parse_cmt_ingv", "vedad_parse_phivolcs",
        "vedad_parse_sgc", "vedad_parse_ga", "vedad_parse_cenais" };
    return f;
}

// Left alone by medium, so a low-then-medium user keeps them off.
const QStringList& vedad_extra_flags()
{
    static const QStringList f { "vedad_parse_gsras", "vedad_parse_bgs", "vedad_parse_ipma",
        "vedad_parse_ssn", "vedad_parse_afad", "vedad_parse_sed", "vedad_parse_noa", "vedad_parse_scsn",
        "vedad_parse_iag", "vedad_parse_igp", "vedad_parse_nepal" };
    return f;
}

// Stays on even in low. The volcano switch of the same family is kept out of this list because low
// turns it off.
const QStringList& ali_core_flags()
{
    static const QStringList f { "ali_all_parse_nied", "ali_all_parse_early_est", "ali_all_parse_bmkg",
        "ali_all_parse_cq_eew" };
    return f;
}

// The part of the Nerith switches that low leaves on; high and extreme turn on the whole table.
const QStringList& nerith_core_flags()
{
    static const QStringList f { "nerith_parse_cea", "nerith_parse_cea_pr", "nerith_parse_cwa_eew",
        "nerith_parse_jma_eew", "nerith_parse_sa", "nerith_parse_kma_eew", "nerith_parse_early_est",
        "nerith_parse_cenc" };
    return f;
}

// Taken from the table, so a row added there reaches the presets, the medium restore and the
// snapshot without a change here.
QStringList nerith_all_flags()
{
    QStringList out;
    for (const auto& row : NERITH_SHORT_TO_PARSE_FLAG)
        out << row.second;
    return out;
}

// The message switches medium puts back to their defaults.
QStringList medium_default_message_fields()
{
    // The two vedad and openquake switches vedad_parse_typhoon and openquake_parse_cma are not
    // listed, so the medium restore does not touch them.
    QStringList f { "enable_china_intensity", "enable_felt_alert_flow", "enable_strong_felt_alert_flow" };
    f << vedad_core_flags() << vedad_report_flags() << QStringLiteral("vedad_parse_weatheralarm")
      << ali_core_flags() << QStringLiteral("ali_all_parse_jma_volcano")
      << QStringLiteral("p2pquake_parse_551") << QStringLiteral("p2pquake_parse_552") << nerith_all_flags();
    return f;
}

// The same fields that alert_section can write in the other modes, so medium undoes what an
// earlier preset left in them.
const QStringList& medium_default_alert_fields()
{
    static const QStringList f { "enabled", "alert_feedback_mode", "felt_tts_enabled", "critical_tts_enabled",
        "weather_tts_enabled", "tsunami_tts_enabled" };
    return f;
}

// Expects a canonical mode. High has no test of its own: it gets whatever remains after low,
// medium and extreme.
Json gui_section(const QString& m)
{
    const bool low = m == PERFORMANCE_MODE_LOW, med = m == PERFORMANCE_MODE_MEDIUM,
               ext = m == PERFORMANCE_MODE_EXTREME;
    const bool cpu = low || med;
    Json g = Json::object();
    g["render_backend"] = cpu ? "cpu" : "opengl";
    g["use_gpu_rendering"] = !cpu;
    g["target_fps"] = ext ? 60 : 30;
    g["vsync_enabled"] = !low;
    g["toast_notifications_enabled"] = ext;
    g["minimize_to_tray"] = !cpu;
    g["auto_update_check_on_startup"] = !low;
    g["background_blur_radius"] = cpu ? 0 : (ext ? 8 : 4);
    // These chains read low, medium, extreme and then high, so high is the last number although it
    // is not the largest: 4, 6, 12 and 8 here.
    g["image_cache_max"] = low ? 4 : med ? 6 : ext ? 12 : 8;
    g["text_texture_cache_max"] = low ? 4 : med ? 5 : ext ? 8 : 6;
    g["opengl_msaa_samples"] = ext ? 2 : 0;
    return g;
}

Json message_section(const QString& m)
{
    const bool low = m == PERFORMANCE_MODE_LOW, med = m == PERFORMANCE_MODE_MEDIUM,
               ext = m == PERFORMANCE_MODE_EXTREME;
    Json g = Json::object();
    g["message_queue_maxsize"] = low ? 24 : med ? 32 : ext ? 56 : 48;
    g["message_buffer_max_size"] = low ? 12 : med ? 16 : ext ? 24 : 20;
    if (med)
        return g; // the rest is the defaults, restored separately
    // Medium has returned by now, so this means high or extreme.
    const bool high = !low;
    g["enable_china_intensity"] = high;
    g["enable_felt_alert_flow"] = ext;
    g["enable_strong_felt_alert_flow"] = high;
    for (const auto& f : vedad_core_flags())
        g[s(f)] = true;
    for (const auto& f : vedad_report_flags())
        g[s(f)] = high;
    g["vedad_parse_weatheralarm"] = false;
    for (const auto& f : vedad_extra_flags())
        g[s(f)] = high;
    g["vedad_parse_typhoon"] = false;
    // Low puts no value for this switch in the payload, whereas the typhoon switch above is
    // written as off in low too.
    if (high)
        g["openquake_parse_cma"] = false;
    for (const auto& f : ali_core_flags())
        g[s(f)] = true;
    g["ali_all_parse_jma_volcano"] = high;
    g["p2pquake_parse_551"] = false;
    g["p2pquake_parse_552"] = high;
    const QStringList core = nerith_core_flags();
    // In low a switch is on only if it is a core one: nerith_parse_cenc is true, a flag outside
    // the core list is false.
    for (const auto& f : nerith_all_flags())
        g[s(f)] = high || core.contains(f);
    return g;
}

// Medium gives an empty object because apply_performance_preset restores the alert defaults
// itself. The weather and tsunami speech switches are written by low alone; high and extreme carry
// no value for them.
Json alert_section(const QString& m)
{
    Json a = Json::object();
    if (m == PERFORMANCE_MODE_MEDIUM)
        return a;
    const bool low = m == PERFORMANCE_MODE_LOW;
    a["enabled"] = !low;
    a["alert_feedback_mode"] = "tts";
    a["felt_tts_enabled"] = false;
    a["critical_tts_enabled"] = false;
    if (low) {
        a["weather_tts_enabled"] = false;
        a["tsunami_tts_enabled"] = false;
    }
    return a;
}

// Medium carries nothing and, unlike the message and alert sections, has no restore step, so it
// does not reset the translation settings to defaults.
Json translation_section(const QString& m)
{
    Json t = Json::object();
    if (m != PERFORMANCE_MODE_MEDIUM) {
        t["enabled"] = false;
        t["use_place_name_fix"] = true;
    }
    return t;
}

// Three levels of switches: the P2PQUAKE HTTP keys are off in each preset, those set with !low
// come on from medium upwards, and those set with high need high or extreme. A source without an
// entry here, such as a custom one, is not part of the payload.
Json sources_section(const QString& m)
{
    const bool low = m == PERFORMANCE_MODE_LOW, med = m == PERFORMANCE_MODE_MEDIUM;
    const bool high = !low && !med;
    Json e = Json::object();
    for (const auto& k : P2PQUAKE_HTTP_SOURCE_KEYS)
        e[s(k)] = false;
    e[s(NERITH_TYPHOON_HTTP)] = !low;
    for (const QString& k :
        QStringList { WOLFX_ALL_EEW_URL, WOLFX_CWA_EEW_URL, WOLFX_CENC_EQLIST_URL, WOLFX_JMA_EQLIST_URL })
        e[s(k)] = high;
    e[s(NOWQUAKE_CENCINT_WSS_URL)] = high;
    e[s(P2PQUAKE_WSS_URL)] = high;
    for (const auto& k : NERITH_SUB_SOURCE_KEYS)
        e[s(k)] = high;
    e[s(NERITH_MASTER_KEY)] = high;
    e[s(WOLFX_MASTER_KEY)] = high;
    e[s(AUX_SOURCES_MASTER_KEY)] = !low;
    e[s(KREL_MASTER_KEY)] = !low;
    e[s(KREL_ALL_URL)] = !low;
    return e;
}

Json poll_section(const QString& m)
{
    Json p = Json::object();
    for (const auto& row : DEFAULT_HTTP_POLL_INTERVALS) {
        qint64 v = row.second;
        // Low polls 2.5 times less often. In the default rounding mode halves go to the even
        // number, so 3 s gives 7.5 and then 8, while 5 s gives 12.5 and then 12. The lower bound
        // keeps a tiny period from becoming zero.
        if (m == PERFORMANCE_MODE_LOW)
            v = std::max<qint64>(1, static_cast<qint64>(std::nearbyint(row.second * 2.5)));
        p[s(row.first)] = v;
    }
    return p;
}

}

// Looked up by the normalized mode, so "standard" or an unknown text gets the medium label and not
// an empty one.
QString performance_mode_label(const QString& mode)
{
    static const QHash<QString, QString> labels {
        { PERFORMANCE_MODE_LOW, QStringLiteral("低性能模式") },
        { PERFORMANCE_MODE_MEDIUM, QStringLiteral("中性能模式") },
        { PERFORMANCE_MODE_HIGH, QStringLiteral("高性能模式") },
        { PERFORMANCE_MODE_EXTREME, QStringLiteral("极致模式") },
        { PERFORMANCE_MODE_CUSTOM, QStringLiteral("自定义（未跟随预设）") },
    };
    return labels.value(normalize_performance_mode(mode));
}

QString performance_mode_budget_hint(const QString& mode)
{
    // The pairs are CPU percent and megabytes. They only feed the text below; no limit is set from
    // them.
    static const QHash<QString, std::pair<int, int>> budgets {
        { PERFORMANCE_MODE_LOW, { 2, 100 } },
        { PERFORMANCE_MODE_MEDIUM, { 3, 160 } },
        { PERFORMANCE_MODE_HIGH, { 4, 210 } },
        { PERFORMANCE_MODE_EXTREME, { 5, 220 } },
        { PERFORMANCE_MODE_CUSTOM, { 3, 70 } },
    };
    const auto b = budgets.value(normalize_performance_mode(mode));
    // Each arg call fills the lowest placeholder left, so the percentage has to come first.
    return QStringLiteral("CPU 占用不大于 %1%，内存占用不高于 %2MB").arg(b.first).arg(b.second);
}

// A reader supplied in machine replaces the platform query. Zero or less from either counts as
// unknown and becomes 4096 MB.
qint64 get_system_total_memory_mb(const MachineInfo& machine)
{
    qint64 mb = 0;
    if (machine.total_memory_mb) {
        mb = machine.total_memory_mb();
    } else {
        mb = platform::physical_memory_bytes() / (1024 * 1024);
    }
    return mb > 0 ? mb : 4096;
}

// hardware_concurrency may return 0 when the count is unknown. The fallback of 2 then leads
// detect_auto_performance_mode to low, whatever the memory size.
int get_processor_count(const MachineInfo& machine)
{
    const int n = machine.processor_count ? machine.processor_count()
                                          : static_cast<int>(std::thread::hardware_concurrency());
    return n > 0 ? n : 2;
}

// The weaker of the two figures decides, because either one alone is enough to stop at a tier.
// 16384 MB with 4 processors gives medium, 8192 MB with 8 gives high, and extreme needs at least
// 12288 MB and 7 processors.
QString detect_auto_performance_mode(qint64 memory_mb, int processors)
{
    // The same fallbacks as in the readers above, since this overload can be called with raw
    // figures.
    if (memory_mb <= 0)
        memory_mb = 4096;
    if (processors <= 0)
        processors = 2;
    if (memory_mb < 3072 || processors <= 2)
        return PERFORMANCE_MODE_LOW;
    if (memory_mb < 6144 || processors <= 4)
        return PERFORMANCE_MODE_MEDIUM;
    if (memory_mb < 12288 || processors <= 6)
        return PERFORMANCE_MODE_HIGH;
    return PERFORMANCE_MODE_EXTREME;
}

QString detect_auto_performance_mode(const MachineInfo& machine)
{
    return detect_auto_performance_mode(get_system_total_memory_mb(machine), get_processor_count(machine));
}

Json get_preset_payload(const QString& mode)
{
    const QString m = normalize_performance_mode(mode);
    // Custom means that no preset is followed, so it has no payload. An unknown name does not get
    // here: it has already become medium.
    if (m == PERFORMANCE_MODE_CUSTOM)
        throw std::invalid_argument(QStringLiteral("未知性能模式: %1").arg(mode).toStdString());
    Json p = Json::object();
    p["gui"] = gui_section(m);
    p["message"] = message_section(m);
    p["alert"] = alert_section(m);
    p["translation"] = translation_section(m);
    p["enabled_sources"] = sources_section(m);
    p["http_poll_intervals"] = poll_section(m);
    return p;
}

// The snapshot stores bare true and false values by position, so this order gives them their
// meaning. The list is built once, which keeps two snapshots comparable entry by entry.
const QStringList& snapshot_parse_switch_names()
{
    static const QStringList names = [] {
        QStringList n { QStringLiteral("use_custom_text") };
        n << QStringLiteral("vedad_parse_jma_eew") << QStringLiteral("vedad_parse_jma")
          << QStringLiteral("vedad_parse_cwa_eew") << QStringLiteral("vedad_parse_sa_eew")
          << QStringLiteral("vedad_parse_kma_eew") << QStringLiteral("vedad_parse_cea")
          << QStringLiteral("vedad_parse_cea_pr") << QStringLiteral("vedad_parse_cenc");
        n << vedad_report_flags() << QStringLiteral("vedad_parse_weatheralarm") << vedad_extra_flags()
          << QStringLiteral("vedad_parse_typhoon");
        n << QStringLiteral("ali_all_parse_nied") << QStringLiteral("ali_all_parse_early_est")
          << QStringLiteral("ali_all_parse_jma_volcano") << QStringLiteral("ali_all_parse_bmkg")
          << QStringLiteral("ali_all_parse_cq_eew");
        n << QStringLiteral("p2pquake_parse_551") << QStringLiteral("p2pquake_parse_552");
        n << nerith_all_flags();
        return n;
    }();
    return names;
}

DataSourceSnapshot data_source_snapshot(const ConfigState& state)
{
    DataSourceSnapshot snap;
    snap.ws_urls = state.ws_urls;
    snap.enabled_sources = state.enabled_sources.entries();
    // Sorted so that the same switches added in another order compare as equal. Comparing UCS-4
    // orders by code point; QString's own operator would go by UTF-16 units, which differ for
    // characters outside the basic plane.
    std::sort(snap.enabled_sources.begin(), snap.enabled_sources.end(),
        [](const auto& a, const auto& b) { return a.first.toUcs4() < b.first.toUcs4(); });
    snap.custom_data_source_url = state.custom_data_source_url.trimmed();
    snap.data_provider = state.data_provider;
    const Json m = section_to_json(state.message_config);
    for (const auto& name : snapshot_parse_switch_names()) {
        // A name missing from the section is recorded as off and still takes its place, so the
        // later positions do not shift.
        auto it = m.find(s(name));
        snap.parse_switches.push_back(it != m.end() && py::truthy(*it));
    }
    return snap;
}

DataSourceSnapshot data_source_snapshot(const Config& config)
{
    return data_source_snapshot(config.snapshot());
}

// Changes c in place. The only deliberate throw comes before the first write, so a refused mode
// leaves c as it was.
PresetApplyResult apply_performance_preset(ConfigState& c, const QString& mode)
{
    const QString m = normalize_performance_mode(mode);
    if (m == PERFORMANCE_MODE_CUSTOM)
        throw std::invalid_argument(QStringLiteral("无法应用性能模式: %1").arg(mode).toStdString());

    // An empty backend counts as cpu both here and at the end, so going from empty to "cpu" is not
    // reported as a change.
    QString old_backend = c.gui_config.render_backend;
    if (old_backend.isEmpty())
        old_backend = QStringLiteral("cpu");
    // Has to be taken before the first section is written, or the comparison at the end would miss
    // those changes.
    const DataSourceSnapshot before = data_source_snapshot(c);

    const Json payload = get_preset_payload(m);
    section_apply_json(c.gui_config, payload["gui"]);
    section_apply_json(c.message_config, payload["message"]);

    if (m == PERFORMANCE_MODE_MEDIUM) {
        // The defaults are read from a freshly built section, so medium follows any change made to
        // them there.
        const Json msg_defaults = section_to_json(MessageConfig());
        Json restore = Json::object();
        for (const auto& f : medium_default_message_fields()) {
            auto it = msg_defaults.find(s(f));
            // A name the defaults do not hold is left out, so the restore carries real values
            // only.
            if (it != msg_defaults.end())
                restore[s(f)] = *it;
        }
        section_apply_json(c.message_config, restore);
        const Json alert_defaults = section_to_json(AlertConfig());
        Json alert_restore = Json::object();
        for (const auto& f : medium_default_alert_fields()) {
            auto it = alert_defaults.find(s(f));
            if (it != alert_defaults.end())
                alert_restore[s(f)] = *it;
        }
        section_apply_json(c.alert_config, alert_restore);
    }

    section_apply_json(c.alert_config, payload["alert"]);
    section_apply_json(c.translation_config, payload["translation"]);

    // Existing keys are replaced in place and keep their position; new ones go to the end. Keys
    // outside the payload keep their switch.
    for (auto it = payload["enabled_sources"].begin(); it != payload["enabled_sources"].end(); ++it)
        c.enabled_sources.set(QString::fromStdString(it.key()), it->get<bool>());

    // These rules work on the switches just written, so they come after the loop and before the
    // URL list is built.
    source_rules::sync_p2pquake_http_with_wss(c);
    source_rules::ensure_nerith_source_defaults(c);
    source_rules::ensure_wolfx_source_defaults(c);

    // Has to follow both the message payload and the medium restore, because either could turn on
    // again a switch that the exclusion had turned off.
    enforce_weather_source_mutex(c.message_config, normalize_data_provider(c.data_provider));
    enforce_jma_report_mutex(c.message_config);

    // A period that cannot be read as seconds becomes 1.
    for (auto it = payload["http_poll_intervals"].begin(); it != payload["http_poll_intervals"].end(); ++it)
        c.http_poll_intervals.set(
            QString::fromStdString(it.key()), source_rules::poll_seconds_from_json(*it).value_or(1));
    source_rules::ensure_http_poll_interval_defaults(c);

    // The canonical name is stored, so a request for "standard" is recorded as medium.
    c.gui_config.performance_mode = m;

    // Repairs only; the preset's own values are all in range.
    try {
        // The four run in sequence, so an exception from one skips those after it, but the preset
        // still counts as applied.
        c.gui_config.validate();
        c.message_config.validate();
        c.alert_config.validate();
        c.translation_config.validate();
    } catch (const std::exception&) {
    }

    // Built from the final switches, and before the second snapshot, which includes this list.
    c.ws_urls = source_rules::build_ws_urls_ordered(c);

    PresetApplyResult r;
    QString new_backend = c.gui_config.render_backend;
    if (new_backend.isEmpty())
        new_backend = QStringLiteral("cpu");
    r.render_backend_changed = new_backend != old_backend;
    // Compares the state after the rules and exclusions have run, so a preset that ends with the
    // same sources reports no change even though it rewrote them.
    r.sources_changed = data_source_snapshot(c) != before;
    // A preset does not ask for a restart; the two change flags tell the caller what to act on.
    r.needs_restart = false;
    r.mode = m;
    return r;
}

}
