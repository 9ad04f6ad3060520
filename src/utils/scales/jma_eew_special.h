#pragma once

// Special issue methods of JMA early warnings. For PLUM and Level warnings
// the magnitude and depth are placeholders, for single-station IPF the depth
// is; the Wolfx adapter hides them and marks the place name with the method.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace velmora {

struct JmaEewSpecial
{
    QString method; // "PLUM", "Level", "IPF", "深発" or ""
    bool is_plum = false;
    bool is_level = false;
    bool is_ipf1 = false;
    bool is_deep = false; // by depth alone, also when another method won

    QVariantMap to_map() const;
};

// Deeper than this (whole km) counts as a deep earthquake.
constexpr int JMA_DEEP_EARTHQUAKE_KM = 150;

JmaEewSpecial classify_jma_eew_special(const QVariantMap& data);

// A predicted intensity that means something ("不明", "/", "0" ... do not).
bool intensity_valid(const QVariant& value);

// The value as text without any white space; "" for nothing.
QString normalize_acc_text(const QVariant& value);

// Telegram kind code: the first two characters when both are digits.
QString telegram_aa(const QString& text);

}
