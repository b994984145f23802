/*
 * Runs the profile dialog tests headless: clears the connection variables so each test sets its
 * own, then starts the application under a Brazilian Portuguese locale.
 */
#include "shell/uApplication.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name : {"TORVANE_HOST", "TORVANE_BASIC_USER", "TORVANE_BASIC_PASSWORD",
                             "TORVANE_TLS", "TORVANE_CA_FILE", "TORVANE_PROFILE"})
        unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return RUN_ALL_TESTS();
}
