/*
 * Checks the guard that lets one copy of the program run, which works through a local server name.
 * The QObject passed in holds the guard, and deleting it frees the name. The race needs real
 * processes, so the test program starts itself twice with an environment variable that leads to
 * run_guard_child.
 */
#include "base/single_instance.h"
#include "support/env.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using velmora::single_instance_server_path;
using velmora::try_acquire_single_instance;

namespace {

// A child started by the race test: tries the guard, reports, holds it a while.
int run_guard_child(const QString&)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "guard-child";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QObject owner;
    const bool acquired = try_acquire_single_instance(&owner, true);
    std::printf(acquired ? "acquired\n" : "refused\n");
    std::fflush(stdout);
    // Holding on lets a slower sibling still find the guard taken; otherwise both could acquire it
    // in turn.
    QThread::msleep(1500);
    return 0;
}

// Registers during static initialisation, before main runs.
const bool g_child_registered = velmora::test::register_child_main(run_guard_child);

// Clears what an earlier test or run left behind, so each test starts with a free name.
void remove_entry()
{
    QLocalServer::removeServer(single_instance_server_path());
}

}

TEST(SingleInstance, developmentBuildNeverRefuses)
{
    remove_entry();
    QObject a, b;
    // With the flag off, two live owners are both accepted.
    EXPECT_TRUE(try_acquire_single_instance(&a, false));
    EXPECT_TRUE(try_acquire_single_instance(&b, false));
}

TEST(SingleInstance, secondStartIsRefusedWhileFirstListens)
{
    remove_entry();
    auto* first = new QObject;
    ASSERT_TRUE(try_acquire_single_instance(first, true));
    QObject second;
    EXPECT_FALSE(try_acquire_single_instance(&second, true));
    delete first; // the first instance ends: the name is free again
    QObject third;
    EXPECT_TRUE(try_acquire_single_instance(&third, true));
}

TEST(SingleInstance, staleEntryFromCrashedInstanceIsReplaced)
{
    remove_entry();
    const QString path = single_instance_server_path();
    {
        // A plain file with nobody listening stands for the leftover socket.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    QObject owner;
    EXPECT_TRUE(try_acquire_single_instance(&owner, true));
    QObject later;
    // The replacement must really listen, not merely have removed the file.
    EXPECT_FALSE(try_acquire_single_instance(&later, true));
}

TEST(SingleInstance, twoRacingStartsRunExactlyOnce)
{
    remove_entry();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(velmora::test::child_env_name(), QStringLiteral("guard"));
    QProcess a, b;
    // Both children start before either is waited for, so that they overlap.
    for (QProcess* p : { &a, &b }) {
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), QStringList());
    }
    ASSERT_TRUE(a.waitForFinished(10000));
    ASSERT_TRUE(b.waitForFinished(10000));
    // Joining the outputs makes it irrelevant which child wins.
    const QString out = QString::fromUtf8(a.readAllStandardOutput() + b.readAllStandardOutput());
    EXPECT_EQ(out.count(QStringLiteral("acquired")), 1) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("refused")), 1) << out.toStdString();
}
