/*
 * Plays sound files by blocking the calling thread until the sound ends, fails or runs out of
 * time. play_file first checks the file and then the process-wide device answer, and hands each
 * pass to a WAV or a general media helper. Both helpers turn Qt's asynchronous signals into a
 * plain yes or no by running a local event loop that a signal or a timer ends. If no pass
 * succeeds, the beep is posted to the application's thread instead.
 */
#include "gui/alert/qt_sound_player.h"

#include "base/logger.h"

#include <QApplication>
#include <QAudioDeviceInfo>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

enum class Devices
{
    Unknown,
    Present,
    Absent
};

// Shared by all player objects in the process; g_devices is read and written only with this lock
// held.
std::mutex g_probe_lock;
Devices g_devices = Devices::Unknown;

}

void post_system_beep()
{
    // Without an application object there is no thread to post to, and the beep is silently
    // dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

QtSoundPlayer::QtSoundPlayer(int play_timeout_ms, int probe_timeout_ms)
    : m_play_timeout_ms(play_timeout_ms)
    , m_probe_timeout_ms(probe_timeout_ms)
{
}

bool QtSoundPlayer::audio_available()
{
    // Held during the whole search, so a second caller waits for the first answer instead of
    // starting another probe.
    std::lock_guard<std::mutex> guard(g_probe_lock);
    if (g_devices != Devices::Unknown)
        return g_devices == Devices::Present;
    // The detached thread keeps its own share of the promise, so it can still store a late answer
    // after this method has timed out and returned.
    auto found = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = found->get_future();
    std::thread([found] {
        found->set_value(!QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty());
    }).detach();
    // A time-out is final: Absent is stored, and a server that answers later does not bring the
    // sound back in this run.
    if (answer.wait_for(std::chrono::milliseconds(m_probe_timeout_ms)) != std::future_status::ready) {
        g_devices = Devices::Absent;
        log_warning(
            QStringLiteral("音频设备查询超时（%1 ms）：本次运行不播放提示音与语音").arg(m_probe_timeout_ms));
    } else if (!answer.get()) {
        g_devices = Devices::Absent;
        log_warning(QStringLiteral("没有可用的音频输出设备：本次运行不播放提示音与语音"));
    } else {
        g_devices = Devices::Present;
    }
    return g_devices == Devices::Present;
}

bool QtSoundPlayer::play_wav_once(const QString& path)
{
    QSoundEffect effect;
    QEventLoop loop;
    bool started = false;
    bool failed = false;
    QObject::connect(&effect, &QSoundEffect::statusChanged, &loop, [&] {
        if (effect.status() == QSoundEffect::Error) {
            failed = true;
            loop.quit();
        } else if (effect.status() == QSoundEffect::Ready && !started) {
            started = true;
            effect.play();
        }
    });
    QObject::connect(&effect, &QSoundEffect::playingChanged, &loop, [&] {
        // playingChanged also fires when playback starts, so only the change to not playing ends
        // the loop.
        if (started && !effect.isPlaying())
            loop.quit();
    });
    // One timer covers loading and playing together, so a file longer than the limit counts as
    // failed.
    QTimer::singleShot(m_play_timeout_ms, &loop, [&] {
        failed = true;
        loop.quit();
    });
    effect.setLoopCount(1);
    effect.setVolume(1.0);
    effect.setSource(QUrl::fromLocalFile(path));
    // The source may be ready before the loop runs; `started` keeps this path and the signal
    // handler from both calling play.
    if (effect.status() == QSoundEffect::Ready && !started) {
        started = true;
        effect.play();
    }
    loop.exec();
    effect.stop();
    return started && !failed;
}

bool QtSoundPlayer::play_media_once(const QString& path)
{
    QMediaPlayer player;
    QEventLoop loop;
    bool ended = false;
    bool failed = false;
    QObject::connect(
        &player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia) {
                ended = true;
                loop.quit();
            } else if (status == QMediaPlayer::InvalidMedia) {
                failed = true;
                loop.quit();
            }
        });
    QObject::connect(&player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), &loop, [&] {
        failed = true;
        loop.quit();
    });
    QTimer::singleShot(m_play_timeout_ms, &loop, [&] {
        failed = true;
        loop.quit();
    });
    player.setMedia(QUrl::fromLocalFile(path));
    player.play();
    // quit() has no effect on a loop that is not running yet, so an error reported during setMedia
    // or play must skip exec, or the thread would sit until the time-out.
    if (!failed && !ended)
        loop.exec();
    player.stop();
    return ended && !failed;
}

bool QtSoundPlayer::play_file(const QString& path, int repeat)
{
    if (!QFileInfo(path).isFile())
        return false;
    if (!audio_available())
        return false;
    const bool wav = path.toLower().endsWith(QLatin1String(".wav"));
    int played = 0;
    // The count is held to 1..10: a repeat of 0 plays once and 25 plays ten times.
    for (int i = 0; i < std::clamp(repeat, 1, 10); ++i) {
        if (wav && play_wav_once(path)) {
            ++played;
            continue;
        }
        if (played == 0 && play_media_once(path)) {
            ++played;
            continue;
        }
        break;
    }
    // Reached only with a real file and a device; the early returns above make no beep.
    if (played == 0) {
        log_debug(QStringLiteral("无法播放提示音，改用系统提示音: %1").arg(path));
        post_system_beep();
    }
    return played > 0;
}

}
