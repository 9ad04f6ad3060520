#pragma once

// The font families offered by the settings window's font boxes: one entry
// per family name without its weight or charset suffix, built once per
// process without probing each family.

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace velmora::settings {

using FontEntry = QPair<QString, QString>; // (display name, family)

QString font_base_name(const QString& family);
// From the given families (tests), or from the font database once per process.
QVector<FontEntry> deduplicated_font_list(const QStringList& families);
const QVector<FontEntry>& deduplicated_font_list();

} // namespace velmora::settings
