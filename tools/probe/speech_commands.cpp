// velmora-probe speak / script: the real speech engine into a WAV file, and
// the sentence the program would say for one record, both checkable from outside.

#include "probe_command.h"
#include "probe_support.h"

#include "base/pycompat.h"
#include "base/rule_values.h"
#include "config/config.h"
#include "utils/alerts/speech_engine.h"
#include "utils/alerts/spoken_scripts.h"

#include <QFile>

namespace velmora::probe {

namespace {

// Walks the arguments by hand; each option consumes the argument after it, and a repeated option
// keeps its last value. The voice may stay empty and is then passed on as it is, while text and
// output file are required.
int run_speak(const QStringList& args)
{
    QString text;
    QString out;
    QString voice;
    int rate = 150;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An option in last place has no value and falls through to the final else: with "--text
        // hi --out", i is 2 and the size 3, so --out is reported as unknown and the exit code is
        // 2.
        const bool has_value = i + 1 < args.size();
        if (a == QLatin1String("--text") && has_value)
            text = args.at(++i);
        else if (a == QLatin1String("--out") && has_value)
            out = args.at(++i);
        else if (a == QLatin1String("--voice") && has_value)
            voice = args.at(++i);
        else if (a == QLatin1String("--rate") && has_value)
            rate = args.at(++i).toInt();
        else {
            print_error(QStringLiteral("unknown argument: %1").arg(a));
            return 2;
        }
    }
    // Trimming serves only this test, so blank text is refused but accepted text keeps its outer
    // spaces.
    if (text.trimmed().isEmpty() || out.isEmpty()) {
        print_error(QStringLiteral("speak needs --text TEXT and --out FILE.wav"));
        return 2;
    }
    quiet_console_logging();
    const std::optional<SpokenAudio> audio = synthesize_speech(text, SpeechSettings { rate, voice });
    if (!audio) {
        print_error(QStringLiteral("the speech engine produced nothing"));
        return 1;
    }
    // Opened only after synthesis succeeded, because WriteOnly truncates: a failed synthesis
    // leaves an existing file as it was.
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio->to_wav()) < 0) {
        print_error(QStringLiteral("cannot write %1").arg(out));
        return 1;
    }
    print_line(QStringLiteral("%1 s, %2 Hz, peak %3")
                   .arg(py::fmt_f(audio->seconds(), 2))
                   .arg(audio->sample_rate)
                   .arg(audio->peak()));
    return 0;
}

// Prints what would be spoken, without synthesizing it. The record takes one of two paths, the
// cleaned display text or build_tts_script.
int run_script(const QStringList& args)
{
    CommonOptions options;
    if (!parse_common_options(args, options) || options.input_file.isEmpty()) {
        print_error(QStringLiteral("script needs one record file"));
        return 2;
    }
    const std::optional<ParsedData> read = read_record_file(options.input_file);
    if (!read)
        return 2;
    const ParsedData& record = *read;
    // Lower-casing lets "Weather" match the comparison below, and the same normalized type is
    // handed to build_tts_script.
    const QString type = rule_values::trimmed_text(record.value(keys::type)).toLower();
    if (type == QLatin1String("weather") || py::truthy(record.value(keys::is_tsunami))) {
        // Weather and tsunami messages are read from their display text.
        ProbeHome home;
        quiet_console_logging();
        MessageProcessor processor;
        // A record that cannot be formatted is not an error here: empty text goes through the same
        // clean-up and the exit code stays 0.
        const std::optional<FormattedRecord> formatted = format_record(processor, record);
        const QString text = formatted ? formatted->text : QString();
        print_line(sanitize_display_text(text, Config::instance().message_config().max_message_length));
        return 0;
    }
    print_line(build_tts_script(record, type));
    return 0;
}

const Registration speak_registration { Command {
    QStringLiteral("speak"),
    QStringLiteral("speak --text TEXT --out FILE.wav [--voice NAME] [--rate WPM]"),
    run_speak,
} };

const Registration script_registration { Command {
    QStringLiteral("script"),
    QStringLiteral("script FILE.json"),
    run_script,
} };

}

}
