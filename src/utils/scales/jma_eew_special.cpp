/*
 * Sorts a JMA early warning by how it was issued, working on the raw upstream map. The tests run
 * in the order PLUM, Level, single-point IPF, and each is skipped once an earlier one has matched,
 * so at most one of these three flags is set. Depth is tested on its own and names the method only
 * when none of the three has done so.
 */
#include "utils/scales/jma_eew_special.h"

#include "base/rule_values.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace velmora {

using namespace rule_values;

namespace {

// The second key's value is returned as it is, so the result may still be empty or invalid.
QVariant first_present(const QVariantMap& map, const char* key, const char* fallback)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (truthy(v))
        return v;
    return map.value(QString::fromLatin1(fallback));
}

QString as_text(const QVariant& v)
{
    return truthy(v) ? to_text(v) : QString();
}

}

QVariantMap JmaEewSpecial::to_map() const
{
    return { { QStringLiteral("method"), method }, { QStringLiteral("is_plum"), is_plum },
        { QStringLiteral("is_level"), is_level }, { QStringLiteral("is_ipf1"), is_ipf1 },
        { QStringLiteral("is_deep"), is_deep } };
}

QString normalize_acc_text(const QVariant& value)
{
    static const QRegularExpression ws(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = as_text(value);
    s.remove(ws);
    return s;
}

QString telegram_aa(const QString& text)
{
    const QString s = text.trimmed();
    if (s.size() >= 2 && s.at(0).isDigit() && s.at(1).isDigit())
        return s.left(2);
    return QString();
}

JmaEewSpecial classify_jma_eew_special(const QVariantMap& data)
{
    JmaEewSpecial r;
    r.is_plum = truthy(data.value(QStringLiteral("isAssumption")));

    const QString telegram = as_text(first_present(data, "OriginalText", "originalText"));
    const QString title = as_text(first_present(data, "Title", "title"));
    const QString code_type = as_text(first_present(data, "CodeType", "codeType"));
    static const QString level_words = QStringLiteral("最大予測震度のみ");
    if (!r.is_plum) {
        r.is_level = telegram_aa(telegram) == QStringLiteral("35") || title.contains(level_words)
            || code_type.contains(level_words);
    }

    if (!r.is_plum && !r.is_level) {
        QVariant accuracy = data.value(QStringLiteral("accuracyEpicenter"));
        // The flat field wins; the nested map is opened when that field is missing or empty.
        if (!truthy(accuracy)) {
            const QVariant acc_map = data.value(QStringLiteral("Accuracy"));
            if (acc_map.userType() == QMetaType::QVariantMap)
                accuracy = first_present(acc_map.toMap(), "Epicenter", "epicenter");
        }
        // With white space gone, "IPF法 （1点）" matches too; the brackets are tested in full-width
        // and in ASCII form.
        const QString acc = normalize_acc_text(accuracy);
        r.is_ipf1
            = acc.contains(QStringLiteral("IPF法（1点）")) || acc.contains(QStringLiteral("IPF法(1点)"));
    }

    const auto depth = to_number(first_present(data, "Depth", "depth"));
    // 150.4 and 150.5 both round to 150 and are not deep, 150.6 rounds to 151 and is. A missing
    // depth counts as 0.
    const double whole_km = depth ? std::nearbyint(*depth) : 0.0; // half to even, as depths are shown
    r.is_deep = whole_km > JMA_DEEP_EARTHQUAKE_KM;

    if (r.is_plum)
        r.method = QStringLiteral("PLUM");
    else if (r.is_level)
        r.method = QStringLiteral("Level");
    else if (r.is_ipf1)
        r.method = QStringLiteral("IPF");
    else if (r.is_deep)
        r.method = QStringLiteral("深発");
    return r;
}

bool intensity_valid(const QVariant& value)
{
    static const QSet<QString> not_values { QStringLiteral("0"), QStringLiteral("不明"), QStringLiteral("/"),
        QStringLiteral("//"), QStringLiteral("None"), QStringLiteral("null"), QStringLiteral("-") };
    // The whole text is compared: "不明" is refused, but a longer text containing it passes.
    const QString s = trimmed_text(value);
    return !s.isEmpty() && !not_values.contains(s);
}

}
