/*
 * Runs the tests between setup and cleanup; QApplication needs the environment set beforehand.
 */
#include "tests/TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    PrepareTestEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    ShutdownTestEnvironment();
    return rc;
}
