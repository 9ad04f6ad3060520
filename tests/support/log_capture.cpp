/*
 * Stores what the process-wide logger reports between construction and destruction, as pairs of
 * level and message. The listener appends under the same mutex that the queries take, so logging
 * from other threads can go on while a test looks.
 */
#include "support/log_capture.h"

namespace velmora::test {

LogCapture::LogCapture()
{
    m_id = get_logger().add_listener([this](LogLevel level, const QString& message) {
        QMutexLocker lock(&m_mutex);
        m_records.append({ level, message });
    });
}

LogCapture::~LogCapture()
{
    // The destructor body runs before the members are destroyed, so the listener is unregistered
    // while the mutex and list still exist.
    get_logger().remove_listener(m_id);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const auto& r : m_records)
        out << log_level_name(r.first) + QLatin1Char(' ') + r.second;
    return out;
}

QStringList LogCapture::messages(LogLevel level) const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    // Levels are compared for equality, so more severe records are not included.
    for (const auto& r : m_records)
        if (r.first == level)
            out << r.second;
    return out;
}

bool LogCapture::contains(const QString& fragment) const
{
    QMutexLocker lock(&m_mutex);
    // Only the message text is searched, not the level name that lines() puts in front.
    for (const auto& r : m_records)
        if (r.second.contains(fragment))
            return true;
    return false;
}

bool LogCapture::contains(LogLevel level, const QString& fragment) const
{
    QMutexLocker lock(&m_mutex);
    for (const auto& r : m_records)
        if (r.first == level && r.second.contains(fragment))
            return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_records.clear();
}

}
