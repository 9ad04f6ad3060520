// Records in, exact display text out: every case of the table in
// tests/data/formatter/messages.jsonl goes through the real formatter with its
// own settings and clock.

#include "support/env.h"

#include "adapters/base_adapter.h"
#include "base/clock.h"
#include "base/pycompat.h"
#include "base/resource_path.h"
#include "config/config.h"
#include "config/config_sections.h"
#include "utils/text/message_processor.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using ordered_json = nlohmann::ordered_json;

namespace {

// One line of the table. The name is kept apart from the row because it also becomes part of the
// test's name.
struct Case
{
    std::string name;
    ordered_json row;
};

// Returns an empty list when the table cannot be opened, which would leave no formatter cases to
// run; holdsCases below turns that into a failure. Blank lines are skipped, and a line that is not
// JSON throws.
std::vector<Case> load_cases()
{
    std::vector<Case> cases;
    QFile file(test::data_path(QStringLiteral("formatter/messages.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        ordered_json row = ordered_json::parse(line.toStdString());
        cases.push_back({ row["case"].get<std::string>(), row });
    }
    return cases;
}

// Reads the text as Shanghai wall time and returns the same instant in UTC, eight hours earlier:
// 2025-03-01 10:01:00 becomes 02:01:00. The text must match the format, since the parsed result is
// used unchecked.
QDateTime display_time_utc(const std::string& text)
{
    const auto wall = py::strptime(QString::fromStdString(text), QStringLiteral("%Y-%m-%d %H:%M:%S"));
    return QDateTime(wall->date(), wall->time(), QTimeZone("Asia/Shanghai")).toUTC();
}

class FormatterTable : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        // A one-box region table, so place corrections have a known answer.
        set_resource_root_override(test::data_path(QStringLiteral("formatter/resources")));
    }
};

// Runs one row: settings and clock first, then the text, then the colour and icon where the row
// names them. Settings absent from a row keep their defaults.
TEST_P(FormatterTable, formatsRecordExactly)
{
    const ordered_json& row = GetParam().row;
    MessageConfig message;
    if (row.contains("message"))
        message.from_json(row["message"]);
    TranslationConfig translation;
    if (row.contains("translation"))
        translation.from_json(row["translation"]);

    // The clock is set before the processor exists, so nothing in the processor can see the real
    // time. A fixed time keeps the expiry rules repeatable.
    clock::ManualClock clock(display_time_utc(row.value("now", std::string("2025-03-01 10:01:00"))));
    TranslationService::Options options;
    // A folder of its own for each row, so no translation cached by one case can answer another.
    options.cache_file = test::make_temp_dir() + QStringLiteral("/translation_cache.json");
    MessageProcessor processor(MessageProcessor::ConfigSource {
                                   [message]() { return message; }, [translation]() { return translation; } },
        options);

    const ParsedData record = json_to_variant(row["record"]).toMap();
    const std::optional<QString> text = processor.format_message(record, row.value("ignore_expiry", false));
    // A null text in the row means the formatter must decline the record, which differs from
    // returning an empty string.
    if (row["text"].is_null()) {
        EXPECT_FALSE(text.has_value()) << text.value_or(QString()).toStdString();
    } else {
        // Stops here when there is no text, because the next line dereferences it.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->toStdString(), row["text"].get<std::string>());
    }

    if (row.contains("color")) {
        // A record without a type is asked about as a report.
        const QString type = record.contains(QStringLiteral("type"))
            ? py::str(record.value(QStringLiteral("type")))
            : QStringLiteral("report");
        // Rows with this flag pass a null record, covering callers that know only the message
        // type.
        const bool without = row.value("color_without_record", false);
        EXPECT_EQ(processor.get_message_color(type, without ? nullptr : &record).toStdString(),
            row["color"].get<std::string>());
    }
    if (row.contains("icon")) {
        const std::optional<QString> icon = processor.get_weather_image_path(record);
        if (row["icon"].is_null())
            EXPECT_FALSE(icon.has_value()) << icon.value_or(QString()).toStdString();
        else
            EXPECT_EQ(icon.value_or(QString()).toStdString(), row["icon"].get<std::string>());
    }
}

// Test names may hold only letters, digits and underscores, so "a-b c" becomes "a_b_c". Case names
// must still differ after this replacement, because duplicate test names are refused.
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    // The cast matters for non-ASCII names: isalnum is undefined for negative char values. Each
    // byte of a multi-byte character is handled separately.
    for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Messages, FormatterTable, ::testing::ValuesIn(load_cases()), case_name);

// The processor is built before the settings change, so it passes only if it reads the
// configuration at each call and keeps no copy from construction.
TEST(FormatterSettings, followsTheConfigurationAtEveryUse)
{
    MessageProcessor processor;
    const MessageConfig saved = Config::instance().message_config();
    MessageConfig changed = saved;
    changed.warning_color = QStringLiteral("#010203");
    changed.report_color = QStringLiteral("#040506");
    Config::instance().set_message_config(changed);
    EXPECT_EQ(processor.get_message_color(QStringLiteral("warning")), QStringLiteral("#010203"));
    // A volcano message takes the report colour, not one of its own.
    EXPECT_EQ(processor.get_message_color(QStringLiteral("volcano")), QStringLiteral("#040506"));
    // The configuration is shared by the whole process, so it is put back for later tests. The
    // last check then sees the default warning colour again through the same processor.
    Config::instance().set_message_config(saved);
    EXPECT_EQ(processor.get_message_color(QStringLiteral("warning")), QStringLiteral("#FF0000"));
}

TEST(FormatterTableFile, holdsCases)
{
    // Guards against a missing or emptied table, which would otherwise pass by running nothing.
    EXPECT_GT(load_cases().size(), 100u);
}

}
