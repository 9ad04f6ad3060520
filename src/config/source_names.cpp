#include "config/source_names.h"

#include "config/catalogue.h"

#include <QHash>

namespace velmora {

const QVector<QPair<QString, QString>>& organization_names()
{
    static const QVector<QPair<QString, QString>> rows = {
        { QStringLiteral("custom"), QStringLiteral("自定义数据源") },
        { QStringLiteral("orvane"), QStringLiteral("Orvane数据源") },
        { QStringLiteral("vedad"), QStringLiteral("DuDav") },
        { QStringLiteral("vedad_cea"), QStringLiteral("中国地震预警网") },
        { QStringLiteral("weatheralarm"), QStringLiteral("气象预警") },
        { QStringLiteral("cenc"), QStringLiteral("中国地震台网中心自动测定/正式测定") },
        { QStringLiteral("cenc-ir"), QStringLiteral("中国地震台网中心地震烈度速报") },
        { QStringLiteral("cea"), QStringLiteral("中国地震预警网") },
        { QStringLiteral("cea-pr"), QStringLiteral("中国地震预警网-省级预警") },
        { QStringLiteral("ningxia"), QStringLiteral("宁夏地震局") },
        { QStringLiteral("guangxi"), QStringLiteral("广西地震局") },
        { QStringLiteral("shanxi"), QStringLiteral("山西地震局") },
        { QStringLiteral("beijing"), QStringLiteral("北京地震局") },
        { QStringLiteral("yunnan"), QStringLiteral("云南地震局") },
        { QStringLiteral("fujian"), QStringLiteral("福建地震局") },
        { QStringLiteral("sichuan"), QStringLiteral("四川地震局") },
        { QStringLiteral("shaanxi"), QStringLiteral("陕西地震局") },
        { QStringLiteral("hubei"), QStringLiteral("湖北地震局") },
        { QStringLiteral("mmd"), QStringLiteral("马来西亚气象局") },
        { QStringLiteral("tsunami"), QStringLiteral("自然资源部海啸预警中心") },
        { QStringLiteral("海啸信息"), QStringLiteral("自然资源部海啸预警中心") },
        { QStringLiteral("cwa"), QStringLiteral("台湾中央气象署") },
        { QStringLiteral("cwa-eew"), QStringLiteral("台湾中央气象署地震预警") },
        { QStringLiteral("jma"), QStringLiteral("日本气象厅地震预警") },
        { QStringLiteral("jma_eq"), QStringLiteral("日本气象厅地震情报") },
        { QStringLiteral("p2pquake"), QStringLiteral("日本气象厅地震情报") },
        { QStringLiteral("p2pquake_tsunami"), QStringLiteral("日本气象厅海啸预报") },
        { QStringLiteral("openquake"), QStringLiteral("PancakesAPI") },
        { QStringLiteral("openquake_gq"), QStringLiteral("GlobalQuake地震预警") },
        { QStringLiteral("openquake_nmefc"), QStringLiteral("国家海洋环境预报中心海啸预警") },
        { QStringLiteral("openquake_nmefc_wave"), QStringLiteral("国家海洋环境预报中心海浪警报") },
        { QStringLiteral("openquake_nmefc_surge"), QStringLiteral("国家海洋环境预报中心风暴潮警报") },
        { QStringLiteral("openquake_cma"), QStringLiteral("中国气象局气象预警") },
        { QStringLiteral("hko"), QStringLiteral("香港天文台") },
        { QStringLiteral("nerith_typhoon"), QStringLiteral("实时台风") },
        { QStringLiteral("vedad_typhoon"), QStringLiteral("实时台风") },
        { QStringLiteral("typhoon"), QStringLiteral("实时台风") },
        { QStringLiteral("usgs"), QStringLiteral("美国地质调查局") },
        { QStringLiteral("sa"), QStringLiteral("美国ShakeAlert地震预警") },
        { QStringLiteral("emsc"), QStringLiteral("欧洲地中海地震中心") },
        { QStringLiteral("bcsf"), QStringLiteral("法国中央地震研究所") },
        { QStringLiteral("gfz"), QStringLiteral("德国地学研究中心") },
        { QStringLiteral("usp"), QStringLiteral("巴西圣保罗大学") },
        { QStringLiteral("kma"), QStringLiteral("韩国气象厅") },
        { QStringLiteral("kma-eew"), QStringLiteral("韩国气象厅地震预警") },
        { QStringLiteral("krel"), QStringLiteral("KREL") },
        { QStringLiteral("krel-cmt"), QStringLiteral("KREL 矩心矩张量解") },
        { QStringLiteral("cenc_int"), QStringLiteral("中国地震台网中心地震烈度速报") },
        { QStringLiteral("cmt_gfz"), QStringLiteral("GFZ 矩心矩张量解") },
        { QStringLiteral("funvisis"), QStringLiteral("委内瑞拉地震研究中心") },
        { QStringLiteral("cheji"), QStringLiteral("自然资源部自然灾害风险预警中心") },
        { QStringLiteral("nea"), QStringLiteral("新加坡国家环境局") },
        { QStringLiteral("jma_okiai"), QStringLiteral("日本气象厅冲合海啸观测") },
        { QStringLiteral("p2pquake_ws"), QStringLiteral("日本气象厅地震/海啸 (P2PQuake WSS)") },
        { QStringLiteral("wolfx_jma_eew"), QStringLiteral("緊急地震速報") },
        { QStringLiteral("wolfx_sc_eew"), QStringLiteral("四川省地震局") },
        { QStringLiteral("wolfx_fj_eew"), QStringLiteral("福建省地震局") },
        { QStringLiteral("wolfx_cenc_eew"), QStringLiteral("中国地震台网") },
        { QStringLiteral("wolfx_cq_eew"), QStringLiteral("重庆市地震局") },
        { QStringLiteral("wolfx_cwa_eew"), QStringLiteral("台湾中央气象署") },
        { QStringLiteral("wolfx_cenc"), QStringLiteral("中国地震台网中心") },
        { QStringLiteral("wolfx_jma_eqlist"), QStringLiteral("日本气象厅地震情报") },
        { QStringLiteral("bmkg"), QStringLiteral("印尼气象气候和地球物理局") },
        { QStringLiteral("geonet"), QStringLiteral("新西兰 GeoNet") },
        { QStringLiteral("ingv"), QStringLiteral("意大利国家地球物理与火山学研究所") },
        { QStringLiteral("tmd"), QStringLiteral("泰国地震局") },
        { QStringLiteral("early_est"), QStringLiteral("Early-est") },
        { QStringLiteral("jma_volcano"), QStringLiteral("日本气象厅火山情报") },
        { QStringLiteral("usgs_volcano"), QStringLiteral("美国地质调查局火山警戒") },
        { QStringLiteral("usgs_tsunami"), QStringLiteral("NOAA/USGS 海啸预警") },
        { QStringLiteral("eqsc"), QStringLiteral("EQSC") },
        { QStringLiteral("eqsc_jma_eew"), QStringLiteral("日本气象厅（EQSC）") },
        { QStringLiteral("eqsc_jma_report"), QStringLiteral("日本气象厅地震情报（EQSC）") },
        { QStringLiteral("eqsc_jma_tsunami"), QStringLiteral("日本气象厅海啸情报（EQSC）") },
        { QStringLiteral("eqsc_cenc"), QStringLiteral("中国地震台网中心（EQSC）") },
        { QStringLiteral("eqsc_cenc_ir"), QStringLiteral("中国地震台网中心烈度速报（EQSC）") },
        { QStringLiteral("eqsc_cwa"), QStringLiteral("台湾中央气象署（EQSC）") },
        { QStringLiteral("eqsc_hko"), QStringLiteral("香港天文台（EQSC）") },
        { QStringLiteral("eqsc_usgs"), QStringLiteral("美国地质调查局（EQSC）") },
        { QStringLiteral("eqsc_emsc"), QStringLiteral("欧洲地中海地震中心（EQSC）") },
        { QStringLiteral("eqsc_typhoon"), QStringLiteral("中央气象台台风（EQSC）") },
        { QStringLiteral("eqsc_volcano"), QStringLiteral("日本气象厅火山（EQSC）") },
        { QStringLiteral("ptwc"), QStringLiteral("太平洋海啸预警中心 (PTWC)") },
        { QStringLiteral("ntwc"), QStringLiteral("美国国家海啸预警中心 (NTWC)") },
        { QStringLiteral("incois"), QStringLiteral("印度海啸早期预警中心 (INCOIS)") },
        { QStringLiteral("cat_tsunami"), QStringLiteral("墨西哥海啸预警中心 (CAT)") },
        { QStringLiteral("cwa_tsunami"), QStringLiteral("台湾气象署海啸信息") },
        { QStringLiteral("jma_tsunami"), QStringLiteral("日本气象厅海啸预警") },
        { QStringLiteral("cmt_usgs"), QStringLiteral("USGS 矩心矩张量解") },
        { QStringLiteral("cmt_emsc"), QStringLiteral("EMSC 矩心矩张量解") },
        { QStringLiteral("cmt_cenc"), QStringLiteral("中国地震台网中心矩心矩张量解") },
        { QStringLiteral("cmt_ingv"), QStringLiteral("INGV 矩心矩张量解") },
        { QStringLiteral("phivolcs"), QStringLiteral("菲律宾火山与地震研究所") },
        { QStringLiteral("sgc"), QStringLiteral("哥伦比亚地质服务局") },
        { QStringLiteral("ga"), QStringLiteral("澳大利亚地质局") },
        { QStringLiteral("cenais"), QStringLiteral("古巴国家地震研究中心") },
        { QStringLiteral("gsras"), QStringLiteral("俄罗斯地球物理局") },
        { QStringLiteral("bgs"), QStringLiteral("英国地质调查局") },
        { QStringLiteral("ipma"), QStringLiteral("葡萄牙气象局") },
        { QStringLiteral("ssn"), QStringLiteral("墨西哥国家地震服务") },
        { QStringLiteral("afad"), QStringLiteral("土耳其灾害和应急管理总局") },
        { QStringLiteral("sed"), QStringLiteral("瑞士地震服务中心") },
        { QStringLiteral("noa"), QStringLiteral("希腊国家天文台") },
        { QStringLiteral("scsn"), QStringLiteral("南加州地震数据中心") },
        { QStringLiteral("ipgp"), QStringLiteral("巴黎地球物理研究所") },
        { QStringLiteral("infp"), QStringLiteral("罗马尼亚国家地球物理研究所") },
        { QStringLiteral("isc"), QStringLiteral("国际地震中心") },
        { QStringLiteral("knmi"), QStringLiteral("荷兰皇家气象研究所") },
        { QStringLiteral("ncedc"), QStringLiteral("北加州地震数据中心") },
        { QStringLiteral("lmu"), QStringLiteral("慕尼黑大学地震服务") },
        { QStringLiteral("koeri"), QStringLiteral("土耳其坎迪利天文台") },
        { QStringLiteral("csn"), QStringLiteral("智利国家地震中心") },
        { QStringLiteral("igepn"), QStringLiteral("厄瓜多尔地球物理研究所") },
        { QStringLiteral("peru"), QStringLiteral("秘鲁地球物理研究所") },
        { QStringLiteral("iag"), QStringLiteral("阿根廷国家地震研究所") },
        { QStringLiteral("igp"), QStringLiteral("秘鲁地质矿产与金属研究所") },
        { QStringLiteral("nepal"), QStringLiteral("尼泊尔地震局") },
    };
    return rows;
}

QString get_organization_name(const QString& source_name)
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        for (const auto& row : organization_names())
            h.insert(row.first, row.second);
        return h;
    }();
    auto it = index.constFind(source_name);
    return it == index.constEnd() ? source_name : *it;
}

namespace {
bool is_ws_scheme(const QString& url)
{
    const QString u = url.toLower();
    return u.startsWith(QLatin1String("ws://")) || u.startsWith(QLatin1String("wss://"));
}
}

QString get_source_name(const QString& url, const QString& custom_data_source_url)
{
    if (!custom_data_source_url.isEmpty() && url == custom_data_source_url)
        return QStringLiteral("custom");

    QString norm = url;
    while (norm.endsWith(QLatin1Char('/')))
        norm.chop(1);

    if (norm == NERITH_TYPHOON_HTTP.get())
        return QStringLiteral("nerith_typhoon");
    for (const auto& pair : EQSC_HTTP_URL_TO_NAME) {
        if (norm == pair.first)
            return pair.second;
    }
    // The link rewritten to the backup server keeps the name.
    if (is_nerith_project_url(norm) && is_ws_scheme(norm))
        return QStringLiteral("nerith");
    if (is_vedad_url(norm) && is_ws_scheme(norm))
        return QStringLiteral("vedad");
    if (norm.toLower().contains(KREL_API_DOMAIN->toLower()) && is_ws_scheme(norm))
        return QStringLiteral("krel");

    const std::pair<const Lazy<QString>*, const char*> fixed[] = {
        { &WOLFX_ALL_EEW_URL, "wolfx_all_eew" },
        { &WOLFX_CWA_EEW_URL, "wolfx_cwa_eew" },
        { &NOWQUAKE_CENCINT_WSS_URL, "cenc-ir" },
        { &P2PQUAKE_WSS_URL, "p2pquake_ws" },
        { &OPENQUAKE_WS_ALL_URL, "openquake" },
    };
    for (const auto& [constant, name] : fixed) {
        if (norm == constant->get())
            return QString::fromLatin1(name);
    }
    return url;
}

}
