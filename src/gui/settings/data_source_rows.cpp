/*
 * Supplies the row tables from which the data-source page builds its check boxes and poll grids.
 * The fixed tables are function-local statics handed out by reference, while two lists are put
 * together afresh on each call from the catalogue's own tables. The page walks them in order, so
 * the position of a row is its place on screen, and the name of a row becomes the key under which
 * its box and status label are filed. Renaming a row therefore changes that key, and moving one
 * changes the layout. Nothing here creates widgets or reads the configuration.
 */
#include "gui/settings/data_source_rows.h"

#include "config/catalogue.h"

namespace velmora::settings {

// A const at namespace scope has internal linkage by default; the extern declarations in the
// included header are what make these strings visible to the page. Dropping that include would
// break the link.
const QString TOOLTIP_PARSED_INITIAL_ALL
    = QStringLiteral("解析状态：本会话已解析到该源数据（含 initial_all；过期未上屏也算） / 尚未解析");
const QString TOOLTIP_PARSED = QStringLiteral("解析状态：本会话已解析到该源数据 / 尚未解析");
const QString TOOLTIP_PARSED_INITIAL
    = QStringLiteral("解析状态：本会话已解析到该源数据（含 initial；过期未上屏也算） / 尚未解析");
const QString TOOLTIP_PARSED_EXPIRED
    = QStringLiteral("解析状态：本会话已解析到该源数据（含过期未上屏） / 尚未解析");

namespace {

// Names are plain ASCII, so Latin-1 decoding is enough, while the captions hold Chinese and
// Japanese text and need UTF-8. Leaving out the last argument gives a row that is on by default.
SwitchRow row(const char* name, const char* label, bool on = true)
{
    return { QString::fromLatin1(name), QString::fromUtf8(label), on };
}

}

// clang-format off
const QVector<SwitchRow>& vedad_switch_rows()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The order matters twice: it is the screen order, and the split into two columns counts from
    // the top.
    static const QVector<SwitchRow> rows = {
        row("vedad_parse_jma_eew", "日本气象厅地震预警"),
        row("vedad_parse_jma", "日本气象厅地震情报"),
        row("vedad_parse_jma_volcano", "日本气象厅火山情报"),
        row("vedad_parse_cwa_eew", "台湾气象署地震预警"),
        row("vedad_parse_sa_eew", "美国 ShakeAlert 地震预警"),
        row("vedad_parse_kma_eew", "韩国气象厅地震预警"),
        row("vedad_parse_early_est", "Early-est 预警"),
        row("vedad_parse_cea", "中国地震预警网（CEA）"),
        row("vedad_parse_cea_pr", "中国地震预警省网（CEA-PR）"),
        row("vedad_parse_weatheralarm", "中国气象局气象预警", false),
        row("vedad_parse_tsunami", "自然资源部海啸预警中心"),
        row("vedad_parse_ntwc", "美国国家海啸预警中心 (NTWC)"),
        row("vedad_parse_ptwc", "太平洋海啸预警中心 (PTWC)"),
        row("vedad_parse_incois", "印度海啸早期预警中心 (INCOIS)"),
        row("vedad_parse_jma_tsunami", "日本气象厅海啸预警"),
        row("vedad_parse_cat_tsunami", "墨西哥海啸预警中心 (CAT)"),
        row("vedad_parse_cwa_tsunami", "台湾气象署海啸信息"),
        row("vedad_parse_cenc", "中国地震台网中心"),
        row("vedad_parse_cwa", "台湾气象署速报"),
        row("vedad_parse_hko", "香港天文台速报"),
        row("vedad_parse_usgs", "美国地质调查局速报"),
        row("vedad_parse_emsc", "欧洲地中海地震中心速报"),
        row("vedad_parse_bcsf", "法国中央地震研究所速报"),
        row("vedad_parse_gfz", "德国地学研究中心速报"),
        row("vedad_parse_usp", "巴西圣保罗大学速报"),
        row("vedad_parse_kma", "韩国气象厅速报"),
        row("vedad_parse_bmkg", "BMKG 印尼地震速报"),
        row("vedad_parse_geonet", "GeoNet 新西兰地震速报"),
        // right column
        row("vedad_parse_tmd", "泰国地震局速报"),
        row("vedad_parse_ingv", "INGV 意大利地震速报"),
        row("vedad_parse_mmd", "马来西亚气象局速报"),
        row("vedad_parse_phivolcs", "菲律宾火山地震研究所速报"),
        row("vedad_parse_sgc", "哥伦比亚地质服务局速报"),
        row("vedad_parse_ga", "澳大利亚地球科学局速报"),
        row("vedad_parse_cenais", "古巴国家地震研究中心速报"),
        row("vedad_parse_gsras", "希腊地震研究与监测中心速报"),
        row("vedad_parse_bgs", "英国地质调查局速报"),
        row("vedad_parse_ipma", "葡萄牙海洋与大气研究所速报"),
        row("vedad_parse_ssn", "墨西哥国家地震局速报"),
        row("vedad_parse_afad", "土耳其灾害和应急管理总局速报"),
        row("vedad_parse_sed", "瑞士地震局速报"),
        row("vedad_parse_noa", "挪威地震阵列速报"),
        row("vedad_parse_scsn", "南加州地震网络速报"),
        row("vedad_parse_iag", "阿根廷国家地震研究所速报"),
        row("vedad_parse_igp", "秘鲁地质矿产与金属研究所速报"),
        row("vedad_parse_nepal", "尼泊尔地震局速报"),
        row("vedad_parse_cmt_usgs", "USGS 矩心矩张量解"),
        row("vedad_parse_cmt_emsc", "EMSC 矩心矩张量解"),
        row("vedad_parse_cmt_cenc", "中国地震台网中心矩心矩张量解"),
        row("vedad_parse_cmt_ingv", "INGV 矩心矩张量解"),
        row("vedad_parse_cenc_int", "CENC 烈度速报"),
        row("vedad_parse_cmt_gfz", "CMT GFZ 矩张量"),
        row("vedad_parse_funvisis", "FUNVISIS 速报"),
        row("vedad_parse_cheji", "自然资源部灾害风险预警"),
        row("vedad_parse_nea", "新加坡 NEA"),
        row("vedad_parse_jma_okiai", "JMA 冲合海啸观测"),
        row("vedad_parse_typhoon", "台风实况（/ws/typhoon）", false),
        row("vedad_parse_beijing", "北京地震局速报"),
        row("vedad_parse_yunnan", "云南地震局速报"),
        row("vedad_parse_ningxia", "宁夏地震局速报"),
    };
    return rows;
}

int vedad_left_column_rows()
{
    // Must equal the number of rows above the "right column" mark. Indexes 0 to 27 go left, ending
    // with vedad_parse_geonet, and index 28, vedad_parse_tmd, opens the right column. Adding or
    // removing a left row means changing this number too.
    return 28;
}

const QVector<SwitchRow>& wolfx_switch_rows()
{
    static const QVector<SwitchRow> rows = {
        row("ali_all_parse_nied", "緊急地震速報（JMA）"),
        row("ali_all_parse_early_est", "四川省地震局"),
        row("ali_all_parse_jma_volcano", "福建省地震局"),
        row("ali_all_parse_bmkg", "中国地震台网地震预警"),
        row("ali_all_parse_cq_eew", "重庆市地震局"),
    };
    return rows;
}

const QVector<SwitchRow>& eqsc_switch_rows()
{
    // Runs in the same order as the captions in eqsc_poll_rows(), but the two lists are separate,
    // so a change in one does not reach the other.
    static const QVector<SwitchRow> rows = {
        row("eqsc_parse_jma_eew", "JMA 紧急地震速报"),
        row("eqsc_parse_jma_report", "JMA 地震情报"),
        row("eqsc_parse_jma_tsunami", "JMA 海啸情报"),
        row("eqsc_parse_cenc", "CENC 地震列表"),
        row("eqsc_parse_cenc_ir", "CENC 烈度速报"),
        row("eqsc_parse_cwa", "CWA 地震列表"),
        row("eqsc_parse_hko", "HKO 地震列表"),
        row("eqsc_parse_usgs", "USGS 地震列表"),
        row("eqsc_parse_emsc", "EMSC 地震列表"),
        row("eqsc_parse_typhoon", "NMC 台风"),
        row("eqsc_parse_volcano", "JMA 火山", false),
    };
    return rows;
}

const QVector<SwitchRow>& p2pquake_switch_rows()
{
    static const QVector<SwitchRow> rows = {
        row("p2pquake_parse_551", "P2PQuake 日本气象厅 地震情報", false),
        row("p2pquake_parse_552", "P2PQuake 日本气象厅 津波予報"),
    };
    return rows;
}

const QVector<SwitchRow>& openquake_switch_rows()
{
    // The page takes the first row on its own and puts the magnitude threshold beneath it, so
    // openquake_parse_gq has to stay first and the list must not be empty.
    static const QVector<SwitchRow> rows = {
        row("openquake_parse_gq", "GlobalQuake 全球地震预警"),
        row("openquake_parse_nmefc", "NMEFC 海啸预警"),
        row("openquake_parse_nmefc_wave", "NMEFC 海浪警报"),
        row("openquake_parse_nmefc_surge", "NMEFC 风暴潮警报"),
        row("openquake_parse_cma", "CMA 气象预警", false),
    };
    return rows;
}

const QVector<SwitchRow>& krel_switch_rows()
{
    static const QVector<SwitchRow> rows = {
        row("krel_parse_krel", "Krel 地震信息"),
        row("krel_parse_krel_cmt", "Krel 矩心矩张量解"),
    };
    return rows;
}
// clang-format on

QVector<SwitchRow> nerith_switch_rows()
{
    QVector<SwitchRow> rows;
    // Joins two catalogue tables on the short name: the outer one sets the order and the caption,
    // the inner one gives the configuration field. A sub-source without a matching flag yields no
    // row.
    for (const auto& sub : NERITH_SUB_SOURCE_SPECS.get()) {
        for (const auto& flag : NERITH_SHORT_TO_PARSE_FLAG.get()) {
            if (flag.first == sub.first) {
                rows.push_back({ flag.second, sub.second, true });
                // The first match wins, so a short name listed twice among the flags still gives
                // one row.
                break;
            }
        }
    }
    return rows;
}

QVector<PollRow> eqsc_poll_rows()
{
    // Captions are paired with the catalogue's URLs by position, so this order has to follow
    // EQSC_HTTP_SOURCE_KEYS.
    static const char* const labels[] = { "JMA EEW", "JMA 情报", "JMA 海啸", "CENC", "CENC 烈度", "CWA",
        "HKO", "USGS", "EMSC", "台风", "火山" };
    QVector<PollRow> rows;
    const QStringList urls = EQSC_HTTP_SOURCE_KEYS.get();
    // Stops at the shorter of the two lists: with 12 URLs and these 11 captions, the twelfth URL
    // gets no row, and with 9 URLs the last two captions go unused.
    for (int i = 0; i < urls.size() && i < int(std::size(labels)); ++i)
        rows.push_back({ urls[i], QString::fromUtf8(labels[i]) });
    return rows;
}

}
