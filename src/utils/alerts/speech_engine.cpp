/*
 * Turns text into speech with espeak-ng and passes it to a player as a temporary WAV file. A
 * request takes the engine lock, starts the library on first use, selects a voice and gathers the
 * samples that the library hands to a callback; the lock is released before playback begins. Once
 * a start has failed or timed out, later requests end without audio. The recording engine uses
 * none of this and keeps the texts in a list under its own mutex.
 */
#include "utils/alerts/speech_engine.h"

#include "base/logger.h"

#include <QDataStream>
#include <QDir>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// espeak-ng's state is global; one caller at a time.
std::mutex& engine_lock()
{
    static std::mutex lock;
    return lock;
}

enum class EngineState
{
    NotStarted,
    Ready,
    Failed
};
EngineState g_state = EngineState::NotStarted; // guarded by engine_lock()
int g_sample_rate = 0;

// Target of the synthesis in progress, set only around espeak_Synth. In synchronous output mode
// the callback runs on the synthesising thread, so a thread-local pointer reaches it.
thread_local QVector<qint16>* t_collect = nullptr;

int collect_samples(short* wav, int count, espeak_EVENT*)
{
    // espeak-ng signals the end of a synthesis with a null buffer, which must add nothing.
    if (wav && count > 0 && t_collect)
        for (int i = 0; i < count; ++i)
            t_collect->append(qint16(wav[i]));
    // Zero lets the synthesis go on; 1 would abort it.
    return 0;
}

// Called with engine_lock() held. The start runs on its own thread so that a
// data folder on a hung file system cannot stall the announcement for ever.
bool ensure_started(int timeout_ms)
{
    if (g_state != EngineState::NotStarted)
        return g_state == EngineState::Ready;
    // Shared with the detached thread, so a start that finishes after the timeout still has a live
    // promise to write to.
    auto started = std::make_shared<std::promise<int>>();
    std::future<int> rate = started->get_future();
    std::thread([started] {
        started->set_value(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0));
    }).detach();
    if (rate.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
        // The state stays Failed even if the start completes later: the detached thread may still
        // be inside the library, so nothing else may call into it.
        g_state = EngineState::Failed;
        log_warning(
            QStringLiteral("语音引擎 espeak-ng 启动超时（%1 ms），本次运行不再播报语音").arg(timeout_ms));
        return false;
    }
    const int sample_rate = rate.get();
    // espeak_Initialize returns the sample rate in Hz, or a negative value on failure.
    if (sample_rate <= 0) {
        g_state = EngineState::Failed;
        log_warning(
            QStringLiteral("语音引擎 espeak-ng 无法启动（缺少 espeak-ng-data？），本次运行不再播报语音"));
        return false;
    }
    espeak_SetSynthCallback(collect_samples);
    g_sample_rate = sample_rate;
    g_state = EngineState::Ready;
    return true;
}

bool select_voice(const QString& voice)
{
    const QString wanted = voice.trimmed().isEmpty() ? DEFAULT_SPEECH_VOICE : voice.trimmed();
    if (espeak_SetVoiceByName(wanted.toUtf8().constData()) == EE_OK)
        return true;
    log_debug(QStringLiteral("TTS 语音不存在，改用普通话语音: %1").arg(wanted));
    return espeak_SetVoiceByName(DEFAULT_SPEECH_VOICE.toUtf8().constData()) == EE_OK;
}

}

// Widens each sample to int before taking the absolute value, because -32768 becomes 32768, which
// a qint16 cannot hold.
int SpokenAudio::peak() const
{
    int peak = 0;
    for (qint16 s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

QByteArray SpokenAudio::to_wav() const
{
    QByteArray out;
    QDataStream w(&out, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    // Two bytes per mono sample. Three samples give 6 data bytes and a RIFF size of 42, since 36
    // header bytes follow the size field.
    const quint32 data_bytes = quint32(samples.size()) * 2;
    w.writeRawData("RIFF", 4);
    w << quint32(36 + data_bytes);
    w.writeRawData("WAVEfmt ", 8);
    w << quint32(16) << quint16(1) << quint16(1) << quint32(sample_rate) << quint32(sample_rate * 2)
      << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << data_bytes;
    for (qint16 s : samples)
        w << s;
    return out;
}

bool RecordingSpeechEngine::speak(const QString& text, const SpeechSettings&)
{
    // Runs before the lock is taken, so the hook may block or call spoken() without a deadlock;
    // the text is not in the list yet.
    if (on_speak)
        on_speak(text);
    QMutexLocker guard(&m_lock);
    m_spoken.append(text);
    return true;
}

QStringList RecordingSpeechEngine::spoken() const
{
    QMutexLocker guard(&m_lock);
    return m_spoken;
}

void RecordingSpeechEngine::clear()
{
    QMutexLocker guard(&m_lock);
    m_spoken.clear();
}

std::optional<SpokenAudio> synthesize_speech(
    const QString& text, const SpeechSettings& settings, int init_timeout_ms)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // Held until the samples are complete, because voice, rate and volume are global to the
    // library.
    std::lock_guard<std::mutex> guard(engine_lock());
    if (!ensure_started(init_timeout_ms) || !select_voice(settings.voice))
        return std::nullopt;
    espeak_SetParameter(espeakRATE, std::clamp(settings.rate, 80, 300), 0);
    espeak_SetParameter(espeakVOLUME, 100, 0);
    SpokenAudio audio;
    audio.sample_rate = g_sample_rate;
    t_collect = &audio.samples;
    const QByteArray utf8 = text.toUtf8();
    // The size counts the terminating zero byte as well.
    const espeak_ERROR result = espeak_Synth(
        utf8.constData(), size_t(utf8.size() + 1), 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    t_collect = nullptr;
    if (result != EE_OK || audio.samples.isEmpty()) {
        log_debug(QStringLiteral("TTS 合成失败: %1").arg(int(result)));
        return std::nullopt;
    }
    return audio;
}

bool speech_voice_exists(const QString& voice)
{
    std::lock_guard<std::mutex> guard(engine_lock());
    if (!ensure_started(5000))
        return false;
    // The lookup also changes the current voice; synthesize_speech selects its own before each
    // synthesis.
    const bool found = espeak_SetVoiceByName(voice.toUtf8().constData()) == EE_OK;
    return found;
}

EspeakSpeechEngine::EspeakSpeechEngine(std::function<bool(const QString& wav_path)> play)
    : m_play(std::move(play))
{
}

bool EspeakSpeechEngine::speak(const QString& text, const SpeechSettings& settings)
{
    const std::optional<SpokenAudio> audio = synthesize_speech(text, settings);
    if (!audio)
        return false;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/velmora_tts_XXXXXX.wav"));
    if (!file.open() || file.write(audio->to_wav()) < 0 || !file.flush())
        return false;
    // Closing keeps the file on disk. It is deleted when the object goes out of scope, so the
    // player has to be done with it when it returns.
    file.close();
    return m_play && m_play(file.fileName());
}

}
