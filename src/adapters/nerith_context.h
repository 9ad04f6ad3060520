#pragma once

// Private to the Nerith adapter's sources: the sub-source switches read once
// per frame, shared by the dispatch and the record builders.

#include "adapters/nerith_adapter.h"

#include <QSet>
#include <QString>

namespace velmora {

struct NerithProjectAdapter::Context
{
    QSet<QString> enabled;
    bool fix_place_names = false;
};

}
