#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // The clients fall back to the machine's system bus when the session bus has no Parcelwick:
    // tests and the programs they start never reach the real one. A test that needs a system bus
    // starts its own and names it.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus-in-tests", 1);
    // The programs the tests start speak Polish, the language of the texts the tests compare,
    // whatever the machine's locale; a test of another language sets the environment of its own.
    ::setenv("LANGUAGE", "pl", 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
