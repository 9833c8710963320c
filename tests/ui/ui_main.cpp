// The desktop tests run under one QApplication with the program's look.
#include <gtest/gtest.h>

#include <QApplication>

#include "controls/look.h"
#include "tests/ui/lsan_suppressions.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Off screen unless the caller chose a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sevrak::ui::ApplyLook(app);
    return RUN_ALL_TESTS();
}
