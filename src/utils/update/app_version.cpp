/*
 * Reads version texts into numbers and decides whether a remote version replaces the local one.
 * parse_app_version() splits the text with one pattern and rejects it as a whole if any part
 * fails. compare_app_versions() looks at the release numbers first and turns to the pre, post and
 * dev tags, ranked by tag_key(), only when those are equal. remote_newer() ties both together and
 * treats an unreadable version as no update.
 */
#include "utils/update/app_version.h"

#include "base/logger.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace velmora {

namespace {

// Parts a little past this would overflow the integer reading; no real
// version has them.
constexpr int kMaxDigits = 15;

const QRegularExpression& version_pattern()
{
    // Compiled on first use and then shared. The anchors make the whole text count, so "3.0+abc"
    // does not match. A bare "-1" after the release, as in "3.0-1", is a post-release; letter case
    // is ignored.
    static const QRegularExpression re(
        QStringLiteral("^v?"
                       "(?<release>[0-9]+(?:\\.[0-9]+)*)"
                       "(?:[-_.]?(?<pre_l>alpha|beta|preview|pre|rc|a|b|c)[-_.]?(?<pre_n>[0-9]+)?)?"
                       "(?:-(?<post_n1>[0-9]+)|[-_.]?(?<post_l>post|rev|r)[-_.]?(?<post_n2>[0-9]+)?)?"
                       "(?:[-_.]?(?<dev_l>dev)[-_.]?(?<dev_n>[0-9]+)?)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool read_number(const QString& digits, qint64& out)
{
    if (digits.isEmpty()) {
        // A tag without a number counts as zero, so "3.0rc" equals "3.0rc0".
        out = 0;
        return true;
    }
    if (digits.size() > kMaxDigits)
        return false;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    out = digits.toLongLong(&ok);
    return ok;
}

// The ordering key of the tags: a missing pre-release sorts above every
// pre-release unless the version is a bare development build, which sorts
// below them; a missing post-release below every post-release; a missing
// development tag above every development build.
struct TagKey
{
    int pre_rank; // -1 bare dev, 0..2 pre kinds, 3 none
    qint64 pre_number;
    int post_rank; // 0 none, 1 present
    qint64 post_number;
    int dev_rank; // 0 present, 1 none
    qint64 dev_number;
};

TagKey tag_key(const AppVersion& v)
{
    // Zeroed first, so numbers of absent tags are equal and cannot affect the order.
    TagKey k {};
    // These tests ask whether a tag is present, not whether its number is non-zero: "3.0.post0"
    // still ranks above "3.0". For release 3.0 the pre ranks are dev1 -1, a1 0, rc1 2 and the
    // plain release 3; post2 also has 3 and wins by post_rank.
    if (v.pre_kind) {
        k.pre_rank = *v.pre_kind;
        k.pre_number = v.pre_number;
    } else if (!v.post && v.dev) {
        k.pre_rank = -1;
    } else {
        k.pre_rank = 3;
    }
    k.post_rank = v.post ? 1 : 0;
    k.post_number = v.post.value_or(0);
    k.dev_rank = v.dev ? 0 : 1;
    k.dev_number = v.dev.value_or(0);
    return k;
}

}

std::optional<AppVersion> parse_app_version(const QString& text)
{
    const QRegularExpressionMatch m = version_pattern().match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    AppVersion v;
    for (const QString& part : m.captured(QStringLiteral("release")).split(QLatin1Char('.'))) {
        qint64 n = 0;
        if (!read_number(part, n))
            return std::nullopt;
        v.release.push_back(n);
    }
    const QString pre = m.captured(QStringLiteral("pre_l")).toLower();
    if (!pre.isEmpty()) {
        // The last case takes "c", "rc", "pre" and "preview" alike. The text is lower-cased
        // because the pattern also accepts "RC".
        v.pre_kind = (pre == QLatin1String("a") || pre == QLatin1String("alpha")) ? 0
            : (pre == QLatin1String("b") || pre == QLatin1String("beta"))         ? 1
                                                                                  : 2;
        if (!read_number(m.captured(QStringLiteral("pre_n")), v.pre_number))
            return std::nullopt;
    }
    // Either spelling makes a post-release; "3.0.post" has no digits and yields a present post of
    // 0.
    if (m.capturedLength(QStringLiteral("post_n1")) > 0 || m.capturedLength(QStringLiteral("post_l")) > 0) {
        qint64 n = 0;
        const QString digits = m.capturedLength(QStringLiteral("post_n1")) > 0
            ? m.captured(QStringLiteral("post_n1"))
            : m.captured(QStringLiteral("post_n2"));
        if (!read_number(digits, n))
            return std::nullopt;
        v.post = n;
    }
    if (m.capturedLength(QStringLiteral("dev_l")) > 0) {
        qint64 n = 0;
        if (!read_number(m.captured(QStringLiteral("dev_n")), n))
            return std::nullopt;
        v.dev = n;
    }
    return v;
}

int compare_app_versions(const AppVersion& a, const AppVersion& b)
{
    const std::size_t n = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < n; ++i) {
        // For "2.9.5" against "2.10" the first parts tie and 9 < 10 decides, giving -1 before the
        // 5 is looked at.
        const qint64 x = i < a.release.size() ? a.release[i] : 0;
        const qint64 y = i < b.release.size() ? b.release[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    const TagKey ka = tag_key(a);
    const TagKey kb = tag_key(b);
    // The tuples hold references into ka and kb and compare field by field from the left, so the
    // order of the fields is the order of precedence.
    const auto ta
        = std::tie(ka.pre_rank, ka.pre_number, ka.post_rank, ka.post_number, ka.dev_rank, ka.dev_number);
    const auto tb
        = std::tie(kb.pre_rank, kb.pre_number, kb.post_rank, kb.post_number, kb.dev_rank, kb.dev_number);
    if (ta == tb)
        return 0;
    return ta < tb ? -1 : 1;
}

bool remote_newer(const QString& local_ver, const QString& remote_ver, bool upgrade_only)
{
    const std::optional<AppVersion> local = parse_app_version(local_ver);
    const std::optional<AppVersion> remote = parse_app_version(remote_ver);
    if (!local || !remote) {
        // When neither version parses, only the local one is named.
        log_warning(
            QStringLiteral("版本号解析失败: Invalid version: '%1'").arg(!local ? local_ver : remote_ver));
        return false;
    }
    const int order = compare_app_versions(*local, *remote);
    if (order == 0)
        return false;
    // With local "3.0" and remote "2.9.5" the order is 1: no update if upgrade_only is set,
    // otherwise an update, which allows going back to a lower version.
    return upgrade_only ? order < 0 : true;
}

}
