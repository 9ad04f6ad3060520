/*
 * Turns messages into spoken announcements on worker threads. trigger() filters the kind and
 * queues announce(), which follows one of three paths: weather and tsunami bulletins, earthquake
 * reports, or early warnings. Each path checks its switch, registers messages it skips as backlog
 * (or as too old, for reports and warnings), removes repeats and calls speak_blocking() under
 * m_play_lock, so one announcement is spoken at a time. Warnings share their memory with the alert
 * sounds through FeedbackDedup; the other two paths keep their own under m_state_lock, which is
 * released before the play lock is taken.
 */
#include "utils/alerts/speech_announcer.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/rule_values.h"
#include "base/time_utils.h"
#include "utils/alerts/alert_sound_rules.h"
#include "utils/alerts/spoken_scripts.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace velmora {

namespace {

QString trimmed(const ParsedData& record, const QString& key)
{
    return rule_values::trimmed_text(record.value(key));
}

QString raw_event_id(const ParsedData& record)
{
    const QString id = trimmed(record, keys::event_id);
    return id.isEmpty() ? trimmed(record, keys::id) : id;
}

// Gives the kind of determination a CENC report carries: "official", "auto", the bare text if it
// is neither, or "unknown" if there is none. Other sources give an empty string.
// is_same_report_event() uses it to tell an automatic result from the official one that follows.
QString cenc_determination(const ParsedData& record)
{
    if (rule_values::norm_source_type(record.value(keys::source_type)) != QLatin1String("cenc"))
        return QString();
    QString info = trimmed(record, keys::info_type);
    if (info.isEmpty())
        info = trimmed(record, keys::infoTypeName);
    info = strip_brackets(info);
    if (info.contains(QStringLiteral("正式测定")))
        return QStringLiteral("official");
    if (info.contains(QStringLiteral("自动测定")))
        return QStringLiteral("auto");
    return info.isEmpty() ? QStringLiteral("unknown") : info;
}

double magnitude_of(const ParsedData& record)
{
    return py::to_float(record.value(keys::magnitude)).value_or(0.0);
}

bool is_tsunami(const ParsedData& record)
{
    return py::truthy(record.value(keys::is_tsunami));
}

}

std::optional<double> message_age_seconds(const ParsedData& record)
{
    const QString text = trimmed(record, keys::shock_time);
    const std::optional<QDateTime> t = text.isEmpty() ? std::nullopt : parse_display_time(text);
    if (!t || !t->isValid())
        return std::nullopt;
    // Positive for a past origin time and negative for one ahead of the clock. Callers treat a
    // missing age as not too old.
    return t->msecsTo(now_in_display_tz()) / 1000.0;
}

// Decides whether two reports describe the same event, trying the strongest evidence first: ids,
// then source with time and place, then physical closeness. Two CENC reports with different
// determinations never match, so an official result is spoken even after the automatic one for the
// same earthquake.
bool is_same_report_event(const ParsedData& fresh, const ParsedData& spoken)
{
    const QString cenc = QStringLiteral("cenc");
    const bool both_cenc = rule_values::norm_source_type(fresh.value(keys::source_type)) == cenc
        && rule_values::norm_source_type(spoken.value(keys::source_type)) == cenc;
    const bool other_determination = both_cenc && cenc_determination(fresh) != cenc_determination(spoken);
    const QString id = raw_event_id(fresh);
    const QString time = trimmed(fresh, keys::shock_time);
    // Between CENC reports of the same determination, an equal id or an equal time text is enough,
    // whatever the place says.
    if (both_cenc && !other_determination
        && ((!id.isEmpty() && id == raw_event_id(spoken))
            || (!time.isEmpty() && time == trimmed(spoken, keys::shock_time))))
        return true;
    if (!id.isEmpty() && id == raw_event_id(spoken))
        return !other_determination;
    const QString type = trimmed(fresh, keys::source_type);
    if (!type.isEmpty() && type == trimmed(spoken, keys::source_type) && !time.isEmpty()
        && time == trimmed(spoken, keys::shock_time)) {
        if (other_determination)
            return false;
        const QString a = sanitize_place_name(trimmed(fresh, keys::place_name));
        const QString b = sanitize_place_name(trimmed(spoken, keys::place_name));
        // One name may be a longer form of the other. An empty name is contained in every string
        // and so matches as well.
        if (a == b || a.contains(b) || b.contains(a))
            return true;
    }
    if (other_determination)
        return false;
    // The receipt time is passed as 0, meaning unknown, so if the new report has no origin time,
    // distance and magnitude decide alone.
    return find_duplicate_index(fresh, { DedupEntry { spoken, 0.0, {} } }).has_value();
}

SpeechAnnouncer::SpeechAnnouncer(SpeechEngine& engine, FeedbackDedup& dedup)
    : m_engine(engine)
    , m_dedup(dedup)
{
}

SpeechAnnouncer::~SpeechAnnouncer() = default;

void SpeechAnnouncer::wait_idle()
{
    m_workers.wait_idle();
}

void SpeechAnnouncer::trigger(const SpeechInputs& inputs, const QString& message_type,
    const ParsedData& record, const QString& display_text)
{
    const QString kind = message_type.trimmed().toLower();
    // An empty kind is let through, because announce() treats it as a warning. Other unknown kinds
    // are dropped before a worker is used.
    if (!kind.isEmpty() && kind != QLatin1String("warning") && kind != QLatin1String("report")
        && kind != QLatin1String("weather"))
        return;
    // The lambda holds copies of all arguments, so the caller's objects may change or go away
    // while the work is queued.
    m_workers.run([this, inputs, message_type, record,
                      display_text] { announce(inputs, message_type, record, display_text); },
        QStringLiteral("TTS 播报失败"));
}

// Expects the caller to hold m_play_lock, which keeps all repeats of one text together. The rate
// is held to 80..300 and the count to 1..10, so a rate of 40 becomes 80 and a count of 0 speaks
// once. The first failure ends the remaining repeats.
void SpeechAnnouncer::speak_blocking(const QString& text, const AlertConfig& alert, int repeat)
{
    if (text.trimmed().isEmpty())
        return;
    const SpeechSettings settings { std::clamp(alert.tts_rate, 80, 300), alert.tts_voice.trimmed() };
    for (int i = 0; i < std::clamp(repeat, 1, 10); ++i)
        if (!m_engine.speak(text, settings))
            return;
}

void SpeechAnnouncer::announce(const SpeechInputs& inputs, const QString& message_type,
    const ParsedData& record, const QString& display_text)
{
    const AlertConfig& alert = inputs.alert;
    QString kind = message_type.trimmed().toLower();
    if (kind.isEmpty())
        kind = QStringLiteral("warning");
    const bool backlog = is_startup_sync_message(record);
    const int max_length = inputs.has_message_section ? inputs.message.max_message_length : 0;

    // Tsunami bulletins arrive as reports with a flag. They must be taken out here, or the report
    // path would apply its magnitude threshold and age limit to them.
    if (kind == QLatin1String("weather") || (kind == QLatin1String("report") && is_tsunami(record))) {
        const bool weather = kind == QLatin1String("weather");
        if (!(weather ? alert.weather_tts_enabled : alert.tsunami_tts_enabled))
            return;
        const QString tier = weather ? QStringLiteral("weather") : QStringLiteral("tsunami");
        // Backlog is registered though not spoken, so a live copy that follows is judged as a
        // repeat rather than as a new event.
        if (backlog) {
            register_seen(tier, record, alert);
            log_debug(weather ? QStringLiteral("启动同步或策略跳过气象 TTS")
                              : QStringLiteral("启动同步跳过海啸 TTS"));
            return;
        }
        const QString script = sanitize_display_text(display_text, max_length);
        // Checked before should_speak_event(), which records the event: a message with nothing to
        // say must not use up its first announcement.
        if (script.isEmpty())
            return;
        // An empty record has nothing to compare, so its text is spoken without a repeat check.
        if (!record.isEmpty() && !should_speak_event(record, alert, tier))
            return;
        std::lock_guard<std::mutex> play(m_play_lock);
        speak_blocking(script, alert, weather ? alert.weather_tts_repeat : alert.tsunami_tts_repeat);
        return;
    }

    if (kind == QLatin1String("report")) {
        if (!alert.report_tts_enabled)
            return;
        const bool exempt
            = py::truthy(record.value(keys::is_typhoon)) || py::truthy(record.value(keys::nerith_typhoon));
        // With a threshold of 4.0 a 3.9 is silent, and so is an unreadable magnitude, which counts
        // as 0. Nothing is remembered here, so a later report of the event that reaches the
        // threshold can still be spoken.
        if (!exempt && inputs.has_message_section && inputs.message.min_report_magnitude > 0
            && magnitude_of(record) < inputs.message.min_report_magnitude)
            return;
        const std::optional<double> age = message_age_seconds(record);
        if (backlog || (age && *age > REPORT_TTS_MAX_AGE_SECONDS)) {
            register_seen(kind, record, alert);
            log_debug(QStringLiteral("启动同步或过期速报，跳过 TTS: source=%1, shock_time=%2")
                          .arg(trimmed(record, keys::source_type), trimmed(record, keys::shock_time)));
            return;
        }
        // Tests and records in one step before waiting for the play lock, so a second copy is
        // dropped even while the first is still queued.
        if (!record.isEmpty() && !remember_report(record))
            return;
        const QString script = build_report_tts_script(record);
        std::lock_guard<std::mutex> play(m_play_lock);
        speak_blocking(script, alert, alert.report_tts_repeat);
        return;
    }

    const std::optional<QString> tier = classify_eew_audio_tier(record, alert);
    // Without a tier the warning is silent and leaves no state. Otherwise the tier selects both
    // the switch and, further down, the repeat count.
    if (!tier || !(*tier == QLatin1String("critical") ? alert.critical_tts_enabled : alert.felt_tts_enabled))
        return;
    const std::optional<double> age = message_age_seconds(record);
    // The age is measured before queueing for the play lock, so time spent waiting behind another
    // announcement does not count against the warning.
    if (backlog || (age && *age > WARNING_TTS_MAX_AGE_SECONDS)) {
        register_seen(kind, record, alert, *tier);
        log_debug(QStringLiteral("预警发震时间已超过 %1 秒或启动同步，跳过 TTS: source=%2, shock_time=%3")
                      .arg(WARNING_TTS_MAX_AGE_SECONDS)
                      .arg(trimmed(record, keys::source_type), trimmed(record, keys::shock_time)));
        return;
    }
    const QString script = build_warning_tts_script(record);
    const int repeat = *tier == QLatin1String("critical") ? alert.critical_tts_repeat : alert.felt_tts_repeat;
    // The decision waits for its turn, so of copies queued behind another
    // announcement the first to get the lock is the one spoken.
    std::lock_guard<std::mutex> play(m_play_lock);
    // Simulated warnings neither ask nor change the shared state: they can be repeated freely and
    // cannot silence a real event.
    if (!record.isEmpty() && !py::truthy(record.value(control_keys::kSimulate))
        && !m_dedup.should_play(record, *tier, alert.warning_feedback_policy))
        return;
    speak_blocking(script, alert, repeat);
}

// Records a skipped message in the memory its own path consults: the report list, the shared
// FeedbackDedup, or m_last_by_event for weather and tsunami.
void SpeechAnnouncer::register_seen(
    const QString& kind, const ParsedData& record, const AlertConfig& alert, const QString& tier)
{
    if (record.isEmpty() || kind.isEmpty())
        return;
    if (kind == QLatin1String("report")) {
        remember_report(record);
    } else if (kind == QLatin1String("warning")) {
        // A warning without a tier still needs one that FeedbackDedup knows, since it ignores
        // others; "felt" is the fallback.
        const QString t = !tier.isEmpty()
            ? tier
            : classify_eew_audio_tier(record, alert).value_or(QStringLiteral("felt"));
        m_dedup.register_seen(record, t, alert.warning_feedback_policy);
    } else {
        std::lock_guard<std::mutex> guard(m_state_lock);
        // The kind is stored as the tier, the same text should_speak_event() later compares, so a
        // live copy does not look like a change of tier.
        store_event(event_key(record),
            EventEntry { clock::now_epoch(), magnitude_of(record), kind, report_number(record),
                py::truthy(record.value(keys::final)) });
    }
}

// Returns true if the report is new and remembers it. Search and append share one hold of the
// lock, so of two copies on different workers only one gets true. Once the list is full the oldest
// report drops out and is no longer recognised.
bool SpeechAnnouncer::remember_report(const ParsedData& record)
{
    std::lock_guard<std::mutex> guard(m_state_lock);
    for (int i = m_spoken_reports.size() - 1; i >= 0; --i)
        if (is_same_report_event(record, m_spoken_reports.at(i)))
            return false;
    m_spoken_reports.append(record);
    while (m_spoken_reports.size() > SPOKEN_REPORTS_MAX)
        m_spoken_reports.removeFirst();
    return true;
}

// Expects m_state_lock to be held by the caller.
void SpeechAnnouncer::store_event(const QString& key, const EventEntry& entry)
{
    store_bounded(m_last_by_event, key, entry, TTS_LAST_BY_EVENT_MAX);
}

bool SpeechAnnouncer::should_speak_event(
    const ParsedData& record, const AlertConfig& alert, const QString& tier)
{
    const QString key = event_key(record);
    const double now = clock::now_epoch();
    const EventEntry fresh { now, magnitude_of(record), tier, report_number(record),
        py::truthy(record.value(keys::final)) };
    int cooldown = alert.tts_cooldown_seconds;
    // A setting of 0 means the default of 60 seconds; a negative one becomes 0, which removes the
    // wait except under "always".
    if (cooldown == 0)
        cooldown = 60;
    cooldown = std::max(cooldown, 0);
    const QString policy = alert.tts_repeat_policy.trimmed().toLower();

    std::lock_guard<std::mutex> guard(m_state_lock);
    const auto found = m_last_by_event.constFind(key);
    if (found == m_last_by_event.cend()) {
        store_event(key, fresh);
        return true;
    }
    // This refers into the map, so it must not be read after store_event() below, which may move
    // or drop entries.
    const EventEntry& stored = found.value();
    bool speak = false;
    if (policy == QLatin1String("first_only"))
        speak = false;
    else if (policy == QLatin1String("always"))
        speak = now - stored.time >= std::max(10, cooldown);
    else
        speak = (!stored.tier.isEmpty() && stored.tier != tier) || std::fabs(fresh.mag - stored.mag) >= 0.5
            || now - stored.time >= cooldown;
    // Silent messages leave the entry alone, so the cooldown runs from the last stored
    // announcement. With 60 seconds, after one at 0 a copy at 40 is silent and one at 65 is
    // spoken; had the copy at 40 been stored, 65 would be only 25 seconds later.
    if (speak)
        store_event(key, fresh);
    return speak;
}

// Speaks a built-in sample of the given kind, leaving out the enable switches, age limits and
// repeat memory. True means the sample was queued, not that it was heard; an unknown kind or an
// empty script gives false.
bool SpeechAnnouncer::test_from_latest(const SpeechInputs& inputs, const QString& kind_text)
{
    const QString kind = kind_text.trimmed().toLower();
    const AlertConfig& alert = inputs.alert;
    // A fixed past time does no harm, because this path never measures the message's age.
    const QString time = QStringLiteral("2026-01-01 12:00:00");
    QString script;
    int repeat = 1;
    if (kind == QLatin1String("warning")) {
        const ParsedData sample { { keys::type, kind }, { keys::source_type, QStringLiteral("cea") },
            { keys::organization, QStringLiteral("中国地震预警网") },
            { keys::place_name, QStringLiteral("测试地点") }, { keys::magnitude, 5.2 }, { keys::depth, 10 },
            { keys::updates, 1 }, { keys::shock_time, time } };
        script = build_warning_tts_script(sample);
        // The tier only chooses the repeat count here; a sample that reaches no tier under the
        // current settings uses the felt count.
        const QString tier = classify_eew_audio_tier(sample, alert).value_or(QStringLiteral("felt"));
        repeat = tier == QLatin1String("critical") ? alert.critical_tts_repeat : alert.felt_tts_repeat;
    } else if (kind == QLatin1String("report")) {
        const ParsedData sample { { keys::type, kind }, { keys::source_type, QStringLiteral("cenc") },
            { keys::organization, QStringLiteral("中国地震台网中心正式测定") },
            { keys::place_name, QStringLiteral("测试地点") }, { keys::magnitude, 5.0 }, { keys::depth, 10 },
            { keys::shock_time, time } };
        script = build_report_tts_script(sample);
        repeat = alert.report_tts_repeat;
    } else if (kind == QLatin1String("weather")) {
        script = sanitize_display_text(QStringLiteral("【气象预警】测试市发布暴雨黄色预警信号。"));
        repeat = alert.weather_tts_repeat;
    } else if (kind == QLatin1String("tsunami")) {
        script = sanitize_display_text(
            QStringLiteral("【自然资源部海啸预警中心】测试海域发生地震，发布海啸警报。"));
        repeat = alert.tsunami_tts_repeat;
    } else {
        return false;
    }
    if (script.isEmpty())
        return false;
    m_workers.run(
        [this, script, alert, repeat] {
            // The test waits for a running announcement instead of talking over it.
            std::lock_guard<std::mutex> play(m_play_lock);
            speak_blocking(script, alert, repeat);
        },
        QStringLiteral("TTS 测试失败 (%1)").arg(kind));
    return true;
}

}
