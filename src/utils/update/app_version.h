#pragma once

// Release numbers as the maker's manifest writes them: "2.9.5", "v2.10",
// "3.0rc1", "3.0.post2", "3.0.dev1". Numbers compare numerically with missing
// trailing parts counting as zero; a pre-release sorts below its release, a
// post-release above it, and a development build below the pre-releases.

#include <QString>

#include <optional>
#include <vector>

namespace velmora {

struct AppVersion
{
    std::vector<qint64> release;
    // Pre-release: 0 = a, 1 = b, 2 = rc; absent when none.
    std::optional<int> pre_kind;
    qint64 pre_number = 0;
    std::optional<qint64> post;
    std::optional<qint64> dev;
};

// Nothing when the text is outside the scheme.
std::optional<AppVersion> parse_app_version(const QString& text);

// <0, 0 or >0 as `a` is below, equal to or above `b`.
int compare_app_versions(const AppVersion& a, const AppVersion& b);

// Whether the remote version counts as an update of the local one. False when
// either does not parse (logged as a warning) or both are equal; with
// `upgrade_only` only a higher remote version counts.
bool remote_newer(const QString& local_ver, const QString& remote_ver, bool upgrade_only);

}
