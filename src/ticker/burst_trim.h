#pragma once

// When the ticker asks for the heap to be trimmed. A first-connect delivery
// brings thousands of records (and as many queued hand-offs) at once; what
// they allocated is freed once they are taken in, but glibc keeps the pages.
// The trim runs once the burst has settled: a batch tick finds the queue
// empty and no record arrived since the tick before. Settling without a
// burst starts the count again, so a trickle of pushes never adds up to one.

#include <functional>

namespace velmora {

class BurstTrim
{
public:
    explicit BurstTrim(int burst_records);

    // The trim itself; none set, nothing is asked.
    void set_request(std::function<void()> request) { m_request = std::move(request); }

    // A record was handed to the ticker.
    void note_arrival() { ++m_arrived; }
    // A batch tick ran; `queue_empty` as it left the queue.
    void note_tick(bool queue_empty);

    int arrived_since_settled() const { return m_arrived; }

private:
    int m_burst_records;
    std::function<void()> m_request;
    int m_arrived = 0;
    int m_arrived_at_last_tick = 0;
};

}
