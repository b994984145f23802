#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>

// A copy of this program, started by the loader tests from a folder of their
// own making, runs LoadModel there and reports what it did (test_loader.cpp).
int RunLoaderChild(int argc, char** argv);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    if (argc >= 3 && std::strcmp(argv[1], "--load-models") == 0)
        return RunLoaderChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
