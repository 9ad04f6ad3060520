#pragma once

namespace velmora {

// Every long wait of the feed layer, in seconds, in one place so that tests
// can shrink them. The figures a log line reports (reconnect waits, time-out
// seconds) stay the nominal ones; only the real waiting is scaled.
struct FeedTimings
{
    // Multiplies every wait below and the protocol timings of WS_CONFIG
    // (ping interval, pong wait, closing and opening handshake).
    double scale = 1.0;

    double idle_tick = 0.5; // receive wait before the heartbeat check
    double missing_credential_retry = 30.0;
    double nerith_exchange_retry = 15.0;
    double cwa_wait_for_all_eew = 120.0; // cwa_eew waits this long for the all_eew queries
    double wolfx_query_stagger = 1.0;
    double wolfx_query_deadline = 20.0;
    double wolfx_query_recv_chunk = 2.0;
    double wolfx_query_min_chunk = 0.05;
    double reload_stop_timeout = 5.0;
    double startup_fetch_timeout = 10.0;
    // Heartbeat time-outs and the gap between automatic pings are scaled
    // too, so a silent feed is declared overdue quickly in tests.

    // Waits are handed to timers in whole milliseconds, never below 1.
    int ms(double seconds) const
    {
        const double v = seconds * scale * 1000.0;
        return v < 1.0 ? 1 : int(v);
    }
};

}
