/*
 * Serves the time from Qt's system clock or from one shared override function, and builds a
 * settable clock on that override. Readers copy a shared pointer under the mutex and call the
 * function after unlocking, so replacing the override cannot destroy a function that is still
 * running.
 */
#include "base/clock.h"

#include <memory>
#include <mutex>

namespace velmora::clock {

namespace {
std::mutex g_mutex;
std::shared_ptr<const std::function<QDateTime()>> g_override;

std::shared_ptr<const std::function<QDateTime()>> current_override()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_override;
}
}

QDateTime now()
{
    // The override runs outside the lock so it may itself read other state freely.
    if (const auto source = current_override())
        return (*source)().toUTC();
    return QDateTime::currentDateTimeUtc();
}

double now_epoch()
{
    return double(now().toMSecsSinceEpoch()) / 1000.0;
}

void set_override(std::function<QDateTime()> source)
{
    // An empty function becomes a null pointer, so passing one has the same effect as
    // clear_override().
    auto holder = source ? std::make_shared<const std::function<QDateTime()>>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(holder);
}

void clear_override()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override.reset();
}

ManualClock::ManualClock(const QDateTime& start)
    : m_ms(start.toMSecsSinceEpoch())
{
    set_override([this] { return current(); });
}

ManualClock::~ManualClock()
{
    clear_override();
}

void ManualClock::set(const QDateTime& t)
{
    m_ms.store(t.toMSecsSinceEpoch());
}

void ManualClock::advance_ms(qint64 ms)
{
    m_ms.fetch_add(ms);
}

QDateTime ManualClock::current() const
{
    return QDateTime::fromMSecsSinceEpoch(m_ms.load(), Qt::UTC);
}

}
