/*
 * Groups font family names that differ by one known suffix and gives one entry for the group.
 * font_base_name strips the suffix; the list overload of deduplicated_font_list gathers families
 * under that base, sorts the groups by code point and picks a real family to stand for each. The
 * overload without arguments runs this on the font database and keeps the result.
 */
#include "gui/settings/font_list.h"

#include <QFontDatabase>
#include <QMap>

#include <optional>

namespace velmora::settings {

namespace {

const QStringList& font_suffixes()
{
    static const QStringList list { QStringLiteral(" 中"), QStringLiteral(" 中文"), QStringLiteral(" LIC"),
        QStringLiteral(" UI"), QStringLiteral(" Light"), QStringLiteral(" Bold"), QStringLiteral(" Semibold"),
        QStringLiteral(" Semilight"), QStringLiteral(" Thin"), QStringLiteral(" Medium"),
        QStringLiteral(" Regular"), QStringLiteral(" Italic"), QStringLiteral(" Black"),
        QStringLiteral(" DemiBold"), QStringLiteral(" ExtraLight"), QStringLiteral(" _GB2312"),
        QStringLiteral(" _GB18030"), QStringLiteral(" _Big5"), QStringLiteral("_GB2312"),
        QStringLiteral("_GB18030"), QStringLiteral("_Big5") };
    return list;
}

// Code-point order: QString's own comparison is by UTF-16 unit, which sorts
// characters beyond the basic plane before some of it.
bool code_point_less(const QString& a, const QString& b)
{
    return a.toUcs4() < b.toUcs4();
}

}

QString font_base_name(const QString& family)
{
    const QString name = family.trimmed();
    int longest = 0;
    // One suffix comes off, not a chain: "Foo Light Italic" becomes "Foo Light". A name that is
    // nothing but "_Big5" becomes empty, which deduplicated_font_list skips.
    for (const QString& suffix : font_suffixes()) {
        if (suffix.size() > longest && name.endsWith(suffix))
            longest = suffix.size();
    }
    return longest ? name.left(name.size() - longest).trimmed() : name;
}

QVector<FontEntry> deduplicated_font_list(const QStringList& families)
{
    QVector<QPair<QString, QStringList>> groups;
    QMap<QString, int> index;
    for (const QString& family : families) {
        const QString base = font_base_name(family);
        if (base.isEmpty())
            continue;
        auto it = index.find(base);
        // groups.size() is read before the append, so it is the position the new group is about to
        // take.
        if (it == index.end()) {
            it = index.insert(base, groups.size());
            groups.append({ base, {} });
        }
        groups[*it].second.append(family);
    }
    std::sort(groups.begin(), groups.end(),
        [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
    QVector<FontEntry> out;
    for (const auto& [base, members] : groups) {
        std::optional<QString> pick;
        for (const QString& f : members) {
            if (f == base) {
                pick = f;
                break;
            }
        }
        // No member is the bare base name, so the shortest in code points wins, then the lower
        // one: of "Foo Light" (9) and "Foo Bold" (8), "Foo Bold" is picked.
        if (!pick) {
            QStringList sorted = members;
            std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
                const auto ua = a.toUcs4();
                const auto ub = b.toUcs4();
                return ua.size() != ub.size() ? ua.size() < ub.size() : ua < ub;
            });
            pick = sorted.first();
        }
        out.append({ base, *pick });
    }
    return out;
}

const QVector<FontEntry>& deduplicated_font_list()
{
    // Fonts installed after the first call do not show up until the program restarts.
    static const QVector<FontEntry> cache = deduplicated_font_list(QFontDatabase().families());
    return cache;
}

} // namespace velmora::settings
