#pragma once

#include "adapters/base_adapter.h"

#include <QString>
#include <QStringList>

namespace velmora {

// The seismic network feed: its own earthquake reports ("krel") and moment
// tensors ("krel-cmt"), on one channel each or both on "/all". Every open
// asks the feed for its history lists again.
class KrelAdapter : public BaseAdapter, public OnOpenCommandsCapable
{
public:
    KrelAdapter(const QString& source_name, const QString& source_url);

    // One record, a list of records, or nothing.
    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;
    QStringList on_open_commands() override;

    // "all", "krel" or "krel-cmt", from the URL's last path segment.
    const QString& channel() const { return m_channel; }

private:
    QVariantList handle_frame(const Json& frame);
    QVariantList build(const QString& sub_source, const Json& payload);

    QString m_channel;
};

}
