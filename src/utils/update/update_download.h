#pragma once

// The two network steps of the update check: the manifest request and the
// streamed package download. Both run on the calling thread (the GUI thread
// in the update flow) and serve its events while they wait, so the window
// keeps painting; https only (plain http on a loopback address for local
// trials), certificates always verified.

#include "utils/update/update_manifest.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// "Tremline/" + the running version.
QByteArray update_user_agent();

// The manifest, or nothing (logged as "拉取更新清单失败: {e}").
std::optional<UpdateManifest> fetch_manifest(const QString& url, double timeout_seconds);

// Called with a percentage after each written chunk (when the length is
// known) and with 100 at the end; returning false cancels the download.
using DownloadProgress = std::function<bool(int percent)>;

// Largest package accepted.
inline constexpr qint64 kMaxPackageBytes = 2LL * 1024 * 1024 * 1024;

// Streams the body to `dest` in 256 KiB chunks. `timeout_seconds` bounds the
// connection and every wait for more data. A failure or a cancel deletes
// the partial file and gives false (logged as "下载更新文件失败: {e}"); a
// body shorter than its announced length is a failure.
bool download_file(
    const QString& url, const QString& dest, double timeout_seconds, const DownloadProgress& progress);

}
