#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need a QApplication. They run on the offscreen platform unless QT_QPA_PLATFORM
// names another, so no display is needed (not even to list the tests at build time).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
