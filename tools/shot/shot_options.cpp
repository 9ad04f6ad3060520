#include "shot_options.h"

#include <QCommandLineParser>

namespace velmora::shot {

void add_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Shows the bar with one line and saves it as a PNG."));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("cpu or opengl"), QStringLiteral("backend"),
                       QStringLiteral("cpu") });
    parser.addOption({ QStringLiteral("text"), QStringLiteral("line to show"), QStringLiteral("text") });
    parser.addOption({ QStringLiteral("type"), QStringLiteral("report, warning or custom_text"), QStringLiteral("type"),
                       QStringLiteral("report") });
    parser.addOption({ QStringLiteral("badge"), QStringLiteral("switch the lead badge on") });
    parser.addOption({ QStringLiteral("at-ms"), QStringLiteral("let the line run this long before the shot"),
                       QStringLiteral("ms"), QStringLiteral("0") });
    parser.addOption({ QStringLiteral("out"), QStringLiteral("PNG file to write"), QStringLiteral("file") });
}

std::optional<QString> read_options(const QCommandLineParser& parser, ShotOptions& o)
{
    o.backend = parser.value(QStringLiteral("backend"));
    o.text = parser.value(QStringLiteral("text"));
    o.type = parser.value(QStringLiteral("type"));
    o.badge = parser.isSet(QStringLiteral("badge"));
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
    return std::nullopt;
}

} // namespace velmora::shot
