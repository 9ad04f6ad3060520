#pragma once

// A line drawn in coloured pieces: (text, "#RRGGBB") in order. An empty colour
// draws white.

#include <QPair>
#include <QString>
#include <QVector>

namespace velmora {

using TextColorSegments = QVector<QPair<QString, QString>>;

}
