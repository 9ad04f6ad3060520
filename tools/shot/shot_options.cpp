/*
 * Declares the command line of the screenshot tool and turns the parsed strings into a checked
 * ShotOptions. add_options must run before the parser processes the arguments, and read_options
 * after it. Reading stops at the first problem and returns its text, which main prints before
 * exiting with 2; an empty optional means the options can be used. Settings that the user may
 * leave out stay empty optionals, so later code can tell "not given" from a value.
 */
#include "shot_options.h"

#include <QCommandLineParser>

#include <cmath>

namespace velmora::shot {

void add_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Shows the bar with one line, or a simulated early warning, and saves it as a PNG."));
    parser.addHelpOption();
    // The defaults given here are what value() returns for an absent option, so read_options
    // overwrites the initial values in ShotOptions with them; a changed default has to be changed
    // in both places to stay consistent.
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("cpu or opengl"), QStringLiteral("backend"),
        QStringLiteral("cpu") });
    parser.addOption({ QStringLiteral("text"), QStringLiteral("line to show"), QStringLiteral("text") });
    parser.addOption({ QStringLiteral("type"), QStringLiteral("report, warning or custom_text"),
        QStringLiteral("type"), QStringLiteral("report") });
    parser.addOption({ QStringLiteral("badge"), QStringLiteral("switch the lead badge on") });
    parser.addOption({ QStringLiteral("at-ms"), QStringLiteral("let the line run this long before the shot"),
        QStringLiteral("ms"), QStringLiteral("0") });
    parser.addOption({ QStringLiteral("out"), QStringLiteral("PNG file to write"), QStringLiteral("file") });
    // Declared without a default, since the presence of the option is what selects the simulation.
    parser.addOption({ QStringLiteral("simulate-warning"),
        QStringLiteral("run the main window's alert simulation of this magnitude; --at-ms then counts "
                       "from the start of the hint phase (font size and speed then default to "
                       "10 and 20)"),
        QStringLiteral("magnitude") });
    parser.addOption({ QStringLiteral("epi"), QStringLiteral("epicentral intensity of the simulated warning"),
        QStringLiteral("intensity"), QStringLiteral("7.0") });
    parser.addOption({ QStringLiteral("font-size"), QStringLiteral("font size for this shot (10..100)"),
        QStringLiteral("points") });
    parser.addOption({ QStringLiteral("text-speed"), QStringLiteral("scroll speed for this shot (0.1..20)"),
        QStringLiteral("speed") });
    parser.addOption({ QStringLiteral("message-box"),
        QStringLiteral("save a themed message box (info, warning, critical or question) with --text"),
        QStringLiteral("kind") });
    parser.addOption({ QStringLiteral("change-list"), QStringLiteral("save the change list dialog") });
    parser.addOption({ QStringLiteral("settings"), QStringLiteral("save the settings window") });
    parser.addOption({ QStringLiteral("tab"), QStringLiteral("tab of the settings window to show (0..6)"),
        QStringLiteral("index"), QStringLiteral("0") });
}

// Fields are assigned as they are read, so after an error the options are only partly filled and
// must not be used.
std::optional<QString> read_options(const QCommandLineParser& parser, ShotOptions& o)
{
    o.backend = parser.value(QStringLiteral("backend"));
    o.text = parser.value(QStringLiteral("text"));
    o.type = parser.value(QStringLiteral("type"));
    o.badge = parser.isSet(QStringLiteral("badge"));
    // Shared by the numeric conversions below. The result for --at-ms is tested only after the
    // backend and type checks, so no other conversion may be put in between.
    bool ok = false;
    o.at_ms = parser.value(QStringLiteral("at-ms")).toInt(&ok);
    o.out = parser.value(QStringLiteral("out"));
    if (o.backend != QLatin1String("cpu") && o.backend != QLatin1String("opengl"))
        return QStringLiteral("--backend must be cpu or opengl");
    static const QStringList types { QStringLiteral("report"), QStringLiteral("warning"),
        QStringLiteral("custom_text") };
    if (!types.contains(o.type))
        return QStringLiteral("--type must be report, warning or custom_text");
    if (!ok || o.at_ms < 0)
        return QStringLiteral("--at-ms must be a whole number of milliseconds");
    if (o.out.isEmpty())
        return QStringLiteral("--out is required");
    if (parser.isSet(QStringLiteral("simulate-warning"))) {
        const double m = parser.value(QStringLiteral("simulate-warning")).toDouble(&ok);
        if (!ok || !std::isfinite(m) || m < 0)
            return QStringLiteral("--simulate-warning must be a magnitude");
        o.simulate_warning = m;
    }
    // Checked even when no warning is simulated; without --epi the declared default "7.0" is
    // converted.
    o.epi_intensity = parser.value(QStringLiteral("epi")).toDouble(&ok);
    if (!ok || !std::isfinite(o.epi_intensity))
        return QStringLiteral("--epi must be a number");
    if (parser.isSet(QStringLiteral("font-size"))) {
        const int size = parser.value(QStringLiteral("font-size")).toInt(&ok);
        if (!ok || size < 10 || size > 100)
            return QStringLiteral("--font-size must be 10..100");
        o.font_size = size;
    }
    if (parser.isSet(QStringLiteral("text-speed"))) {
        const double speed = parser.value(QStringLiteral("text-speed")).toDouble(&ok);
        // Written as a negated range so that NaN is refused too: both comparisons are false for
        // it, and the negation turns that into an error.
        if (!ok || !(speed >= 0.1 && speed <= 20.0))
            return QStringLiteral("--text-speed must be 0.1..20");
        o.text_speed = speed;
    }
    if (parser.isSet(QStringLiteral("message-box"))) {
        static const QStringList kinds { QStringLiteral("info"), QStringLiteral("warning"),
            QStringLiteral("critical"), QStringLiteral("question") };
        const QString kind = parser.value(QStringLiteral("message-box"));
        if (!kinds.contains(kind))
            return QStringLiteral("--message-box must be info, warning, critical or question");
        o.message_box = kind;
    }
    o.change_list = parser.isSet(QStringLiteral("change-list"));
    // The scenarios are compared in pairs, here and after the tab check. --simulate-warning takes
    // no part in this: main tests it first, so it wins over the dialogs when combined with them.
    if (o.message_box && o.change_list)
        return QStringLiteral("--message-box and --change-list exclude each other");
    o.settings = parser.isSet(QStringLiteral("settings"));
    // The index is validated whether or not --settings is given, so "--tab 7" fails in every mode.
    o.tab = parser.value(QStringLiteral("tab")).toInt(&ok);
    if (!ok || o.tab < 0 || o.tab > 6)
        return QStringLiteral("--tab must be 0..6");
    if (o.settings && (o.message_box || o.change_list))
        return QStringLiteral("--settings excludes --message-box and --change-list");
    // The hint line enters at the right edge: with the smallest font and the
    // top speed the white hint is on screen a few hundred ms into the phase.
    if (o.simulate_warning) {
        // Only values still empty are filled, which is why this comes after the explicit ones were
        // read: "--simulate-warning 6 --font-size 30" keeps size 30 and gets speed 20. In the
        // other modes both stay empty and the configured display settings apply.
        if (!o.font_size)
            o.font_size = 10;
        if (!o.text_speed)
            o.text_speed = 20.0;
    }
    return std::nullopt;
}

} // namespace velmora::shot
