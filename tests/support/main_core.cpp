/*
 * Isolates the home folder before Qt starts, then runs GoogleTest under QCoreApplication.
 */
#include "support/env.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    velmora::test::isolate_home();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
