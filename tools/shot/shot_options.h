#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace velmora::shot {

struct ShotOptions
{
    QString backend = QStringLiteral("cpu");
    QString text;
    QString type = QStringLiteral("report");
    bool badge = false;
    int at_ms = 0;
    QString out;
};

// Declares the options on the parser; further scenarios add theirs here.
void add_options(QCommandLineParser& parser);
// Reads the parsed options; an error text when they do not make sense.
std::optional<QString> read_options(const QCommandLineParser& parser, ShotOptions& options);

} // namespace velmora::shot
