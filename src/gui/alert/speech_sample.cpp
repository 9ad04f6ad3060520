#include "gui/alert/speech_sample.h"

#include "config/config.h"
#include "gui/alert/qt_sound_player.h"
#include "utils/alerts/speech_announcer.h"

namespace velmora {

namespace {

// Its own announcer, so a test never waits behind a real announcement's
// memory; never destroyed, like the other feedback services.
struct SampleSpeech
{
    QtSoundPlayer player;
    EspeakSpeechEngine engine { [this](const QString& wav) { return player.play_file(wav, 1); } };
    SpeechAnnouncer announcer { engine, feedback_dedup() };
};

SampleSpeech& sample_speech()
{
    static SampleSpeech* instance = new SampleSpeech;
    return *instance;
}

}

bool speak_speech_sample(Config& config, const QString& kind)
{
    return sample_speech().announcer.test_from_latest(
        SpeechInputs { config.alert_config(), config.message_config(), true }, kind);
}

}
