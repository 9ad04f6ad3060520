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
    // Set: the main window's alert simulation of this magnitude instead of a line.
    std::optional<double> simulate_warning;
    double epi_intensity = 7.0;
    // Display settings for this shot only, so that a narrow line can be seen
    // whole within a short run.
    std::optional<int> font_size;
    std::optional<double> text_speed;
    // Set: a themed message box of this kind (info, warning, critical,
    // question) with --text as its text, instead of the bar.
    std::optional<QString> message_box;
    // The change list dialog instead of the bar.
    bool change_list = false;
    // The settings window, showing the tab of this index (0..6).
    bool settings = false;
    int tab = 0;
};

// Declares the options on the parser; further scenarios add theirs here.
void add_options(QCommandLineParser& parser);
// Reads the parsed options; an error text when they do not make sense.
std::optional<QString> read_options(const QCommandLineParser& parser, ShotOptions& options);

} // namespace velmora::shot
