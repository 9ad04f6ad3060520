/*
 * Builds one list of source names and derives a position and a priority per name from it, so the
 * display order and the priorities cannot drift apart. The list grows in four steps: warnings,
 * aggregate feeds, names inserted beside a relative, and leftovers. A name is added once, by the
 * first step that has it, though later insertions may shift it. The tables are built on first use
 * and shared by reference; a small override table takes precedence when an eviction rank is asked
 * for.
 */
#include "config/source_order.h"

namespace velmora {

namespace {

struct Tables
{
    QStringList order;
    QHash<QString, int> index;
    QHash<QString, int> priority;
    QHash<QString, int> evict;
    QSet<QString> warnings;
};

QStringList words(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* n : names)
        out << QString::fromUtf8(n);
    return out;
}

// A name already listed stays where it is, and an unknown anchor sends the name to the end instead
// of dropping it.
void insert_after(QStringList& list, const QString& name, const QString& anchor)
{
    if (list.contains(name))
        return;
    const int at = list.indexOf(anchor);
    if (at < 0)
        list.append(name);
    else
        list.insert(at + 1, name);
}

Tables build()
{
    const QStringList warning_list = words(
        { "cea", "cea-pr", "cwa-eew", "jma", "sa", "kma-eew", "early_est", "wolfx_jma_eew", "wolfx_sc_eew",
            "wolfx_fj_eew", "wolfx_cenc_eew", "wolfx_cq_eew", "wolfx_cwa_eew", "eqsc_jma_eew" });
    // Key order of the aggregate feeds.
    const QStringList stream
        = words({ "weatheralarm", "tsunami", "cea", "cwa-eew", "jma", "sa", "kma-eew", "early_est", "cenc",
            "ningxia", "yunnan", "shanxi", "beijing", "cwa", "cwa_tsunami", "jma_eq", "jma_tsunami", "hko",
            "tmd", "mmd", "bmkg", "geonet", "usgs", "emsc", "gfz", "bcsf", "ingv", "usp", "afad", "ipma",
            "noa", "sed", "scsn", "ipgp", "infp", "isc", "knmi", "ncedc", "lmu", "kma", "koeri", "gsras",
            "csn", "phivolcs", "ssn", "ga", "igepn", "peru", "jma_volcano", "usgs_volcano", "usgs_tsunami" });
    // Other feeds' sources go next to their kin.
    const std::pair<const char*, const char*> placements[] = {
        { "海啸信息", "tsunami" },
        { "ntwc", "海啸信息" },
        { "ptwc", "ntwc" },
        { "incois", "ptwc" },
        { "cat_tsunami", "incois" },
        { "eqsc_jma_tsunami", "jma_tsunami" },
        { "p2pquake_tsunami", "jma_tsunami" },
        { "cenc-ir", "cenc" },
        { "wolfx_cenc", "cenc-ir" },
        { "eqsc_cenc", "wolfx_cenc" },
        { "eqsc_cenc_ir", "eqsc_cenc" },
        { "guangxi", "beijing" },
        { "fujian", "guangxi" },
        { "sichuan", "fujian" },
        { "shaanxi", "sichuan" },
        { "hubei", "shaanxi" },
        { "eqsc_cwa", "cwa" },
        { "p2pquake", "jma_eq" },
        { "wolfx_jma_eqlist", "p2pquake" },
        { "eqsc_jma_report", "wolfx_jma_eqlist" },
        { "eqsc_hko", "hko" },
        { "eqsc_usgs", "usgs" },
        { "eqsc_emsc", "emsc" },
        { "eqsc_volcano", "usgs_volcano" },
        { "sgc", "phivolcs" },
        { "cenais", "ga" },
    };
    const QStringList extras
        = words({ "海啸信息", "ntwc", "ptwc", "incois", "cat_tsunami", "eqsc_jma_tsunami", "cenc-ir",
            "wolfx_cenc", "eqsc_cenc", "eqsc_cenc_ir", "guangxi", "fujian", "sichuan", "shaanxi", "hubei",
            "eqsc_cwa", "p2pquake", "wolfx_jma_eqlist", "eqsc_jma_report", "p2pquake_tsunami", "eqsc_volcano",
            "eqsc_hko", "eqsc_usgs", "eqsc_emsc", "sgc", "cenais", "krel", "krel-cmt", "cmt_usgs", "cmt_emsc",
            "cmt_cenc", "cmt_ingv", "nerith_typhoon", "eqsc_typhoon", "vedad_typhoon" });

    Tables t;
    t.order = warning_list;
    for (const QString& name : stream)
        if (!t.order.contains(name))
            t.order.append(name);
    // Row order matters: a row may use a name inserted by an earlier row as its anchor. Where two
    // rows share an anchor, the later one lands closer to it, so jma_tsunami is followed by
    // p2pquake_tsunami and then eqsc_jma_tsunami.
    for (const auto& [name, anchor] : placements)
        insert_after(t.order, QString::fromUtf8(name), QString::fromUtf8(anchor));
    // Most extras were placed by the rows above; this appends those without a row, from krel to
    // vedad_typhoon.
    for (const QString& name : extras)
        if (!t.order.contains(name))
            t.order.append(name);

    t.warnings = QSet<QString>(warning_list.begin(), warning_list.end());
    int next = 1;
    for (int i = 0; i < t.order.size(); ++i) {
        const QString& name = t.order.at(i);
        t.index.insert(name, i);
        // The 14 warnings share priority 0 and do not advance the counter, so weatheralarm at
        // index 14 gets 1, tsunami at 15 gets 2 and 海啸信息 at 16 gets 3.
        t.priority.insert(name, t.warnings.contains(name) ? 0 : next++);
    }
    t.priority.insert(QStringLiteral("default"), 999);

    // These ranks leave the display priority alone. 海啸信息 ties with tsunami at 2 here although its
    // priority is 3, and the typhoon sources get 20 where their place at the end of the list would
    // give a far larger number.
    t.evict = {
        { QStringLiteral("nerith_typhoon"), 20 },
        { QStringLiteral("eqsc_typhoon"), 20 },
        { QStringLiteral("vedad_typhoon"), 20 },
        { QStringLiteral("weatheralarm"), 1 },
        { QStringLiteral("tsunami"), 2 },
        { QString::fromUtf8("海啸信息"), 2 },
    };
    return t;
}

const Tables& tables()
{
    // A function-local static is built on the first call, so the references the header binds
    // during start-up are valid whatever order the translation units are initialised in.
    static const Tables t = build();
    return t;
}

} // namespace

const QStringList& source_fixed_order()
{
    return tables().order;
}
const QHash<QString, int>& source_fixed_order_index()
{
    return tables().index;
}
const QHash<QString, int>& source_priority()
{
    return tables().priority;
}
const QHash<QString, int>& evict_priority_override()
{
    return tables().evict;
}
const QSet<QString>& warning_sources()
{
    return tables().warnings;
}

int get_source_priority(const QString& source)
{
    return tables().priority.value(source, 999);
}

int get_evict_priority(const QString& source)
{
    const auto& evict = tables().evict;
    const auto it = evict.constFind(source);
    return it != evict.constEnd() ? it.value() : get_source_priority(source);
}

}
