#pragma once

// The one clock that every time-dependent rule reads, so tests can replace it.

#include <QDateTime>

#include <atomic>
#include <functional>

namespace velmora::clock {

// Current instant in UTC (the override when one is set).
QDateTime now();
// Current instant as epoch seconds.
double now_epoch();
// Replace the clock process-wide (thread-safe; the function may be called from any thread).
void set_override(std::function<QDateTime()> source);
void clear_override();

// A settable clock for tests: installs itself on construction, removes itself on destruction.
class ManualClock
{
public:
    explicit ManualClock(const QDateTime& start);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void set(const QDateTime& t);
    void advance_ms(qint64 ms);
    void advance_secs(double secs) { advance_ms(qint64(secs * 1000.0)); }
    QDateTime current() const;

private:
    std::atomic<qint64> m_ms;
};

}
