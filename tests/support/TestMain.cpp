#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // The clients fall back to the machine's system bus when the session bus has no Parcelwick:
    // tests and the programs they start never reach the real one. A test that needs a system bus
    // starts its own and names it.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus-in-tests", 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
