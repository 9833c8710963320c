// Every window built from its template keeps its texts whole, at the
// templates' font and at a larger one.
#include <gtest/gtest.h>

#include "controls/base_dialog.h"
#include "platform/dialog_template.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

class LayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(LayoutTest, CutsNoText)
{
    for (const int points : {8, 11}) {
        DialogTemplate dialog = LoadDialogResource(GetParam());
        dialog.fontPoints = points;
        BaseDialog window(nullptr, dialog);
        EXPECT_EQ(window.CutTexts(), QStringList()) << "at " << points << " points";
        EXPECT_EQ(window.width(), window.Units().X(dialog.width));
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, LayoutTest, ::testing::ValuesIn(DialogResourceIds()),
                         [](const auto& param) { return "Dialog" + std::to_string(param.param); });

} // namespace
} // namespace sevrak::ui
