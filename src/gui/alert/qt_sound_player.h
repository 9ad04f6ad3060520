#pragma once

// Sounds through Qt Multimedia: QSoundEffect for WAV files, QMediaPlayer for
// anything else or a WAV that QSoundEffect refuses, and the system beep when
// neither could play. Runs on the caller's (worker) thread with a local event
// loop. The audio devices are looked for once, on a thread of their own with
// a time-out, because the sound server can hang on a headless machine; with
// none, one log line is written and every later play returns false at once.

#include "utils/alerts/alert_sounds.h"

#include <QString>

namespace velmora {

class QtSoundPlayer : public SoundPlayer
{
public:
    // `play_timeout_ms` bounds one play of a file; `probe_timeout_ms` the device search.
    explicit QtSoundPlayer(int play_timeout_ms = 30000, int probe_timeout_ms = 3000);
    bool play_file(const QString& path, int repeat) override;

    // Whether an audio output exists (probed once per process).
    bool audio_available();

private:
    bool play_wav_once(const QString& path);
    bool play_media_once(const QString& path);
    int m_play_timeout_ms;
    int m_probe_timeout_ms;
};

// The beep, posted to the GUI thread (the only thread that may call it).
void post_system_beep();

}
