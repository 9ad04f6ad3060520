/*
 * Builds the host table that service URLs are made from, and the credentials supplied with the
 * installation, out of two optional JSON files in the resource folder. Compiled-in defaults are
 * overlaid entry by entry, then checked across paired services, and the result is published
 * through an atomic pointer on first use. Lookups and URL building read that published table
 * without taking the lock. A reload publishes a fresh table instead of editing the old one, so
 * references handed out earlier keep their old contents, and it raises a generation number that
 * lazily computed values compare against.
 */
#include "config/endpoints.h"

#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/resource_path.h"
#include "base/url_utils.h"

#include <QFile>
#include <QHostAddress>

#include <nlohmann/json.hpp>

#include <memory>

namespace velmora {

namespace {

using json = nlohmann::json;

// The rows must stay in the order of the Service enum, because lookups index the table by the
// enum's numeric value: Wolfx is 10 and must be the eleventh row. A new service needs its row at
// the matching position, or later services resolve to a neighbour's host.
std::vector<ServiceEndpoint> default_table()
{
    // key, token-bearing, default host
    struct Row
    {
        Service service;
        const char* key;
        bool token;
        const char* host;
    };
    static const Row rows[] = {
        { Service::VedadPrimary, "vedad_primary", true, "vedad-primary.invalid" },
        { Service::VedadBackup, "vedad_backup", true, "vedad-backup.invalid" },
        { Service::NerithApiPrimary, "nerith_api_primary", true, "api.nerith.invalid" },
        { Service::NerithApiBackup, "nerith_api_backup", true, "api.nerith-backup.invalid" },
        { Service::NerithAuthPrimary, "nerith_auth_primary", true, "auth.nerith.invalid" },
        { Service::NerithAuthBackup, "nerith_auth_backup", true, "auth.nerith-backup.invalid" },
        { Service::Krel, "krel", false, "krel.invalid" },
        { Service::OrvaneWs, "orvane_ws", false, "ws.orvane.invalid" },
        { Service::OrvaneApi, "orvane_api", false, "api.orvane.invalid" },
        { Service::P2PQuake, "p2pquake", false, "api.p2pquake.net" },
        { Service::Wolfx, "wolfx", false, "ws-api.wolfx.jp" },
        { Service::Nowquake, "nowquake", false, "nowquake.invalid" },
        { Service::Pancakes, "pancakes", false, "pancakes.invalid" },
        { Service::Eqsc, "eqsc", true, "eqsc.invalid" },
        { Service::Update, "update", false, "update.invalid" },
        { Service::UpdateRetired, "update_retired", false, "update-retired.invalid" },
        { Service::BaiduTranslate, "baidu_translate", true, "baidu-translate.invalid" },
        { Service::ZIvor, "zivor", true, "zivor.invalid" },
        { Service::Notices, "notices", false, "notices.invalid" },
        { Service::NmcIcons, "nmc_icons", false, "nmc-icons.invalid" },
        { Service::CmaIcons, "cma_icons", false, "cma-icons.invalid" },
        { Service::NmefcImages, "nmefc_images", false, "nmefc-images.invalid" },
    };
    std::vector<ServiceEndpoint> table;
    for (const Row& r : rows) {
        ServiceEndpoint e;
        e.service = r.service;
        e.key = QString::fromLatin1(r.key);
        e.token_bearing = r.token;
        e.host = QString::fromLatin1(r.host);
        table.push_back(e);
    }
    return table;
}

const QString kFileName = QStringLiteral("endpoints.json");

// Accepts JSON integers only, so "443" in quotes and 443.0 are both refused. The range is checked
// on the wide type before narrowing to int; otherwise 4294967297 could wrap to port 1.
std::optional<int> read_port(const json& v)
{
    if (!v.is_number_integer())
        return std::nullopt;
    const long long p = v.get<long long>();
    if (p < 1 || p > 65535)
        return std::nullopt;
    return static_cast<int>(p);
}

// Applies one service entry; false (with a WARNING naming the reason) leaves
// the service on its defaults.
bool apply_entry(ServiceEndpoint& e, const json& entry)
{
    // Returns false so that each check below can log its reason and reject the entry in one
    // statement.
    auto warn = [&](const QString& why) {
        log_warning(
            QStringLiteral("endpoints.json 中服务 %1 的设置无效（%2），沿用默认地址").arg(e.key, why));
        return false;
    };
    if (!entry.is_object())
        return warn(QStringLiteral("应为对象"));
    // Edits go to a copy that is assigned back only after every check has passed. An entry with a
    // good host and port 0 therefore changes nothing, rather than leaving the new host with an old
    // port.
    ServiceEndpoint next = e;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const std::string& k = it.key();
        const json& v = it.value();
        // The WebSocket and HTTP spellings collapse into one flag, and the URL builder picks the
        // prefix by endpoint kind. "wss" thus also gives https for the service's HTTP URLs.
        if (k == "scheme") {
            if (!v.is_string())
                return warn(QStringLiteral("scheme 应为文本"));
            const QString s = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
            if (s == QLatin1String("wss") || s == QLatin1String("https"))
                next.secure = true;
            else if (s == QLatin1String("ws") || s == QLatin1String("http"))
                next.secure = false;
            else
                return warn(QStringLiteral("未知 scheme"));
        } else if (k == "host") {
            if (!v.is_string())
                return warn(QStringLiteral("host 应为文本"));
            const QString h = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
            // A host is a bare name or address: anything that could smuggle a
            // path, user-info or port into the URLs built from it is refused.
            static const QString forbidden = QStringLiteral("/?#@:[]\\ \t");
            if (h.isEmpty() || std::any_of(h.begin(), h.end(), [](QChar c) { return forbidden.contains(c); }))
                return warn(QStringLiteral("host 格式错误"));
            next.host = h;
        } else if (k == "port" || k == "ws_port" || k == "http_port") {
            auto p = read_port(v);
            if (!p)
                return warn(QStringLiteral("端口应为 1-65535 的整数"));
            (k == "port" ? next.port : k == "ws_port" ? next.ws_port : next.http_port) = *p;
        } else {
            // An unknown key rejects the whole entry, so a misspelt "prot" is reported instead of
            // the service quietly running on a default port.
            return warn(QStringLiteral("未知键 %1").arg(QString::fromStdString(k)));
        }
    }
    // Has to wait until the loop ends, since it weighs scheme and host together and either may be
    // given without the other. An entry that sets just "ws" is judged against the default host.
    if (!next.secure && next.token_bearing && !url::is_loopback_host(next.host)) {
        log_warning(QStringLiteral("endpoints.json 中服务 %1 携带令牌，明文连接仅允许回环地址，已拒绝该设置")
                        .arg(e.key));
        return false;
    }
    next.configured = true;
    e = next;
    return true;
}

// The Nerith link reaches its backup server by swapping the host inside the
// primary's URL, and both sign-in servers are dialled with the primary's scheme
// and port: a cleartext primary would carry the tokens in clear to its backup,
// so it pairs only with a loopback backup.
void refuse_cleartext_nerith_pairs(std::vector<ServiceEndpoint>& table)
{
    // Runs on the finished table because the rule spans two entries. Each may pass alone: a
    // primary on ws at a loopback address and a backup on wss at a remote host are both accepted
    // singly, yet the backup would be dialled in cleartext.
    const std::vector<ServiceEndpoint> defaults = default_table();
    const std::pair<Service, Service> pairs[] = {
        { Service::NerithApiPrimary, Service::NerithApiBackup },
        { Service::NerithAuthPrimary, Service::NerithAuthBackup },
    };
    for (const auto& [primary, backup] : pairs) {
        const ServiceEndpoint& p = table[static_cast<std::size_t>(primary)];
        ServiceEndpoint& b = table[static_cast<std::size_t>(backup)];
        const ServiceEndpoint& fallback = defaults[static_cast<std::size_t>(backup)];
        // Nothing to refuse when the primary is encrypted, the backup still has its default host,
        // or the backup is itself loopback.
        if (p.secure || b.host == fallback.host || url::is_loopback_host(b.host))
            continue;
        log_warning(QStringLiteral(
            "endpoints.json 中服务 %1 沿用 %2 的明文连接，明文连接仅允许回环地址，已拒绝 %1 的设置")
                        .arg(b.key, p.key));
        // Restores the whole default entry, including its cleared configured flag, which makes
        // nerith_hosts() report the backup as unusable.
        b = fallback;
    }
}

}

std::vector<ServiceEndpoint> endpoint_table_from(const QByteArray& bytes)
{
    std::vector<ServiceEndpoint> table = default_table();
    std::optional<json> read
        = bounded_json::parse<json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // A failed parse becomes a JSON null, so broken text and a valid document of another type,
    // such as an array, share the one warning below.
    const json doc = read ? std::move(*read) : json();
    if (!doc.is_object()) {
        log_warning(QStringLiteral("endpoints.json 格式错误（应为 JSON 对象），使用默认服务地址"));
        return table;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        auto row = std::find_if(
            table.begin(), table.end(), [&](const ServiceEndpoint& e) { return e.key == key; });
        // An unknown service name is skipped by itself; the remaining entries are still applied.
        if (row == table.end()) {
            log_warning(QStringLiteral("endpoints.json 中的未知服务 %1，已忽略").arg(key));
            continue;
        }
        if (apply_entry(*row, it.value()))
            log_info(QStringLiteral("服务 %1 使用部署地址 %2").arg(key, row->host));
    }
    refuse_cleartext_nerith_pairs(table);
    return table;
}

namespace {

// An absent file is a normal installation and gives the defaults silently, while a file that
// exists but can't be opened is logged.
std::vector<ServiceEndpoint> read_table()
{
    QFile file(get_resource_path(kFileName));
    if (!file.exists())
        return default_table();
    if (!file.open(QIODevice::ReadOnly)) {
        log_warning(QStringLiteral("无法读取 endpoints.json，使用默认服务地址: %1").arg(file.errorString()));
        return default_table();
    }
    return endpoint_table_from(file.readAll());
}

struct TableState
{
    std::mutex mutex;
    // Null until the first load. A published table is never modified, only replaced, which is what
    // lets readers use it without the mutex.
    std::atomic<const std::vector<ServiceEndpoint>*> table { nullptr };
    std::atomic<int> generation { 0 };
};

// A function-local static is built on its first call, so the table can be asked for from another
// file's static initialiser.
TableState& state()
{
    static TableState s;
    return s;
}

const std::vector<ServiceEndpoint>& current_table()
{
    TableState& s = state();
    // Fast path: the acquire pairs with the release store below, so a reader that sees the pointer
    // also sees the filled table.
    if (const auto* t = s.table.load(std::memory_order_acquire))
        return *t;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Another thread may have loaded the table while this one waited for the lock. Relaxed order
    // is enough here because the mutex already orders the two.
    if (const auto* t = s.table.load(std::memory_order_relaxed))
        return *t;
    const auto* t = new std::vector<ServiceEndpoint>(read_table());
    s.table.store(t, std::memory_order_release);
    return *t;
}

// The port for the endpoint kind wins over the shared port, which wins over the caller's default.
// With port 9001 and ws_port 9002, WebSocket URLs use 9002 and HTTP URLs 9001. If all three are
// -1, the URL carries no port.
QString build_url(Service svc, EndpointKind kind, const QString& path, int default_port)
{
    const ServiceEndpoint& e = endpoints::service(svc);
    const bool ws = kind == EndpointKind::WebSocket;
    QString url = ws ? (e.secure ? QStringLiteral("wss://") : QStringLiteral("ws://"))
                     : (e.secure ? QStringLiteral("https://") : QStringLiteral("http://"));
    url += e.host;
    int port = ws ? e.ws_port : e.http_port;
    if (port < 0)
        port = e.port;
    if (port < 0)
        port = default_port;
    if (port > 0)
        url += QLatin1Char(':') + QString::number(port);
    return url + path;
}

} // namespace

namespace endpoints {

const std::vector<ServiceEndpoint>& all()
{
    return current_table();
}

const ServiceEndpoint& service(Service s)
{
    const auto& table = current_table();
    return table[static_cast<std::size_t>(s)];
}

QString host(Service s)
{
    return service(s).host;
}

QString ws_url(Service s, const QString& path, int default_port)
{
    return build_url(s, EndpointKind::WebSocket, path, default_port);
}

QString http_url(Service s, const QString& path, int default_port)
{
    return build_url(s, EndpointKind::Http, path, default_port);
}

QString domain(Service s)
{
    const QString h = host(s);
    QHostAddress addr;
    if (addr.setAddress(h))
        return h;
    const int dots = h.count(QLatin1Char('.'));
    if (dots < 2)
        return h;
    return h.mid(h.indexOf(QLatin1Char('.')) + 1);
}

NerithHosts nerith_hosts()
{
    NerithHosts v;
    v.api_primary = host(Service::NerithApiPrimary);
    v.api_backup = host(Service::NerithApiBackup);
    v.auth_primary = host(Service::NerithAuthPrimary);
    v.auth_backup = host(Service::NerithAuthBackup);
    v.backup_domain = domain(Service::NerithApiBackup);
    const ServiceEndpoint& auth = service(Service::NerithAuthPrimary);
    v.auth_scheme = auth.secure ? QStringLiteral("https") : QStringLiteral("http");
    // Follows the same precedence as the URL builder but has no caller default, so it stays -1
    // when the deployment names no port.
    v.auth_port = auth.http_port > 0 ? auth.http_port : auth.port;
    // A backup left on its default (or refused back to it) can never answer,
    // nor can one whose sign-in server was not named.
    v.backup_usable = service(Service::NerithApiBackup).configured
        && service(Service::NerithAuthBackup).configured && v.api_backup != v.api_primary;
    return v;
}

void reload()
{
    TableState& s = state();
    {
        // Held across the file read as well, so a first load running at the same time can't
        // publish older contents over the new table.
        std::lock_guard<std::mutex> lock(s.mutex);
        // The old table stays alive: references to its entries may still be held.
        s.table.store(new std::vector<ServiceEndpoint>(read_table()), std::memory_order_release);
        // Raised after the store, so whoever sees the new number also finds the new table. In the
        // reverse order a lazy value could be rebuilt from old hosts and marked current.
        s.generation.fetch_add(1, std::memory_order_acq_rel);
    }
    // Must follow the store, because it reads the hosts back from the published table.
    set_nerith_hosts(nerith_hosts());
}

int generation()
{
    // Makes sure a table is loaded before its number is given out. The first table has generation
    // 0 and each reload adds one; lazy values start at -1, so they match no table until built.
    current_table();
    return state().generation.load(std::memory_order_acquire);
}

}

// ---- installation values ------------------------------------------------------

namespace {

InstallationValues read_installation_values()
{
    QFile file(get_resource_path(QStringLiteral("installation.json")));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        log_warning(QStringLiteral("无法读取 installation.json，安装提供的应用凭据为空"));
        return {};
    }
    return installation_values_from(file.readAll());
}

// Published the same way as the host table, but without a generation number: code that copied a
// value must ask again after a reload.
std::atomic<const InstallationValues*> g_installation { nullptr };
std::mutex g_installation_mutex;

}

InstallationValues installation_values_from(const QByteArray& bytes)
{
    InstallationValues v;
    std::optional<json> read
        = bounded_json::parse<json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const json doc = read ? std::move(*read) : json();
    if (!doc.is_object()) {
        // The file holds secrets: its content never reaches the log.
        log_warning(QStringLiteral("installation.json 格式错误，安装提供的应用凭据为空"));
        return v;
    }
    // A key that is absent or not a string yields an empty value without affecting the others, and
    // surrounding whitespace, such as a pasted line break, is trimmed.
    auto text = [&](const char* key) {
        auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                                  : QString();
    };
    v.vedad_cea_app_id = text("vedad_cea_app_id");
    v.vedad_cea_app_secret = text("vedad_cea_app_secret");
    v.zivor_client_id = text("zivor_client_id");
    v.zivor_client_secret = text("zivor_client_secret");
    v.update_public_key = text("update_public_key");
    return v;
}

const InstallationValues& installation_values()
{
    if (const auto* v = g_installation.load(std::memory_order_acquire))
        return *v;
    std::lock_guard<std::mutex> lock(g_installation_mutex);
    if (const auto* v = g_installation.load(std::memory_order_relaxed))
        return *v;
    // Not freed when a reload replaces it, as callers hold plain references to it.
    const auto* v = new InstallationValues(read_installation_values());
    g_installation.store(v, std::memory_order_release);
    return *v;
}

void reload_installation_values()
{
    std::lock_guard<std::mutex> lock(g_installation_mutex);
    g_installation.store(new InstallationValues(read_installation_values()), std::memory_order_release);
}

}
