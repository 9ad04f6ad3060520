#pragma once

#include "record/parsed_data.h"

namespace velmora::test {

// `base` with the fields of `extra` set; an invalid value removes the field.
inline ParsedData with(ParsedData base, const ParsedData& extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isValid())
            base.insert(it.key(), it.value());
        else
            base.remove(it.key());
    }
    return base;
}

}
