#pragma once

// A DuDav adapter on a configuration of its own: DuDav the provider, its
// master switch on, every sub-source switch on and no place-name correction,
// so records come out as the frames give them.

#include "adapters/vedad_adapter.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_types.h"
#include "support/env.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

class VedadFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_config = std::make_unique<Config>(make_temp_dir());
        m_config->update([](ConfigState& st) {
            st.data_provider = DATA_PROVIDER_VEDAD;
            st.enabled_sources.set(VEDAD_MASTER_KEY, true);
            st.translation_config.use_place_name_fix = false;
        });
        for (const auto& pair : VEDAD_SOURCE_TO_INTERNAL())
            set_switch(pair.second, true);
        m_adapter = make(vedad_ws_url(QStringLiteral("all")));
    }

    std::unique_ptr<VedadAdapter> make(const QString& url)
    {
        return std::make_unique<VedadAdapter>(QStringLiteral("vedad_all"), url, m_config.get());
    }

    // The switch of an internal source type.
    void set_switch(const QString& internal, bool on)
    {
        const std::optional<QString> name = source_types::vedad_switch(internal);
        ASSERT_TRUE(name) << internal.toStdString();
        MessageConfig mc = m_config->message_config();
        ASSERT_TRUE(mc.set_bool_field(*name, on)) << name->toStdString();
        m_config->set_message_config(mc);
    }

    // The record of one frame {"source": source, "Data": data}, empty for none.
    ParsedData record(const char* source, const Json& data)
    {
        return m_adapter->parse(Json { { "source", source }, { "Data", data } }).toMap();
    }

    std::unique_ptr<Config> m_config;
    std::unique_ptr<VedadAdapter> m_adapter;
};

inline Json j(const char* text)
{
    return Json::parse(text);
}

// One frame's record against the members it must have.
struct RecordCase
{
    const char* what;
    const char* source;
    const char* data;
    // Expected members of the record (JSON values), `null` for "absent";
    // an empty text for "no record at all".
    const char* expected;
};

inline void check(VedadFixture& f, const RecordCase& c)
{
    SCOPED_TRACE(c.what);
    const ParsedData r = f.record(c.source, j(c.data));
    if (!*c.expected) {
        EXPECT_TRUE(r.isEmpty()) << variant_to_json(r).dump();
        return;
    }
    ASSERT_FALSE(r.isEmpty());
    const Json expected = j(c.expected);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (it.value().is_null())
            EXPECT_FALSE(r.contains(key)) << it.key();
        else
            EXPECT_EQ(variant_to_json(r.value(key)), it.value()) << it.key();
    }
}

}
