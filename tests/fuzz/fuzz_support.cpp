/*
 * Gives the fuzz targets one process-wide environment and the helpers that turn each input into a
 * file under it. The first init() call builds everything and stores the temporary folder's path in
 * a file-level string; later calls return at once. home() only reads that string, so it is empty
 * until init() has run.
 */
#include "fuzz_support.h"

#include "base/clock.h"
#include "base/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace velmora::fuzz {

namespace {
QString g_home;
}

void init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static and outlast this call.
    static int argc = 1;
    static char name[] = "velmora-fuzz";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-fuzz-XXXXXX"));
    g_home = dir.path();
    ::setenv("HOME", g_home.toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", g_home.toLocal8Bit().constData(), 1);

    // The logger keeps records until its first configuration; a run of
    // millions of inputs must not pile them up.
    Logger& logger = get_logger();
    LogSettings settings;
    settings.output_to_file = false;
    logger.set_log_config(settings);
    logger.set_console_level(LogLevel::Critical);
    logger.set_console_writer([](const QByteArray&) {});

    const QDateTime now = QDateTime::fromString(QStringLiteral("2024-01-01T07:10:30Z"), Qt::ISODate);
    clock::set_override([now]() { return now; });
}

QString home()
{
    return g_home;
}

QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    // This constructor copies the bytes, so the result stays valid after the fuzzer reuses its
    // buffer.
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

}
