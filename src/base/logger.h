#pragma once

// The process-wide log: every level to the console, DEBUG/ERROR/CRITICAL to a
// file in the settings folder that rotates by size or by day. Every line passes
// through the URL redaction first.

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace velmora {

enum class LogLevel
{
    Debug = 10,
    Info = 20,
    Warning = 30,
    Error = 40,
    Critical = 50,
};

QString log_level_name(LogLevel level);

// The four logging fields of the settings, as the logger keeps them.
struct LogSettings
{
    bool output_to_file = true;
    bool clear_log_on_startup = true;
    bool split_by_date = false;
    double max_log_size = 10.0; // MiB
};

class Logger
{
public:
    static constexpr const char* kName = "Tremline";
    static constexpr int kSizeBackups = 5;
    static constexpr int kDayBackups = 30;

    // The process-wide logger (log folder: the per-user settings folder).
    static Logger& instance();

    // A separate logger writing into an existing `log_dir` (tests; a fresh
    // object acts like a new process start).
    explicit Logger(const QString& log_dir);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void debug(const QString& message) { log(LogLevel::Debug, message); }
    void info(const QString& message) { log(LogLevel::Info, message); }
    void warning(const QString& message) { log(LogLevel::Warning, message); }
    void error(const QString& message) { log(LogLevel::Error, message); }
    void critical(const QString& message) { log(LogLevel::Critical, message); }
    // ERROR with the text of the exception being handled, when there is one.
    void exception(const QString& message);
    void log(LogLevel level, const QString& message);

    // Applies the logging settings and rebuilds the file output. The first call
    // opens the file (clearing it first when asked); records logged before it
    // are kept and written then. Later calls never clear.
    void set_log_config(const LogSettings& settings);
    // Accepts the settings section (any struct with the four fields).
    template <typename Section, std::enable_if_t<!std::is_same_v<Section, LogSettings>, int> = 0>
    void set_log_config(const Section& section)
    {
        LogSettings s;
        s.output_to_file = static_cast<bool>(section.output_to_file);
        s.clear_log_on_startup = static_cast<bool>(section.clear_log_on_startup);
        s.split_by_date = static_cast<bool>(section.split_by_date);
        s.max_log_size = static_cast<double>(section.max_log_size);
        set_log_config(s);
    }
    LogSettings log_settings() const;

    void set_console_level(LogLevel level);
    LogLevel console_level() const;

    QString log_dir() const;
    // The current log file, empty when there is no file output.
    QString log_file() const;

    // Where console lines go (default: standard error). Lines arrive whole, with "\n".
    void set_console_writer(std::function<void(const QByteArray&)> writer);

    // Observers see every record (level and redacted message) on the logging
    // thread; they must not log themselves. Returns an id for remove_listener.
    using Listener = std::function<void(LogLevel, const QString&)>;
    int add_listener(Listener listener);
    void remove_listener(int id);

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};

Logger& get_logger();

void log_debug(const QString& message);
void log_info(const QString& message);
void log_warning(const QString& message);
void log_error(const QString& message);
void log_exception(const QString& message);

}
