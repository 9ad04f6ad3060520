#include "ticker/burst_trim.h"

namespace velmora {

BurstTrim::BurstTrim(int burst_records)
    : m_burst_records(burst_records)
{
}

void BurstTrim::note_tick(bool queue_empty)
{
    const bool quiet = m_arrived == m_arrived_at_last_tick;
    m_arrived_at_last_tick = m_arrived;
    if (!queue_empty || !quiet)
        return;
    const bool burst = m_arrived >= m_burst_records;
    m_arrived = 0;
    m_arrived_at_last_tick = 0;
    if (!burst || !m_request)
        return;
    try {
        m_request();
    } catch (...) {
        // A trim that fails only leaves the pages where they are.
    }
}

}
