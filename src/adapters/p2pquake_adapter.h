#pragma once

#include "adapters/base_adapter.h"

namespace velmora {

// JMA earthquake information (code 551) of the P2PQuake service, one object
// into one report record.
class P2PQuakeAdapter : public BaseAdapter, public ParseAllCapable, public SingleItemParser
{
public:
    using BaseAdapter::BaseAdapter;

    // A map gives its record; a list its first element that yields one.
    QVariant parse(const Json& raw) override;
    ParsedDataList parse_all(const Json& raw) override;
    std::optional<ParsedData> parse_single_item(const Json& item) override;
    QString get_message_type(const ParsedData& record) const override;
};

namespace p2pquake {

// Python's type name of a decoded value ("dict", "list", "str" ...), as the
// format warnings report it.
QString json_kind(const Json& value);

}

}
