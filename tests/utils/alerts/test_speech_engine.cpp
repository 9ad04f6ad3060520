/*
 * Synthesises one Mandarin sentence and inspects the resulting WAV bytes, first from
 * synthesize_speech directly, then through the player callback of EspeakSpeechEngine, and last
 * through the probe's speak command. These three routes end in read_wav, whose sample list feeds
 * the length and loudness checks. The checks use loose lower bounds and not exact audio, because
 * the samples depend on the installed voice data.
 */
#include "support/env.h"
#include "support/probe_run.h"
#include "support/qt_printers.h"
#include "utils/alerts/speech_engine.h"
#include "utils/alerts/spoken_scripts.h"

#include <QDataStream>
#include <QFile>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

const QString kSentence = QStringLiteral("中国地震预警网 第1报，四川成都发生5.2级地震");

struct WavInfo
{
    int channels = 0;
    int sample_rate = 0;
    int bits = 0;
    QVector<qint16> samples;
    // The list holds the samples of every channel, so this is the true length only for mono: 22050
    // samples at 22050 Hz give 1.0. A rate of zero gives 0 and avoids the division.
    double seconds() const { return sample_rate > 0 ? double(samples.size()) / sample_rate : 0; }
};

// Reads the canonical 44-byte-header WAV files the engine writes.
std::optional<WavInfo> read_wav(const QByteArray& bytes)
{
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt "
        || bytes.mid(36, 4) != "data")
        return std::nullopt;
    QDataStream r(bytes);
    r.setByteOrder(QDataStream::LittleEndian);
    // The channel count starts at byte 22. The five fields read next end at byte 36, so skipping
    // the four letters of "data" lands on the size at byte 40.
    r.skipRawData(22);
    quint16 channels, block, bits;
    quint32 rate, byte_rate, data;
    r >> channels >> rate >> byte_rate >> block >> bits;
    r.skipRawData(4);
    r >> data;
    WavInfo info { channels, int(rate), bits, {} };
    // The size is in bytes, two for each 16-bit sample. The atEnd check stops the loop when the
    // header promises more than the file holds.
    for (quint32 i = 0; i < data / 2 && !r.atEnd(); ++i) {
        qint16 s;
        r >> s;
        info.samples.append(s);
    }
    return info;
}

int peak(const QVector<qint16>& samples)
{
    int p = 0;
    // Widened to int first, since -32768 has the absolute value 32768, which qint16 cannot hold.
    for (qint16 s : samples)
        p = std::max(p, std::abs(int(s)));
    return p;
}

}

TEST(EspeakEngine, MandarinSentenceIntoAWavIsLongAndNotSilent)
{
    const std::optional<SpokenAudio> audio
        = synthesize_speech(kSentence, SpeechSettings { 150, DEFAULT_SPEECH_VOICE });
    ASSERT_TRUE(audio);
    const std::optional<WavInfo> wav = read_wav(audio->to_wav());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_GT(wav->sample_rate, 8000);
    EXPECT_GT(wav->seconds(), 1.0);
    // About 3 percent of the 16-bit full scale of 32767, enough to rule out a file of silence.
    EXPECT_GT(peak(wav->samples), 1000);
    // A faster rate says the same sentence in less time.
    const std::optional<SpokenAudio> fast = synthesize_speech(kSentence, SpeechSettings { 300, QString() });
    ASSERT_TRUE(fast);
    EXPECT_LT(fast->seconds(), audio->seconds());
}

TEST(EspeakEngine, UnknownVoiceFallsBackAndEmptyTextGivesNothing)
{
    EXPECT_TRUE(speech_voice_exists(DEFAULT_SPEECH_VOICE));
    EXPECT_FALSE(speech_voice_exists(QStringLiteral("no-such-voice")));
    const std::optional<SpokenAudio> audio
        = synthesize_speech(kSentence, SpeechSettings { 150, QStringLiteral("no-such-voice") });
    ASSERT_TRUE(audio);
    EXPECT_GT(audio->seconds(), 1.0);
    // Text of nothing but spaces counts as empty, so no audio comes back.
    EXPECT_FALSE(synthesize_speech(QStringLiteral("  "), SpeechSettings {}));
}

TEST(EspeakEngine, EngineHandsTheWavToThePlayer)
{
    QByteArray heard;
    // The player reads the file during the call, while the engine is still offering it. Its return
    // value decides the result of speak, as the second engine shows by refusing.
    EspeakSpeechEngine engine([&heard](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        heard = f.readAll();
        return true;
    });
    EXPECT_TRUE(engine.speak(kSentence, SpeechSettings {}));
    const std::optional<WavInfo> wav = read_wav(heard);
    ASSERT_TRUE(wav);
    EXPECT_GT(wav->seconds(), 1.0);
    EspeakSpeechEngine deaf([](const QString&) { return false; });
    EXPECT_FALSE(deaf.speak(kSentence, SpeechSettings {}));
}

TEST(SpeechProbe, SpeakWritesAWavAndScriptPrintsTheSentence)
{
    velmora::test::isolate_home();
    const QString dir = velmora::test::make_temp_dir();
    const QString out = dir + QStringLiteral("/s.wav");
    const velmora::test::ProbeRun spoken = velmora::test::run_probe(
        QStringLiteral("speak"), { QStringLiteral("--text"), kSentence, QStringLiteral("--out"), out });
    ASSERT_EQ(spoken.exit_code, 0) << spoken.errors.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<WavInfo> wav = read_wav(f.readAll());
    ASSERT_TRUE(wav);
    EXPECT_GT(wav->seconds(), 1.0);
    EXPECT_GT(peak(wav->samples), 1000);

    const QString record = dir + QStringLiteral("/w.json");
    QFile r(record);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write(
        R"({"type":"warning","source_type":"cea-pr","province":"广西","place_name":"百色","magnitude":4.5,"updates":2})");
    // Closing flushes the record to disk before the probe opens it.
    r.close();
    const velmora::test::ProbeRun script = velmora::test::run_probe(QStringLiteral("script"), { record });
    ASSERT_EQ(script.exit_code, 0) << script.errors.toStdString();
    ASSERT_EQ(script.lines.size(), 1);
    EXPECT_EQ(script.lines.first(), QStringLiteral("广西壮族自治区地震局 第2报，百色发生4.5级地震"));

    // Without --out the command has nowhere to write and must exit with 2.
    EXPECT_EQ(
        velmora::test::run_probe(QStringLiteral("speak"), { QStringLiteral("--text"), QStringLiteral("x") })
            .exit_code,
        2);
}
