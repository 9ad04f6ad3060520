/*
 * Gives a test program a temporary HOME, numbered folders below it, fixture paths and the switch
 * into child mode. isolate_home() has to run before make_temp_dir(), which builds its paths from
 * g_home.
 */
#include "support/env.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace velmora::test {

namespace {
QString g_home;
QAtomicInt g_counter;
}

void isolate_home()
{
    // Static, so the folder lasts until the program exits and is then removed.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-test-XXXXXX"));
    g_home = dir.path();
    ::setenv("HOME", g_home.toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (g_home + QStringLiteral("/run")).toLocal8Bit().constData(), 1);
    QDir().mkpath(g_home + QStringLiteral("/run"));
    QFile::setPermissions(g_home + QStringLiteral("/run"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString test_home()
{
    return g_home;
}

QString make_temp_dir(const QString& prefix)
{
    // The counter keeps equal prefixes apart: t0, then t1.
    const QString path
        = g_home + QStringLiteral("/tmp/") + prefix + QString::number(g_counter.fetchAndAddOrdered(1));
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

namespace {
ChildMain g_child_main = nullptr;
}

bool register_child_main(ChildMain entry)
{
    g_child_main = entry;
    return true;
}

QString child_env_name()
{
    return QStringLiteral("VELMORA_TEST_CHILD");
}

// The scenario is ignored unless register_child_main() has stored an entry.
int run_child_if_requested()
{
    const char* scenario = std::getenv("VELMORA_TEST_CHILD");
    if (!scenario || !g_child_main)
        return -1;
    return g_child_main(QString::fromUtf8(scenario));
}

QString data_path(const QString& relative)
{
    return QStringLiteral(VELMORA_TEST_DATA_DIR "/") + relative;
}

}
