#pragma once

// Speech behind one small interface: the real engine (espeak-ng, which reads
// Chinese with its Mandarin voice) synthesises into a buffer that is handed to
// a player, and a recording engine lets tests see what would have been said.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace velmora {

// espeak-ng's Mandarin voice; used when the configured voice is empty or unknown.
inline const QString DEFAULT_SPEECH_VOICE = QStringLiteral("cmn");

struct SpeechSettings
{
    int rate = 150; // words per minute, 80..300
    QString voice; // empty: the Mandarin voice
};

struct SpokenAudio
{
    int sample_rate = 0;
    QVector<qint16> samples;
    double seconds() const { return sample_rate > 0 ? double(samples.size()) / sample_rate : 0.0; }
    // Largest absolute sample; 0 for silence.
    int peak() const;
    // The audio as a 16-bit mono RIFF/WAVE file.
    QByteArray to_wav() const;
};

class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;
    // Speaks the text once and returns when it has been said; false when
    // nothing could be heard. Called on worker threads.
    virtual bool speak(const QString& text, const SpeechSettings& settings) = 0;
};

// Keeps every text it is asked to speak.
class RecordingSpeechEngine : public SpeechEngine
{
public:
    bool speak(const QString& text, const SpeechSettings& settings) override;
    QStringList spoken() const;
    void clear();
    // Called inside speak(), e.g. to hold an announcement while a test queues more.
    std::function<void(const QString& text)> on_speak;

private:
    mutable QMutex m_lock;
    QStringList m_spoken;
};

// espeak-ng in its synthesis-to-buffer mode. The library keeps one global
// state, so every call is serialised; it is started on first use on a worker
// thread and given `init_timeout_ms` to come up, after which speech counts as
// unavailable for the rest of the run (one log line).
std::optional<SpokenAudio> synthesize_speech(
    const QString& text, const SpeechSettings& settings, int init_timeout_ms = 5000);
// Whether espeak-ng knows the voice name (e.g. "cmn").
bool speech_voice_exists(const QString& voice);

// Synthesises with espeak-ng and hands the WAV file to `play` (path), which
// blocks until it has been heard and returns whether it was.
class EspeakSpeechEngine : public SpeechEngine
{
public:
    explicit EspeakSpeechEngine(std::function<bool(const QString& wav_path)> play);
    bool speak(const QString& text, const SpeechSettings& settings) override;

private:
    std::function<bool(const QString&)> m_play;
};

}
