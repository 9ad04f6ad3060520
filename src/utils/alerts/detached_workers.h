#pragma once

// Short-lived worker threads that nobody joins (the caller never waits), but
// whose owner can wait until none is left before it goes away.

#include "utils/base/logger.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

class DetachedWorkers
{
public:
    ~DetachedWorkers() { wait_idle(); }

    // Runs `work` on a thread of its own; an exception is logged as `failure`: what().
    void run(std::function<void()> work, const QString& failure)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_running;
        }
        std::thread([this, work = std::move(work), failure] {
            try {
                work();
            } catch (const std::exception& e) {
                log_debug(failure + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
            std::lock_guard<std::mutex> guard(m_lock);
            --m_running;
            m_done.notify_all();
        }).detach();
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
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_running = 0;
};

}
