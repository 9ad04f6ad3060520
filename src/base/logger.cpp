/*
 * Turns each record into a redacted, stamped line and hands it to the console, a file with
 * rotation and the registered listeners. File records logged before the first configuration wait
 * in a queue, which set_log_config() writes out or discards. FileOutput checks its rotation rule
 * before each write; it has no lock of its own and depends on the logger's mutex. Listeners have a
 * second mutex, taken after the first where both are held.
 */
#include "base/logger.h"

#include "base/clock.h"
#include "base/redact.h"
#include "base/user_data_dir.h"
#include "base/zone_offsets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace velmora {

QString log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Critical:
        return QStringLiteral("CRITICAL");
    }
    // Reached for a value outside the enum, for example 35 gives "LEVEL 35".
    return QStringLiteral("LEVEL %1").arg(int(level));
}

namespace {

// The logger's own set-up problems go to standard output: the log itself may be unavailable.
void print_warning(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// A chosen set rather than a threshold: INFO and WARNING stay out of the file although DEBUG goes
// in.
bool passes_file_filter(LogLevel level)
{
    return level == LogLevel::Debug || level == LogLevel::Error || level == LogLevel::Critical;
}

QString describe_current_exception()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QString();
    try {
        // An exception_ptr cannot be inspected directly, so the exception is thrown again to let
        // the handlers below sort it by type.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString type = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
        // __cxa_demangle allocates with malloc, so the result is released with free, after
        // fromLatin1 has copied it. It is null on failure, which free accepts.
        std::free(demangled);
        return type + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

QDateTime local_now()
{
    return clock::now().toLocalTime();
}

// "yyyy-MM-dd HH:mm:ss" of now in the system's zone. Asking the C library for
// local time reads the zone file's status on every call; the zone is taken
// once and its offsets come from a table.
QString local_stamp()
{
    static const QTimeZone system = QTimeZone::systemTimeZone();
    static const std::shared_ptr<const ZoneOffsets> offsets = zone_offsets(system);
    const qint64 ms = clock::now().toMSecsSinceEpoch();
    // Times before the epoch take the slower path below, since integer division rounds toward zero
    // and would put -1 ms in second 0.
    if (ms >= 0) {
        if (const std::optional<int> offset = offsets->at_utc(ms / 1000)) {
            // The offset is in seconds and the clock in milliseconds: an offset of 3600 moves the
            // time on by 3,600,000 ms.
            const QString text = wall_clock_text(ms + qint64(*offset) * 1000);
            if (!text.isEmpty())
                return text;
        }
    }
    return local_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime next_local_midnight(const QDateTime& t)
{
    // Steps the calendar date instead of adding 24 hours, so a day of 23 or 25 hours at a clock
    // change still ends at its own midnight.
    return QDateTime(t.toLocalTime().date().addDays(1), QTime(0, 0), Qt::LocalTime);
}

// One open log file with its rotation rule.
class FileOutput
{
public:
    FileOutput(const QString& path, bool by_day, qint64 max_bytes)
        : m_path(path)
        , m_by_day(by_day)
        , m_max_bytes(max_bytes)
        , m_file(path)
    {
    }

    bool open(QString* error)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = m_file.errorString();
            return false;
        }
        if (m_by_day) {
            // A file left from an earlier day turns over at its first record today.
            QDateTime start = local_now();
            const QFileInfo info(m_path);
            // A file last written on Monday and opened on Wednesday gets Tuesday 00:00 as its
            // turnover, so the first record moves it to a copy stamped Monday. An empty file,
            // including one just created, counts from now.
            if (info.size() > 0 && info.lastModified() < start)
                start = info.lastModified().toLocalTime();
            m_rollover_at = next_local_midnight(start);
        }
        return true;
    }

    void write(const QByteArray& line)
    {
        if (m_by_day) {
            const QDateTime now = local_now();
            if (now >= m_rollover_at)
                rotate_by_day(now);
        } else if (m_max_bytes > 0) {
            const qint64 size = m_file.size();
            // The line about to be written is counted in: with a limit of 1000, a file of 900
            // bytes rotates before a line of 100. An empty file is not rotated, so a line longer
            // than the limit is still written.
            if (size > 0 && size + line.size() >= m_max_bytes)
                rotate_by_size();
        }
        // Rotation may have failed to reopen the file; the record is then dropped here.
        if (!m_file.isOpen())
            return;
        m_file.write(line);
        m_file.flush();
    }

private:
    void reopen()
    {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            print_warning(QStringLiteral("警告: 无法创建日志文件: %1").arg(m_file.errorString()));
    }

    void rotate_by_size()
    {
        m_file.close();
        // Works from the oldest copy down, .4 to .5 first and .1 to .2 last, so each target has
        // already been moved on. The former .5 is lost. QFile::rename does not overwrite, hence
        // the remove before it.
        for (int i = Logger::kSizeBackups - 1; i >= 1; --i) {
            const QString from = QStringLiteral("%1.%2").arg(m_path).arg(i);
            const QString to = QStringLiteral("%1.%2").arg(m_path).arg(i + 1);
            if (QFile::exists(from)) {
                QFile::remove(to);
                QFile::rename(from, to);
            }
        }
        const QString first = m_path + QStringLiteral(".1");
        QFile::remove(first);
        QFile::rename(m_path, first);
        reopen();
    }

    void rotate_by_day(const QDateTime& now)
    {
        m_file.close();
        // The copy is named after the day before the turnover, not after today, so the name stays
        // right when nothing was logged for several days.
        const QString ended = m_rollover_at.date().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        const QString target = m_path + QLatin1Char('.') + ended;
        QFile::remove(target);
        QFile::rename(m_path, target);
        prune_day_copies();
        reopen();
        // Counted from now, so days without records are skipped instead of causing one rotation
        // each.
        m_rollover_at = next_local_midnight(now);
    }

    void prune_day_copies()
    {
        const QFileInfo base(m_path);
        const QString prefix = base.fileName() + QLatin1Char('.');
        // Matches the part after the file name and its dot, so other files in the folder are not
        // counted as day copies.
        static const QRegularExpression suffix(QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}(\\.\\w+)?\\z"));
        QStringList copies;
        const QStringList names = base.dir().entryList(QDir::Files);
        for (const QString& name : names)
            if (name.startsWith(prefix) && suffix.match(name.mid(prefix.size())).hasMatch())
                copies << name;
        // Dates written year first sort by age as plain text. With 32 copies the loop removes
        // indexes 0 and 1, the two oldest, and leaves 30.
        copies.sort();
        for (int i = 0; i + Logger::kDayBackups < copies.size(); ++i)
            base.dir().remove(copies.at(i));
    }

    QString m_path;
    bool m_by_day;
    qint64 m_max_bytes;
    QFile m_file;
    QDateTime m_rollover_at;
};

// Bounds the memory used when no configuration arrives; log() drops the oldest line beyond it.
constexpr size_t kMaxPendingLines = 5000;

} // namespace

// `mutex` guards the settings and the outputs, `listener_mutex` the listener list and its ids.
// log() takes the second while holding the first, so code that holds `listener_mutex` must not go
// on to take `mutex`.
struct Logger::Impl
{
    mutable std::mutex mutex;
    QString log_dir;
    LogSettings settings;
    bool configured = false;
    std::deque<QByteArray> pending;
    std::unique_ptr<FileOutput> file;
    QString log_file;
    LogLevel console_level = LogLevel::Debug;
    std::function<void(const QByteArray&)> console_writer;

    std::mutex listener_mutex;
    std::vector<std::pair<int, Listener>> listeners;
    int next_listener_id = 1;

    void clear_at_startup(const QString& chosen)
    {
        const QDir dir(log_dir);
        if (!dir.exists())
            return;
        QFile f(chosen);
        // The chosen file is truncated rather than deleted; the loop below skips it by name and
        // removes the other matches.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            print_warning(QStringLiteral("警告: 无法清空日志文件 %1: %2").arg(chosen, f.errorString()));
        f.close();
        const QStringList names = dir.entryList(
            { QStringLiteral("log.txt*"), QStringLiteral("log_*.txt") }, QDir::Files | QDir::CaseSensitive);
        const QString chosen_name = QFileInfo(chosen).fileName();
        for (const QString& name : names)
            if (name != chosen_name)
                QFile::remove(dir.filePath(name));
    }

    void rebuild_file_output(bool first)
    {
        // Drops the old output first, which closes its file before the same path may be cleared or
        // opened again.
        file.reset();
        log_file.clear();
        if (!settings.output_to_file) {
            // With file output off the waiting lines have nowhere to go, and log() queues no more
            // once the logger is configured.
            pending.clear();
            return;
        }
        const QString name = settings.split_by_date
            ? QStringLiteral("log_%1.txt").arg(local_now().date().toString(QStringLiteral("yyyyMMdd")))
            : QStringLiteral("log.txt");
        const QString path = QDir(log_dir).filePath(name);
        if (first && settings.clear_log_on_startup)
            clear_at_startup(path);
        // Converts MiB to bytes, so 10.0 becomes 10485760. Zero or a negative size gives 0, which
        // turns rotation by size off.
        const qint64 max_bytes
            = settings.max_log_size > 0 ? static_cast<qint64>(settings.max_log_size * 1024.0 * 1024.0) : 0;
        auto out = std::make_unique<FileOutput>(path, settings.split_by_date, max_bytes);
        QString error;
        if (!out->open(&error)) {
            print_warning(QStringLiteral("警告: 无法创建日志文件: %1").arg(error));
            pending.clear();
            return;
        }
        file = std::move(out);
        log_file = path;
        // The waiting lines keep the stamps of the moment they were logged and come before any new
        // record, as the caller holds the mutex.
        for (const QByteArray& line : pending)
            file->write(line);
        pending.clear();
    }
};

// The initializer runs once even when several threads arrive together, which C++ guarantees for a
// static local variable.
Logger& Logger::instance()
{
    // Never destroyed: threads that outlive main may still log at exit.
    static Logger* const logger = [] {
        // The settings folder; failing that "data" under the current folder,
        // which is not created (without it the log stays on the console).
        QString dir = get_user_data_dir();
        if (!QDir().mkpath(dir))
            dir = QDir::current().filePath(QStringLiteral("data"));
        return new Logger(dir);
    }();
    return *logger;
}

Logger::Logger(const QString& log_dir)
    : m_d(std::make_unique<Impl>())
{
    m_d->log_dir = log_dir;
    m_d->console_writer = [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    };
}

Logger::~Logger() = default;

// Checks under the lock whether anyone wants the record, formats it with the lock released, then
// locks again to write. The conditions are tested a second time because the configuration may have
// changed in between.
void Logger::log(LogLevel level, const QString& message)
{
    {
        // Most DEBUG lines go nowhere; they cost no redaction and no clock reading then.
        std::lock_guard<std::mutex> lock(m_d->mutex);
        const bool to_console = level >= m_d->console_level && m_d->console_writer;
        // Before the first configuration there is no file yet, but such records still count as
        // wanted so they can be queued.
        const bool to_file = passes_file_filter(level) && (m_d->file || !m_d->configured);
        if (!to_console && !to_file) {
            std::lock_guard<std::mutex> listeners(m_d->listener_mutex);
            if (m_d->listeners.empty())
                return;
        }
    }
    const QString text = redact_urls(message);
    const QString stamp = local_stamp();
    const QString level_name = log_level_name(level);
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        if (level >= m_d->console_level && m_d->console_writer) {
            // Cuts the date off the stamp: "yyyy-MM-dd HH:mm:ss" leaves "HH:mm:ss" from position
            // 11.
            const QString line = stamp.mid(11) + QStringLiteral(" [") + level_name + QStringLiteral("] ")
                + text + QLatin1Char('\n');
            m_d->console_writer(line.toUtf8());
        }
        if (passes_file_filter(level) && (m_d->file || !m_d->configured)) {
            const QByteArray line = (stamp + QStringLiteral(" [") + level_name + QStringLiteral("] ")
                + QLatin1String(kName) + QStringLiteral(" - ") + text + QLatin1Char('\n'))
                                        .toUtf8();
            if (m_d->file) {
                m_d->file->write(line);
            } else {
                m_d->pending.push_back(line);
                if (m_d->pending.size() > kMaxPendingLines)
                    m_d->pending.pop_front();
            }
        }
    }
    // The lock is held while the listeners run, so a listener that adds or removes listeners would
    // block on itself.
    std::lock_guard<std::mutex> lock(m_d->listener_mutex);
    for (const auto& entry : m_d->listeners)
        entry.second(level, text);
}

void Logger::exception(const QString& message)
{
    // Finds an exception only while one is being handled, so call this from inside a catch block;
    // elsewhere the message is logged alone.
    const QString detail = describe_current_exception();
    log(LogLevel::Error, detail.isEmpty() ? message : message + QLatin1Char('\n') + detail);
}

void Logger::set_log_config(const LogSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    m_d->settings = settings;
    // Read before the flag is set, so only the first call can clear old logs, even if that call
    // had file output switched off.
    const bool first = !m_d->configured;
    m_d->configured = true;
    m_d->rebuild_file_output(first);
}

LogSettings Logger::log_settings() const
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    return m_d->settings;
}

void Logger::set_console_level(LogLevel level)
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    m_d->console_level = level;
}

LogLevel Logger::console_level() const
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    return m_d->console_level;
}

QString Logger::log_dir() const
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    return m_d->log_dir;
}

QString Logger::log_file() const
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    return m_d->log_file;
}

void Logger::set_console_writer(std::function<void(const QByteArray&)> writer)
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    // log() calls the writer with this mutex held, so it must not call back into the logger. An
    // empty function silences the console.
    m_d->console_writer = std::move(writer);
}

int Logger::add_listener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_d->listener_mutex);
    // Ids count up and are not reused, so an old id cannot remove a later listener.
    const int id = m_d->next_listener_id++;
    m_d->listeners.emplace_back(id, std::move(listener));
    return id;
}

void Logger::remove_listener(int id)
{
    // log() holds this lock while it calls listeners, so once this returns the removed one is
    // neither running nor called again. An unknown id changes nothing.
    std::lock_guard<std::mutex> lock(m_d->listener_mutex);
    for (auto it = m_d->listeners.begin(); it != m_d->listeners.end(); ++it) {
        if (it->first == id) {
            m_d->listeners.erase(it);
            return;
        }
    }
}

Logger& get_logger()
{
    return Logger::instance();
}

void log_debug(const QString& message)
{
    get_logger().debug(message);
}
void log_info(const QString& message)
{
    get_logger().info(message);
}
void log_warning(const QString& message)
{
    get_logger().warning(message);
}
void log_error(const QString& message)
{
    get_logger().error(message);
}
void log_exception(const QString& message)
{
    get_logger().exception(message);
}

}
