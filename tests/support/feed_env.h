#pragma once

#include "adapters/base_adapter.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora::test {

// One loopback address per service (keys of endpoints.json: "wolfx",
// "vedad_primary", "p2pquake", "krel" ...): writes endpoints.json into a
// fresh resource folder, points the resource root at it and re-reads the host
// table, so every URL constant and predicate follows. Call while no feed
// thread runs.
struct LoopbackService
{
    QString host;
    int port;
    QString scheme = QStringLiteral("ws");
    // A second server for the service's HTTP endpoints; -1: the same port.
    int http_port = -1;
};
void use_loopback_endpoints(const QMap<QString, LoopbackService>& services);
// Back to the compiled-in hosts (an empty endpoints.json).
void reset_endpoints();

// A recorded upstream message under tests/data/feeds, parsed.
Json feed_fixture(const char* name);

// Collects every message-callback call, from any thread.
class MessageRecorder
{
public:
    struct Call
    {
        QString key;
        ParsedData record;
        QString thread; // objectName() of the calling thread
    };

    // The callable to hand to a feed manager.
    std::function<void(const QString&, const ParsedData&)> callback();

    QList<Call> calls() const;
    int size() const;
    // Records that are neither status copies nor markers.
    QList<Call> shown() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Call> m_calls;
};

}
