/*
 * Holds one table that describes every known source type, and answers questions about a type from
 * its row. The table is built on first use and stays unchanged; three hash indexes, by type, by
 * Wolfx frame and by filing organization, point into it. The yes/no queries go through row_is and
 * most column queries through value_of, both of which start at find. A type outside the table
 * therefore yields false, a fallback value, an empty text or nullopt, and no query fails.
 * Supporting a new type mostly means adding a row.
 */
#include "config/source_types.h"

#include <QHash>

namespace velmora::source_types {

namespace {

// clang-format off
// Rows read as data: R("type").org(...).from(feed).is(traits)...
struct R : SourceTypeInfo
{
    // The setters return R& so that a row can be chained. R adds no data of its own, so copying it
    // into a vector of SourceTypeInfo loses nothing. Columns a row does not name keep the defaults
    // of SourceTypeInfo. Only pointers are stored, so the arguments have to be string literals or
    // otherwise outlive the table.
    explicit R(const char* t) { type = t; }
    R& org(const char* v) { organization = v; return *this; }
    R& from(Feed v) { feed = v; return *this; }
    // Replaces the whole trait set, so several traits must be joined with | in one call; a second
    // call would drop the first.
    R& is(unsigned v) { traits = v; return *this; }
    R& on(Scale v) { scale = v; return *this; }
    R& rings(Sound v) { sound = v; return *this; }
    R& names(PlaceNames v) { places = v; return *this; }
    R& valid(Validity v) { validity = v; return *this; }
    R& laid(Layout v) { layout = v; return *this; }
    R& wave(Tsunami v) { tsunami = v; return *this; }
    R& vedad(const char* v) { vedad_switch = v; return *this; }
    // The switch name is free text and cannot be built from the type: p2pquake uses
    // p2pquake_parse_551. Read it from the row.
    R& sw(const char* v) { feed_switch = v; return *this; }
    R& frame(const char* v) { wolfx_frame = v; return *this; }
    // Makes the row reachable through find_filed_by; a row without it cannot be found by
    // organization.
    R& filed(const char* v) { filed_by = v; return *this; }
    R& wname(const char* v) { warning_name = v; return *this; }
    R& whead(const char* v) { warning_header = v; return *this; }
    R& rhead(const char* v) { report_header = v; return *this; }
    R& weather(const char* v) { weather_header = v; return *this; }
};

// Short names that keep the table rows readable.
constexpr auto CN = PlaceNames::ChineseSource;
constexpr auto JP = PlaceNames::JmaOriginal;
constexpr auto OWN = PlaceNames::OwnRegionTables;
constexpr auto JMA = Scale::JmaShindo;
constexpr auto CWA = Scale::CwaIntensity;
constexpr auto WOLFX = Feed::Wolfx;
constexpr auto EQSC = Feed::Eqsc;
constexpr auto PAN = Feed::PancakesApi;
constexpr auto P2P = Feed::P2pQuake;
constexpr auto EW = EarlyWarning;
// A trait of the row, not a success code.
constexpr auto OK = OwnSourceKey;

const std::vector<SourceTypeInfo>& rows()
{
    // A function-local static, so it is built once, on the first call, and initialization is
    // thread-safe. Being const it never reallocates, which keeps the row pointers handed out by
    // the indexes valid. Row order matters in two ways: types_where returns types in this order,
    // and when two rows share an index key the earlier one wins.
    static const std::vector<SourceTypeInfo> table = {
        R("custom").org("自定义数据源").is(FeedName),
        R("orvane").org("Orvane数据源").is(FeedName),
        R("vedad").org("DuDav").is(FeedName),
        R("vedad_cea").org("中国地震预警网"),
        R("weatheralarm").org("气象预警").vedad("vedad_parse_weatheralarm").filed("气象预警"),
        R("cenc").org("中国地震台网中心自动测定/正式测定").names(CN).vedad("vedad_parse_cenc")
            .filed("中国地震台网中心自动测定/正式测定"),
        R("cenc-ir").org("中国地震台网中心地震烈度速报").from(Feed::Nowquake).is(OK).names(CN)
            .laid(Layout::IntensityReport),
        R("cea").org("中国地震预警网").is(EW).names(CN).vedad("vedad_parse_cea").filed("中国地震预警网")
            .wname("中国地震预警网"),
        R("cea-pr").org("中国地震预警网-省级预警").is(EW).names(CN).vedad("vedad_parse_cea_pr")
            .filed("中国地震预警网-省级预警").wname("省级地震局"),
        R("ningxia").org("宁夏地震局").names(CN).vedad("vedad_parse_ningxia").filed("宁夏地震局"),
        R("guangxi").org("广西地震局").names(CN).filed("广西地震局"),
        R("shanxi").org("山西地震局").names(CN).filed("山西地震局"),
        R("beijing").org("北京地震局").names(CN).vedad("vedad_parse_beijing").filed("北京地震局"),
        R("yunnan").org("云南地震局").names(CN).vedad("vedad_parse_yunnan").filed("云南地震局"),
        R("fujian").org("福建地震局").names(CN).filed("福建地震局"),
        R("sichuan").org("四川地震局").names(CN).filed("四川地震局"),
        R("shaanxi").org("陕西地震局").names(CN).filed("陕西地震局"),
        R("hubei").org("湖北地震局").names(CN).filed("湖北地震局"),
        R("mmd").org("马来西亚气象局").vedad("vedad_parse_mmd"),
        R("tsunami").org("自然资源部海啸预警中心").names(CN).wave(Tsunami::Nmefc).vedad("vedad_parse_tsunami")
            .filed("自然资源部海啸预警中心"),
        R("海啸信息").org("自然资源部海啸预警中心").names(CN).wave(Tsunami::Nmefc),
        R("cwa").org("台湾中央气象署").is(MaxShindoReport).on(CWA).names(CN).vedad("vedad_parse_cwa")
            .filed("台湾中央气象署"),
        R("cwa-eew").org("台湾中央气象署地震预警").is(EW).on(CWA).names(CN).vedad("vedad_parse_cwa_eew")
            .filed("台湾中央气象署地震预警").wname("台湾中央气象局"),
        R("jma").org("日本气象厅地震预警").is(EW | FinalReport).on(JMA).rings(Sound::JmaEewAlert).names(JP)
            .vedad("vedad_parse_jma_eew").filed("日本气象厅").wname("日本气象厅"),
        R("jma_eq").org("日本气象厅地震情报").is(MaxShindoReport | JmaAreaSummary).on(JMA).names(JP)
            .vedad("vedad_parse_jma"),
        R("p2pquake").org("日本气象厅地震情报").from(P2P).is(OK | MaxShindoReport).on(JMA)
            .rings(Sound::NewsBell).names(JP).sw("p2pquake_parse_551"),
        R("p2pquake_tsunami").org("日本气象厅海啸预报").from(P2P).is(OK).names(JP).wave(Tsunami::Jma)
            .sw("p2pquake_parse_552"),
        R("openquake").org("PancakesAPI").from(PAN).is(FeedName),
        R("openquake_gq").org("GlobalQuake地震预警").from(PAN).is(OK).sw("openquake_parse_gq")
            .whead("【GlobalQuake地震预警】"),
        R("openquake_nmefc").org("国家海洋环境预报中心海啸预警").from(PAN).is(OK).names(CN).wave(Tsunami::Other)
            .sw("openquake_parse_nmefc").rhead("【国家海洋环境预报中心海啸预警】"),
        R("openquake_nmefc_wave").org("国家海洋环境预报中心海浪警报").from(PAN).is(OK).names(CN)
            .sw("openquake_parse_nmefc_wave").weather("【国家海洋环境预报中心海浪警报】"),
        R("openquake_nmefc_surge").org("国家海洋环境预报中心风暴潮警报").from(PAN).is(OK).names(CN)
            .sw("openquake_parse_nmefc_surge").weather("【国家海洋环境预报中心风暴潮警报】"),
        R("openquake_cma").org("中国气象局气象预警").from(PAN).is(OK).names(CN).sw("openquake_parse_cma")
            .weather("【中国气象局气象预警】"),
        R("hko").org("香港天文台").names(CN).vedad("vedad_parse_hko").filed("香港天文台"),
        R("nerith_typhoon").org("实时台风").laid(Layout::Typhoon),
        R("vedad_typhoon").org("实时台风").laid(Layout::Typhoon).vedad("vedad_parse_typhoon"),
        R("typhoon").org("实时台风"),
        R("usgs").org("美国地质调查局").vedad("vedad_parse_usgs").filed("美国地质调查局"),
        R("sa").org("美国ShakeAlert地震预警").is(EW).names(OWN).vedad("vedad_parse_sa_eew")
            .filed("美国ShakeAlert地震预警").wname("美国ShakeAlert"),
        R("emsc").org("欧洲地中海地震中心").is(OK).vedad("vedad_parse_emsc").filed("欧洲地中海地震中心"),
        R("bcsf").org("法国中央地震研究所").vedad("vedad_parse_bcsf").filed("法国中央地震研究所"),
        R("gfz").org("德国地学研究中心").vedad("vedad_parse_gfz").filed("德国地学研究中心"),
        R("usp").org("巴西圣保罗大学").vedad("vedad_parse_usp").filed("巴西圣保罗大学"),
        R("kma").org("韩国气象厅").names(OWN).vedad("vedad_parse_kma").filed("韩国气象厅"),
        R("kma-eew").org("韩国气象厅地震预警").is(EW).names(OWN).vedad("vedad_parse_kma_eew")
            .filed("韩国气象厅地震预警").wname("韩国气象厅"),
        R("krel").org("KREL").from(Feed::Krel).filed("KREL").rhead("【KREL地震信息】"),
        R("krel-cmt").org("KREL 矩心矩张量解").from(Feed::Krel).laid(Layout::Cmt),
        R("cenc_int").org("中国地震台网中心地震烈度速报").vedad("vedad_parse_cenc_int"),
        R("cmt_gfz").org("GFZ 矩心矩张量解").laid(Layout::Cmt).vedad("vedad_parse_cmt_gfz"),
        R("funvisis").org("委内瑞拉地震研究中心").vedad("vedad_parse_funvisis"),
        R("cheji").org("自然资源部自然灾害风险预警中心").vedad("vedad_parse_cheji"),
        R("nea").org("新加坡国家环境局").vedad("vedad_parse_nea"),
        R("jma_okiai").org("日本气象厅冲合海啸观测").vedad("vedad_parse_jma_okiai"),
        R("p2pquake_ws").org("日本气象厅地震/海啸 (P2PQuake WSS)").from(P2P).is(FeedName),
        R("wolfx_jma_eew").org("緊急地震速報").from(WOLFX).is(EW | OK | FinalReport).on(JMA)
            .rings(Sound::JmaEewAlert).names(JP).valid(Validity::Nied).sw("ali_all_parse_nied").frame("jma_eew")
            .wname("緊急地震速報"),
        R("wolfx_sc_eew").org("四川省地震局").from(WOLFX).is(EW | OK).names(CN).valid(Validity::EarlyEst)
            .sw("ali_all_parse_early_est").frame("sc_eew").wname("四川省地震局").whead("【Wolfx四川省地震局】"),
        R("wolfx_fj_eew").org("福建省地震局").from(WOLFX).is(EW | OK | FinalReport).names(CN)
            .sw("ali_all_parse_jma_volcano").frame("fj_eew").wname("福建省地震局").whead("【Wolfx福建省地震局】"),
        R("wolfx_cenc_eew").org("中国地震台网").from(WOLFX).is(EW | OK).names(CN).sw("ali_all_parse_bmkg")
            .frame("cenc_eew").wname("中国地震台网地震预警").whead("【Wolfx中国地震台网】"),
        R("wolfx_cq_eew").org("重庆市地震局").from(WOLFX).is(EW | OK).names(CN).sw("ali_all_parse_cq_eew")
            .frame("cq_eew").whead("【Wolfx重庆市地震局】"),
        R("wolfx_cwa_eew").org("台湾中央气象署").from(WOLFX).is(EW | OK).on(CWA).names(CN).frame("cwa_eew")
            .whead("【Wolfx 台湾中央气象署】"),
        R("wolfx_cenc").org("中国地震台网中心").from(WOLFX).is(OK).names(CN).frame("cenc_eqlist"),
        R("wolfx_jma_eqlist").org("日本气象厅地震情报").from(WOLFX).is(OK | MaxShindoReport | JmaAreaSummary)
            .on(JMA).names(JP).frame("jma_eqlist").rhead("【Wolfx JMA 地震情報】"),
        R("bmkg").org("印尼气象气候和地球物理局").vedad("vedad_parse_bmkg"),
        R("geonet").org("新西兰 GeoNet").vedad("vedad_parse_geonet"),
        R("ingv").org("意大利国家地球物理与火山学研究所").vedad("vedad_parse_ingv"),
        R("tmd").org("泰国地震局").vedad("vedad_parse_tmd"),
        R("early_est").org("Early-est").is(EW).valid(Validity::EarlyEst).vedad("vedad_parse_early_est")
            .whead("【Early-est预警】"),
        R("jma_volcano").org("日本气象厅火山情报").names(JP).vedad("vedad_parse_jma_volcano"),
        R("usgs_volcano").org("美国地质调查局火山警戒"),
        R("usgs_tsunami").org("NOAA/USGS 海啸预警").wave(Tsunami::Other),
        R("eqsc").org("EQSC").from(EQSC).is(FeedName),
        R("eqsc_jma_eew").org("日本气象厅（EQSC）").from(EQSC).is(EW | OK | FinalReport).on(JMA).names(JP)
            .sw("eqsc_parse_jma_eew"),
        R("eqsc_jma_report").org("日本气象厅地震情报（EQSC）").from(EQSC).is(OK | JmaAreaSummary).names(JP)
            .sw("eqsc_parse_jma_report").rhead("【EQSC JMA 地震情报】"),
        R("eqsc_jma_tsunami").org("日本气象厅海啸情报（EQSC）").from(EQSC).is(OK).names(JP).wave(Tsunami::Jma)
            .sw("eqsc_parse_jma_tsunami").rhead("【EQSC JMA 海啸情报】"),
        R("eqsc_cenc").org("中国地震台网中心（EQSC）").from(EQSC).is(OK).names(CN).sw("eqsc_parse_cenc"),
        R("eqsc_cenc_ir").org("中国地震台网中心烈度速报（EQSC）").from(EQSC).is(OK).names(CN)
            .laid(Layout::IntensityReport).sw("eqsc_parse_cenc_ir"),
        R("eqsc_cwa").org("台湾中央气象署（EQSC）").from(EQSC).is(OK).on(CWA).names(CN).sw("eqsc_parse_cwa")
            .rhead("【EQSC 台湾中央气象署地震信息】"),
        R("eqsc_hko").org("香港天文台（EQSC）").from(EQSC).is(OK).names(CN).sw("eqsc_parse_hko")
            .rhead("【EQSC 香港天文台地震信息】"),
        R("eqsc_usgs").org("美国地质调查局（EQSC）").from(EQSC).is(OK).sw("eqsc_parse_usgs")
            .rhead("【EQSC 美国地质调查局地震信息】"),
        R("eqsc_emsc").org("欧洲地中海地震中心（EQSC）").from(EQSC).is(OK).sw("eqsc_parse_emsc")
            .rhead("【EQSC 欧洲地中海地震中心地震信息】"),
        R("eqsc_typhoon").org("中央气象台台风（EQSC）").from(EQSC).is(OK).names(CN).sw("eqsc_parse_typhoon"),
        R("eqsc_volcano").org("日本气象厅火山（EQSC）").from(EQSC).is(OK).names(JP).sw("eqsc_parse_volcano"),
        R("ptwc").org("太平洋海啸预警中心 (PTWC)").wave(Tsunami::Other).vedad("vedad_parse_ptwc"),
        R("ntwc").org("美国国家海啸预警中心 (NTWC)").wave(Tsunami::Other).vedad("vedad_parse_ntwc"),
        R("incois").org("印度海啸早期预警中心 (INCOIS)").wave(Tsunami::Other).vedad("vedad_parse_incois"),
        R("cat_tsunami").org("墨西哥海啸预警中心 (CAT)").wave(Tsunami::Other).vedad("vedad_parse_cat_tsunami"),
        R("cwa_tsunami").org("台湾气象署海啸信息").names(CN).wave(Tsunami::Other).vedad("vedad_parse_cwa_tsunami"),
        R("jma_tsunami").org("日本气象厅海啸预警").names(JP).wave(Tsunami::Jma).vedad("vedad_parse_jma_tsunami"),
        R("cmt_usgs").org("USGS 矩心矩张量解").laid(Layout::Cmt).vedad("vedad_parse_cmt_usgs"),
        R("cmt_emsc").org("EMSC 矩心矩张量解").laid(Layout::Cmt).vedad("vedad_parse_cmt_emsc"),
        R("cmt_cenc").org("中国地震台网中心矩心矩张量解").laid(Layout::Cmt).vedad("vedad_parse_cmt_cenc"),
        R("cmt_ingv").org("INGV 矩心矩张量解").laid(Layout::Cmt).vedad("vedad_parse_cmt_ingv"),
        R("phivolcs").org("菲律宾火山与地震研究所").vedad("vedad_parse_phivolcs"),
        R("sgc").org("哥伦比亚地质服务局").vedad("vedad_parse_sgc"),
        R("ga").org("澳大利亚地质局").vedad("vedad_parse_ga"),
        R("cenais").org("古巴国家地震研究中心").vedad("vedad_parse_cenais"),
        R("gsras").org("俄罗斯地球物理局").vedad("vedad_parse_gsras"),
        R("bgs").org("英国地质调查局").vedad("vedad_parse_bgs"),
        R("ipma").org("葡萄牙气象局").vedad("vedad_parse_ipma"),
        R("ssn").org("墨西哥国家地震服务").vedad("vedad_parse_ssn"),
        R("afad").org("土耳其灾害和应急管理总局").vedad("vedad_parse_afad"),
        R("sed").org("瑞士地震服务中心").vedad("vedad_parse_sed"),
        R("noa").org("希腊国家天文台").vedad("vedad_parse_noa"),
        R("scsn").org("南加州地震数据中心").vedad("vedad_parse_scsn"),
        R("ipgp").org("巴黎地球物理研究所"),
        R("infp").org("罗马尼亚国家地球物理研究所"),
        R("isc").org("国际地震中心"),
        R("knmi").org("荷兰皇家气象研究所"),
        R("ncedc").org("北加州地震数据中心"),
        R("lmu").org("慕尼黑大学地震服务"),
        R("koeri").org("土耳其坎迪利天文台"),
        R("csn").org("智利国家地震中心"),
        R("igepn").org("厄瓜多尔地球物理研究所"),
        R("peru").org("秘鲁地球物理研究所"),
        R("iag").org("阿根廷国家地震研究所").vedad("vedad_parse_iag"),
        R("igp").org("秘鲁地质矿产与金属研究所").vedad("vedad_parse_igp"),
        R("nepal").org("尼泊尔地震局").vedad("vedad_parse_nepal"),
        // Types without an organisation label of their own.
        R("nmefc").names(CN),
        R("nmefc-tsunami").names(CN),
        R("wolfx_cq").from(WOLFX).names(CN),
        R("wolfx_fj").from(WOLFX).names(CN),
        R("wolfx_sc").from(WOLFX).names(CN),
        R("wolfx_cwa").from(WOLFX).names(CN),
        R("globalquake").whead("【GlobalQuake地震预警】"),
    };
    return table;
}
// clang-format on

template <typename Key> QHash<QString, const SourceTypeInfo*> index_by(Key key)
{
    // The key function picks the column to index, and the result maps its text to the row's
    // address in the table.
    QHash<QString, const SourceTypeInfo*> h;
    for (const SourceTypeInfo& row : rows()) {
        const char* k = key(row);
        // Rows with a null column are skipped, so each index holds just the rows that fill it. The
        // contains test keeps the first row for a repeated key, where a plain insert would let the
        // last one replace it.
        if (k && !h.contains(QString::fromUtf8(k)))
            h.insert(QString::fromUtf8(k), &row);
    }
    return h;
}

const SourceTypeInfo* lookup(const QHash<QString, const SourceTypeInfo*>& index, const QString& key)
{
    // Null means no row has this key; callers have to test for it.
    return index.value(key, nullptr);
}

QString text_of(const char* value)
{
    // A null column becomes an empty QString. The literals hold Chinese and Japanese text, hence
    // the explicit UTF-8 decoding.
    return value ? QString::fromUtf8(value) : QString();
}

// Base of the yes/no queries: false for a type outside the table, otherwise the result of the test
// on its row. A false answer therefore does not show that the type is known.
template <typename Test> bool row_is(const QString& type, Test test)
{
    const SourceTypeInfo* row = find(type);
    return row && test(*row);
}

// One column of a type's row; `fallback` outside the table.
template <typename T> struct Same
{
    using type = T;
};

// T is deduced from the column alone, because the fallback is wrapped in Same and takes no part in
// deduction. That is what lets callers pass nullptr for a const char* column; with a plain T the
// two deductions would conflict.
template <typename T>
T value_of(const QString& type, T SourceTypeInfo::*column, typename Same<T>::type fallback)
{
    const SourceTypeInfo* row = find(type);
    return row ? row->*column : fallback;
}

} // namespace

const std::vector<SourceTypeInfo>& all()
{
    // The reference stays valid for the rest of the run, so callers need no copy.
    return rows();
}

const SourceTypeInfo* find(const QString& type)
{
    // Built on the first call and then reused, so later calls cost one hash lookup. Matching is
    // exact and case-sensitive: cwa-eew is found, CWA-EEW is not.
    static const auto index = index_by([](const SourceTypeInfo& r) { return r.type; });
    return lookup(index, type);
}

// Maps the type name inside a Wolfx message to its row: jma_eew leads to wolfx_jma_eew, and
// cenc_eqlist to wolfx_cenc. Rows such as wolfx_cq name no frame and cannot be reached this way.
const SourceTypeInfo* find_by_wolfx_frame(const QString& frame_type)
{
    static const auto index = index_by([](const SourceTypeInfo& r) { return r.wolfx_frame; });
    return lookup(index, frame_type);
}

// Searches filed_by and not the organization label, because labels repeat: 台湾中央气象署 is the label of
// both cwa and wolfx_cwa_eew, but only cwa is filed under it. The two texts can also differ, as
// for jma, which is filed under 日本气象厅.
const SourceTypeInfo* find_filed_by(const QString& organization)
{
    static const auto index = index_by([](const SourceTypeInfo& r) { return r.filed_by; });
    return lookup(index, organization);
}

// Scans the whole table on each call and returns the matches in row order. The predicate is a
// plain function pointer, so a lambda passed here cannot capture anything.
QStringList types_where(bool (*pred)(const SourceTypeInfo&))
{
    QStringList out;
    for (const SourceTypeInfo& row : rows())
        if (pred(row))
            out << QString::fromUtf8(row.type);
    return out;
}

bool rings_news_bell(const QString& type)
{
    // Of the table's rows, p2pquake is the one that asks for this sound.
    return row_is(type, [](const SourceTypeInfo& r) { return r.sound == Sound::NewsBell; });
}

// Decided by the sound column and not by the type's name: jma and wolfx_jma_eew set this sound,
// while the eqsc_jma_eew row sets none. Giving another row this sound also makes it count as a JMA
// warning here.
bool is_jma_eew(const QString& type)
{
    return row_is(type, [](const SourceTypeInfo& r) { return r.sound == Sound::JmaEewAlert; });
}

bool reports_max_shindo(const QString& type)
{
    // Carried by the report rows cwa, jma_eq, p2pquake and wolfx_jma_eqlist; the warning rows on
    // the same scales, such as cwa-eew, do not have it.
    return row_is(type, [](const SourceTypeInfo& r) { return r.has(MaxShindoReport); });
}

bool on_jp_tw_scale(const QString& type)
{
    // True for either scale, so a caller that must tell JMA shindo from CWA intensity has to read
    // the scale column itself.
    return row_is(type, [](const SourceTypeInfo& r) { return r.scale != Scale::Unstated; });
}

// Covers the Chinese and the JMA rows alike. Types with their own region tables are excluded and
// answer true in has_own_region_tables instead.
bool keeps_original_place_name(const QString& type)
{
    return row_is(type, [](const SourceTypeInfo& r) {
        return r.places == PlaceNames::ChineseSource || r.places == PlaceNames::JmaOriginal;
    });
}

bool has_own_region_tables(const QString& type)
{
    // Set for sa, kma and kma-eew.
    return row_is(type, [](const SourceTypeInfo& r) { return r.places == PlaceNames::OwnRegionTables; });
}

bool is_own_source_key(const QString& type)
{
    // The trait is independent of the feed: emsc has it without naming a feed, while wolfx_cq
    // names Wolfx and lacks it.
    return row_is(type, [](const SourceTypeInfo& r) { return r.has(OwnSourceKey); });
}

bool states_final_report(const QString& type)
{
    // Not implied by being an early warning: cea is one but does not carry this trait.
    return row_is(type, [](const SourceTypeInfo& r) { return r.has(FinalReport); });
}

bool has_jma_area_summary(const QString& type)
{
    // Separate from the maximum-shindo trait: eqsc_jma_report has only this one, p2pquake only the
    // other, and jma_eq both.
    return row_is(type, [](const SourceTypeInfo& r) { return r.has(JmaAreaSummary); });
}

bool is_early_warning(const QString& type)
{
    // Reads the trait alone. A warning header does not imply it: openquake_gq has a header but not
    // the trait.
    return row_is(type, [](const SourceTypeInfo& r) { return r.has(EarlyWarning); });
}

bool under_aux_master(const QString& type)
{
    return row_is(type, [](const SourceTypeInfo& r) {
        // Krel and Nowquake are not in this group, so cenc-ir, which comes from Nowquake, answers
        // false.
        const bool aux_feed = r.feed == Feed::Wolfx || r.feed == Feed::Eqsc || r.feed == Feed::PancakesApi
            || r.feed == Feed::P2pQuake;
        // A row that only names a feed is left out: openquake gives false, openquake_gq gives
        // true.
        return aux_feed && !r.has(FeedName);
    });
}

Feed feed_of(const QString& type)
{
    // Shared is also the answer for an unknown type, so it does not prove that the type has a row.
    return value_of(type, &SourceTypeInfo::feed, Feed::Shared);
}

Validity validity_of(const QString& type)
{
    // Only a few rows choose another rule, for example wolfx_jma_eew with Nied; unknown types get
    // the standard one.
    return value_of(type, &SourceTypeInfo::validity, Validity::Standard);
}

Layout layout_of(const QString& type)
{
    // An unknown type is laid out as an ordinary earthquake.
    return value_of(type, &SourceTypeInfo::layout, Layout::Earthquake);
}

Tsunami tsunami_of(const QString& type)
{
    // None for unknown types, so they are not treated as tsunami messages.
    return value_of(type, &SourceTypeInfo::tsunami, Tsunami::None);
}

QString organization(const QString& type)
{
    // Empty both for an unknown type and for a row without a label, such as nmefc. Use find to
    // tell the two apart.
    return text_of(value_of(type, &SourceTypeInfo::organization, nullptr));
}

std::optional<QString> vedad_switch(const QString& type)
{
    // nullopt means that no switch is named, either because the type is unknown or because its
    // column is null, as for guangxi. It must not be read as a switch that is off.
    if (const char* v = value_of(type, &SourceTypeInfo::vedad_switch, nullptr))
        return text_of(v);
    return std::nullopt;
}

std::optional<QString> feed_switch(const QString& type, Feed feed)
{
    const SourceTypeInfo* row = find(type);
    // The feed has to match as well: openquake_gq yields openquake_parse_gq for PancakesApi and
    // nullopt for Eqsc. A matching row can still have no switch, as wolfx_cwa_eew shows.
    if (!row || row->feed != feed || !row->feed_switch)
        return std::nullopt;
    return text_of(row->feed_switch);
}

QString warning_name(const QString& type)
{
    // Can differ from the organization label: cea-pr gives 省级地震局 here. There is no fallback to
    // that label, so an empty result is left to the caller.
    return text_of(value_of(type, &SourceTypeInfo::warning_name, nullptr));
}

QString warning_header(const QString& type)
{
    // The brackets are part of the stored text, so callers must not add their own. Empty when the
    // row sets no header.
    return text_of(value_of(type, &SourceTypeInfo::warning_header, nullptr));
}

QString report_header(const QString& type)
{
    // Independent of the warning header: krel sets only this one, openquake_gq only the other.
    return text_of(value_of(type, &SourceTypeInfo::report_header, nullptr));
}

QString weather_header(const QString& type)
{
    // Set for the marine and weather rows of the PancakesApi feed, such as openquake_cma;
    // weatheralarm sets none and gives an empty text.
    return text_of(value_of(type, &SourceTypeInfo::weather_header, nullptr));
}

}
