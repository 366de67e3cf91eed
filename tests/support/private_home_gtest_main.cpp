// GoogleTest entry for tests that need a QApplication and one private settings folder for
// the whole process, made before anything can read the settings.
#include "test_support.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing_support::PrivateConfigHome home;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
