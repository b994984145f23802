#include "shell/uApplication.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Windows are built without a display, and requests go to the tests' own
    // loopback servers whatever the environment says.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("TORVANE_HOST");
    unsetenv("TORVANE_BASIC_USER");
    unsetenv("TORVANE_BASIC_PASSWORD");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return RUN_ALL_TESTS();
}
