#include "shell/uApplication.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The window runs without a display, talks to the tests' own sandbox on
    // loopback with the default credentials, and shows a fixed regional form.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TORVANE_HOST", "127.0.0.1", 1);
    unsetenv("TORVANE_BASIC_USER");
    unsetenv("TORVANE_BASIC_PASSWORD");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return RUN_ALL_TESTS();
}
