#include "base/clock.h"
#include "base/logger.h"
#include "config/config_sections.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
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
    logger.set_log_config(LogSettings {});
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
    const QRegularExpression file_format(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[(DEBUG|ERROR|CRITICAL)\\] Tremline - .+$"));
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
    logger.set_log_config(LogSettings {});
    logger.error(QStringLiteral("连接失败 wss://user:SECRET@127.0.0.1:9/ws?token=SECRET，稍后重试"));
    logger.debug(
        QStringLiteral("Error transferring https://host/a?key=SECRET&b=1 - server replied: Forbidden"));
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

namespace {

LogSettings size_settings(double mib, bool clear = true)
{
    LogSettings s;
    s.max_log_size = mib;
    s.clear_log_on_startup = clear;
    return s;
}

void write_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
}

// Runs `body` with standard output going to a file, and returns what it printed.
template <typename F> QString capture_stdout(F body)
{
    const QString path = test::make_temp_dir(QStringLiteral("out")) + QStringLiteral("/stdout.txt");
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    body();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

LogConfig keeping_config()
{
    LogConfig c;
    c.clear_log_on_startup = false;
    c.max_log_size = 3;
    return c;
}

}

TEST(Logger, sizeRotationKeepsFiveBackupsBelowTheLimit)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    Logger logger(dir);
    logger.set_console_writer(nullptr);
    logger.set_log_config(size_settings(1.0 / 1024)); // 1024 bytes
    for (int i = 0; i < 200; ++i)
        logger.debug(
            QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(40, QLatin1Char('x')));

    QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(
        names, (QStringList { "log.txt", "log.txt.1", "log.txt.2", "log.txt.3", "log.txt.4", "log.txt.5" }));
    QStringList all;
    for (const char* name : { "log.txt.5", "log.txt.4", "log.txt.3", "log.txt.2", "log.txt.1", "log.txt" }) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        EXPECT_LT(QFileInfo(path).size(), 1024) << name;
        all += file_lines(path);
    }
    // Whole lines, contiguous, oldest dropped, newest last.
    const QRegularExpression number(QStringLiteral("line (\\d{4}) "));
    int previous = -1;
    for (const QString& line : all) {
        const int n = number.match(line).captured(1).toInt();
        if (previous >= 0)
            EXPECT_EQ(n, previous + 1);
        previous = n;
    }
    EXPECT_EQ(previous, 199);
    EXPECT_GT(number.match(all.first()).captured(1).toInt(), 0);
}

TEST(Logger, dailyRotationKeepsThirtyDatedCopies)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::LocalTime);
    clock::ManualClock clock(start.toUTC());
    Logger logger(dir);
    logger.set_console_writer(nullptr);
    LogSettings s;
    s.split_by_date = true;
    logger.set_log_config(s);
    EXPECT_EQ(logger.log_file(), dir + QStringLiteral("/log_20260101.txt"));
    for (int day = 0; day < 40; ++day) {
        clock.set(start.addDays(day).toUTC());
        logger.error(QStringLiteral("day %1").arg(day));
    }
    QStringList copies
        = QDir(dir).entryList({ QStringLiteral("log_20260101.txt.*") }, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), 30);
    // Each copy is named after the day it holds; the newest 30 days stay.
    EXPECT_EQ(copies.first(), QStringLiteral("log_20260101.txt.2026-01-10"));
    EXPECT_EQ(copies.last(), QStringLiteral("log_20260101.txt.2026-02-08"));
    const QStringList held = file_lines(dir + QStringLiteral("/log_20260101.txt.2026-01-10"));
    ASSERT_EQ(held.size(), 1);
    EXPECT_TRUE(held.first().startsWith(QStringLiteral("2026-01-10 12:00:00 [ERROR] Tremline - day 9")));
    EXPECT_EQ(file_lines(logger.log_file()).size(), 1);
    EXPECT_TRUE(file_lines(logger.log_file()).first().endsWith(QStringLiteral("day 39")));
}

TEST(Logger, startupClearingAndLaterRebuilds)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    for (const char* name : { "log.txt", "log.txt.1", "log.txt.5", "log_20250101.txt", "other.txt",
             "log_20250101.txt.2025-01-02" })
        write_file(dir + QLatin1Char('/') + QLatin1String(name), "old\n");
    {
        Logger first(dir);
        first.set_console_writer(nullptr);
        first.debug(QStringLiteral("before the settings"));
        first.info(QStringLiteral("info never reaches the file"));
        first.set_log_config(LogSettings {});
        first.debug(QStringLiteral("after"));
        EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
            (QStringList { "log.txt", "log_20250101.txt.2025-01-02", "other.txt" }));
        const QStringList lines = file_lines(dir + QStringLiteral("/log.txt"));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("before the settings")));

        // Off removes the file output at once; on again appends without clearing.
        LogSettings off;
        off.output_to_file = false;
        first.set_log_config(off);
        EXPECT_EQ(first.log_file(), QString());
        first.debug(QStringLiteral("while off"));
        first.set_log_config(LogSettings {});
        first.debug(QStringLiteral("back on"));
        const QStringList again = file_lines(dir + QStringLiteral("/log.txt"));
        ASSERT_EQ(again.size(), 3);
        EXPECT_TRUE(again[2].endsWith(QStringLiteral("back on")));
    }
    {
        // A second start that keeps the log appends to it.
        Logger second(dir);
        second.set_console_writer(nullptr);
        second.set_log_config(keeping_config());
        EXPECT_EQ(second.log_settings().max_log_size, 3.0);
        second.error(QStringLiteral("second start"));
        const QStringList lines = file_lines(dir + QStringLiteral("/log.txt"));
        ASSERT_EQ(lines.size(), 4);
        EXPECT_TRUE(lines[3].endsWith(QStringLiteral("second start")));
    }
}

TEST(Logger, unusableFolderLeavesConsoleOnlyWithOneWarning)
{
    const QString blocker = test::make_temp_dir(QStringLiteral("log")) + QStringLiteral("/not-a-folder");
    write_file(blocker, "x");
    ConsoleSink console;
    const QString printed = capture_stdout([&] {
        Logger logger(blocker);
        logger.set_console_writer(console.writer());
        logger.set_log_config(LogSettings {});
        logger.error(QStringLiteral("still logged"));
        EXPECT_EQ(logger.log_file(), QString());
    });
    EXPECT_EQ(printed.count(QStringLiteral("警告: 无法创建日志文件:")), 1) << printed.toStdString();
    ASSERT_EQ(console.lines.size(), 1);
    EXPECT_TRUE(console.lines[0].endsWith(QStringLiteral("[ERROR] still logged")));
}

TEST(Logger, manyThreadsWriteOnlyWholeLines)
{
    const QString dir = test::make_temp_dir(QStringLiteral("log"));
    Logger logger(dir);
    ConsoleSink console;
    logger.set_console_writer(console.writer());
    logger.set_log_config(LogSettings {});
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i)
                logger.debug(QStringLiteral("t%1 n%2 ").arg(t).arg(i) + QString(60, QChar(u'震')));
        });
    }
    for (auto& th : threads)
        th.join();
    const QStringList lines = file_lines(dir + QStringLiteral("/log.txt"));
    ASSERT_EQ(lines.size(), kThreads * kLines);
    ASSERT_EQ(console.lines.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[DEBUG\\] Tremline - t(\\d) n(\\d+) 震{60}$"));
    int next[kThreads] = {};
    for (const QString& line : lines) {
        const auto m = whole.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }
}
