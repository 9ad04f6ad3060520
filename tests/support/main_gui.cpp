/*
 * Runs GoogleTest under QApplication, unless a child run was requested and its exit code ends the
 * process.
 */
#include "support/env.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const int child_code = velmora::test::run_child_if_requested();
    if (child_code >= 0)
        return child_code;
    velmora::test::isolate_home();
    // The platform is chosen when QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
