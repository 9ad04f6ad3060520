/*
 * Checks that the home folder lies under the temporary folder, so tests that write settings stay
 * out of a real one.
 */
#include "support/env.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(TestEnvironment, homeIsIsolated)
{
    EXPECT_TRUE(QDir::homePath().startsWith(QDir::tempPath()));
}
