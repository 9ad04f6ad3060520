#include "support/qt_printers.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "utils/clock.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmora;

namespace {

QStringList file_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct ConsoleSink
{
    QStringList lines;
    std::function<void(const QByteArray&)> writer()
    {
        return [this](const QByteArray& line) { lines << QString::fromUtf8(line).chopped(1); };
    }
};

}

TEST(Logger, fileTakesDebugErrorCriticalConsoleTakesEveryLevel)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    Logger logger(dir);
    ConsoleSink console;
    logger.set_console_writer(console.writer());
    logger.set_log_config(LogSettings{});
    logger.debug(QStringLiteral("调试"));
    logger.info(QStringLiteral("信息"));
    logger.warning(QStringLiteral("警告行"));
    logger.error(QStringLiteral("错误"));
    logger.critical(QStringLiteral("严重"));
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        logger.exception(QStringLiteral("处理失败"));
    }

    const QStringList lines = file_lines(dir + QStringLiteral("/log.txt"));
    ASSERT_EQ(lines.size(), 5);
    const QRegularExpression file_format(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[(DEBUG|ERROR|CRITICAL)\\] Tremline - .+$"));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(file_format.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[DEBUG] Tremline - 调试")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("[ERROR] Tremline - 处理失败")));
    EXPECT_EQ(lines[4], QStringLiteral("std::runtime_error: boom"));

    ASSERT_EQ(console.lines.size(), 6);
    const QRegularExpression console_format(QStringLiteral("^\\d{2}:\\d{2}:\\d{2} \\[[A-Z]+\\] .+$"));
    EXPECT_TRUE(console_format.match(console.lines[1]).hasMatch());
    EXPECT_TRUE(console.lines[1].endsWith(QStringLiteral(" [INFO] 信息")));
    EXPECT_TRUE(console.lines[2].endsWith(QStringLiteral(" [WARNING] 警告行")));
}

TEST(Logger, urlSecretsNeverReachAnyOutput)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    Logger logger(dir);
    ConsoleSink console;
    logger.set_console_writer(console.writer());
    logger.set_log_config(LogSettings{});
    logger.error(QStringLiteral("连接失败 wss://user:SECRET@127.0.0.1:9/ws?token=SECRET，稍后重试"));
    logger.debug(QStringLiteral("Error transferring https://host/a?key=SECRET&b=1 - server replied: Forbidden"));
    const QString all = file_lines(dir + QStringLiteral("/log.txt")).join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(console.lines.join(QLatin1Char('\n')).contains(QStringLiteral("SECRET")));
    EXPECT_TRUE(all.contains(QStringLiteral("连接失败 wss://127.0.0.1:9/ws，稍后重试")));
    EXPECT_TRUE(all.contains(QStringLiteral("https://host/a - server replied: Forbidden")));
}

TEST(Logger, processLoggerReachesListeners)
{
    test::LogCapture capture;
    log_warning(QStringLiteral("告警 https://x/y?token=SECRET"));
    EXPECT_TRUE(capture.contains(LogLevel::Warning, QStringLiteral("告警 https://x/y")));
    EXPECT_FALSE(capture.contains(QStringLiteral("SECRET")));
}
