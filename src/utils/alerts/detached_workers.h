#pragma once

// Workers that nobody joins (the caller never waits), but whose owner can wait
// until none is left before it goes away. The threads are kept and reused: a
// warning's feedback is started on the GUI thread, and starting a new thread
// for each one showed in the time from frame to bar.

#include "base/logger.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <QThreadPool>

namespace velmora {

class DetachedWorkers
{
public:
    DetachedWorkers()
    {
        // Announcements queue behind one play lock anyway; a few threads serve a burst.
        m_pool.setMaxThreadCount(8);
        m_pool.setExpiryTimeout(-1);
    }
    ~DetachedWorkers() { wait_idle(); }

    // Runs `work` on a thread of its own; an exception is logged as `failure`: what().
    void run(std::function<void()> work, const QString& failure)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_running;
        }
        m_pool.start([this, work = std::move(work), failure] {
            try {
                work();
            } catch (const std::exception& e) {
                log_debug(failure + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
            std::lock_guard<std::mutex> guard(m_lock);
            --m_running;
            m_done.notify_all();
        });
    }

    int running()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_running;
    }

    void wait_idle()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_running == 0; });
    }

private:
    QThreadPool m_pool;
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_running = 0;
};

}
