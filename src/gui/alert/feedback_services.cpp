#include "gui/alert/feedback_services.h"

#include "config/config.h"
#include "gui/alert/desktop_notify.h"
#include "gui/alert/qt_sound_player.h"
#include "utils/alerts/alert_sounds.h"
#include "utils/alerts/speech_announcer.h"

namespace velmora {

namespace {

// Never destroyed: their workers may still run when the process ends, and a
// shut-down must not wait for a sound.
struct FeedbackBackends
{
    QtSoundPlayer player;
    EspeakSpeechEngine engine { [this](const QString& wav) { return player.play_file(wav, 1); } };
    SpeechAnnouncer announcer { engine, feedback_dedup() };
    AlertSounds sounds { player, feedback_dedup() };
};

FeedbackBackends& backends()
{
    static FeedbackBackends* instance = new FeedbackBackends;
    return *instance;
}

SpeechInputs speech_inputs(Config& config)
{
    return SpeechInputs { config.alert_config(), config.message_config(), true };
}

}

void speak_alert_feedback(
    Config& config, const QString& message_type, const ParsedData& parsed, const QString& display_text)
{
    backends().announcer.trigger(speech_inputs(config), message_type, parsed, display_text);
}

bool speak_speech_sample(Config& config, const QString& kind)
{
    // The same announcer as real announcements, so a test never talks over one.
    return backends().announcer.test_from_latest(speech_inputs(config), kind);
}

void sound_jma_eew_alert(Config& config, const ParsedData& parsed, bool force)
{
    backends().sounds.play_jma_eew_alert_sound(config.alert_config(), parsed, force);
}

void sound_nhk_news_bell(Config& config, const ParsedData& parsed, bool force)
{
    backends().sounds.play_nhk_news_bell(config.alert_config(), parsed, force);
}

void notify_event(Config& config, const QString& title, const QString& body)
{
    show_event_notification(config.gui_config(), title, body);
}

}
