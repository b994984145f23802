#include "shell/uApplication.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // No display; requests go to the tests' own loopback servers; and the
    // history lands in a folder of this run, never the user's own.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("TORVANE_HOST");
    unsetenv("TORVANE_BASIC_USER");
    unsetenv("TORVANE_BASIC_PASSWORD");
    QTemporaryDir Data;
    if (!Data.isValid())
        return 1;
    setenv("XDG_DATA_HOME", Data.path().toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return RUN_ALL_TESTS();
}
