#pragma once

// The one table of service hosts.
//
// Only the two public feeds have real hosts compiled in; every other service
// defaults to "<service>.invalid", so nothing ever dials a guessed address.
// A deployment (or a test) replaces scheme, host and port per service in
// `endpoints.json` in the resource folder, read once on first use:
//
//   { "wolfx": { "scheme": "ws", "host": "127.0.0.5", "port": 9001 } }
//
// "scheme" is one of wss/https (secure) or ws/http (cleartext) and applies to
// both the WebSocket and the HTTP endpoints of the service; "port" applies to
// both as well, "ws_port" / "http_port" to one kind only. Services that carry
// a token or secret accept cleartext only on loopback addresses.

#include "config/nerith_endpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace velmora {

enum class Service
{
    VedadPrimary,
    VedadBackup,
    NerithApiPrimary,
    NerithApiBackup,
    NerithAuthPrimary,
    NerithAuthBackup,
    Krel,
    OrvaneWs,
    OrvaneApi,
    P2PQuake,
    Wolfx,
    Nowquake,
    Pancakes,
    Eqsc,
    Update,
    UpdateRetired,
    BaiduTranslate,
    ZIvor,
    Notices,
    NmcIcons, // weather warning icons by NMC code
    CmaIcons, // weather warning icons by CMA code
    NmefcImages, // tsunami bulletin logos, whose URLs are re-encoded
};

struct ServiceEndpoint
{
    Service service;
    QString key; // key in endpoints.json
    bool token_bearing = false; // URLs or requests carry a token or secret
    bool secure = true; // wss/https, else ws/http
    QString host;
    int port = -1; // -1: the endpoint's own default
    int ws_port = -1;
    int http_port = -1;
    bool configured = false; // named by endpoints.json (and not refused there)
};

enum class EndpointKind
{
    WebSocket,
    Http
};

namespace endpoints {

// The effective entry of a service (defaults overlaid by endpoints.json).
const ServiceEndpoint& service(Service s);
const std::vector<ServiceEndpoint>& all();
QString host(Service s);
// "wss://host[:port]" + path (path starts with "/"); the port is the
// deployment's when it names one, else `default_port` (-1: none).
QString ws_url(Service s, const QString& path, int default_port = -1);
QString http_url(Service s, const QString& path, int default_port = -1);
// The registrable part of a service host: the host without its first label
// when it has three labels or more and is not an address ("api.x.y" -> "x.y").
QString domain(Service s);

// The Nerith part of the table in the form the failover keeps it.
NerithHosts nerith_hosts();

// Re-reads endpoints.json from the resource folder. Values handed out before
// stay valid; the URL constants built on the table follow from the next read
// on. For tests and local trials only: call it while no other thread reads.
void reload();
// Bumped by every read of the table; lazy constants compare against it.
int generation();

}

// Values supplied with the installation in `installation.json` in the
// resource folder (never compiled in, never logged):
//   { "vedad_cea_app_id": "...", "vedad_cea_app_secret": "...",
//     "zivor_client_id": "...", "zivor_client_secret": "...",
//     "update_public_key": "<Base64 of the maker's 32-byte Ed25519 key>" }
struct InstallationValues
{
    QString vedad_cea_app_id;
    QString vedad_cea_app_secret;
    QString zivor_client_id;
    QString zivor_client_secret;
    // Downloaded updates must carry a signature by this key.
    QString update_public_key;
};
// Read once on first use; empty values when the file is missing or unreadable.
const InstallationValues& installation_values();
void reload_installation_values();

// The readers of the two deployment files on their bytes, with their warnings:
// the defaults overlaid by endpoints.json, and the installation values.
std::vector<ServiceEndpoint> endpoint_table_from(const QByteArray& bytes);
InstallationValues installation_values_from(const QByteArray& bytes);

// A value computed on first use from the host table, recomputed only after
// `endpoints::reload()`. Reads like a constant: converts to `const T&`, and
// `->` reaches the value's members. Constant-initialised, so it can be used
// from any static initialiser without ordering trouble.
// One lock for building every lazy value: a builder often reads another lazy
// value (of the same type or not), so the lock is re-entrant and shared.
inline std::recursive_mutex& lazy_build_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

template <class T> class Lazy
{
public:
    using Builder = T (*)();
    constexpr explicit Lazy(Builder build)
        : m_build(build)
    {
    }
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    const T& get() const
    {
        const int gen = endpoints::generation();
        const T* value = m_value.load(std::memory_order_acquire);
        if (value && m_generation.load(std::memory_order_acquire) == gen)
            return *value;
        std::lock_guard<std::recursive_mutex> lock(lazy_build_mutex());
        value = m_value.load(std::memory_order_relaxed);
        if (!value || m_generation.load(std::memory_order_relaxed) != gen) {
            // Earlier values are kept alive on purpose: references to them may
            // still be held by a caller.
            value = new T(m_build());
            m_value.store(value, std::memory_order_release);
            m_generation.store(gen, std::memory_order_release);
        }
        return *value;
    }
    operator const T&() const { return get(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }

private:
    Builder m_build;
    mutable std::atomic<const T*> m_value { nullptr };
    mutable std::atomic<int> m_generation { -1 };
};

template <class T> bool operator==(const Lazy<T>& a, const T& b)
{
    return a.get() == b;
}
template <class T> bool operator==(const T& a, const Lazy<T>& b)
{
    return a == b.get();
}
template <class T> bool operator!=(const Lazy<T>& a, const T& b)
{
    return !(a.get() == b);
}
template <class T> bool operator!=(const T& a, const Lazy<T>& b)
{
    return !(a == b.get());
}
inline QString operator+(const Lazy<QString>& a, const QString& b)
{
    return a.get() + b;
}
inline QString operator+(const QString& a, const Lazy<QString>& b)
{
    return a + b.get();
}
inline QString operator+(const Lazy<QString>& a, const char* b)
{
    return a.get() + QString::fromUtf8(b);
}
inline QString operator+(const char* a, const Lazy<QString>& b)
{
    return QString::fromUtf8(a) + b.get();
}

}
