#pragma once

#include "adapters/base_adapter.h"
#include "data_sources/connection_health.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

// Which adapter a WebSocket URL gets, and under which processing branch.
struct AdapterChoice
{
    QString class_name; // empty: the URL gets no connection
    QString source_name; // the adapter's source name
    QString manager_type; // the frame-processing branch
    QString refusal; // WARNING logged when the URL is refused outright
};

namespace ws_rules {

// Trimmed, lower-cased, without a trailing "/".
QString normalize(const QString& url);

HeartbeatKind heartbeat_kind(const QString& url);
AdapterChoice adapter_choice(const QString& url, const QString& custom_source_url);
// A new adapter for a WebSocket URL with its manager type set; nothing (and
// the refusal WARNING) for a URL that gets no connection.
std::unique_ptr<BaseAdapter> create_ws_adapter(const QString& url, const QString& custom_source_url);

// Start-up stage of a URL: vedad, nerith, krel, p2pquake, wolfx, eqsc, openquake or other.
QString startup_group(const QString& url);
const QStringList& startup_stage_order();
// Order of hot starts: vedad first, krel and nerith last.
int reload_rank(const QString& group);

bool is_krel_host(const QString& url);
bool is_wolfx_all_eew(const QString& url);
bool is_wolfx_cwa_eew(const QString& url);
bool is_wolfx_url(const QString& url);
bool is_nowquake(const QString& url);
bool is_p2pquake_wss(const QString& url);
bool is_vedad(const QString& url);
bool is_nerith(const QString& url);
bool is_retired_orvane(const QString& url);
QString nerith_project_all_url();
QString nerith_primary_host();

}

}
