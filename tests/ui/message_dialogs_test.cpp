/*
 * Shows the error box, the yes-or-no question and the wait panel without the main window and
 * checks their layout, colours and results. Dialogs opened with show() leave the test running, so
 * it can click and measure them directly. The question runs through exec(), which blocks, so its
 * answer is queued in a ModalAnswers object beforehand.
 */
#include "instruments/ui/message_dialogs.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "controls/help_window.h"
#include "tests/support/case_name.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

using test::PrintTo;  // cases print as their names

TEST(ErrorDialog, WithoutHelpShowsOneOKCentredSixSeventhsDown)
{
    ErrorDialog dialog(nullptr, "Patch file - gm.svp does not exist", "Patch File Load Error", false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Patch File Load Error");
    EXPECT_EQ(dialog.ControlText(ErrorDialog::kText), "Patch file - gm.svp does not exist");

    QWidget* help = dialog.Control(ErrorDialog::kHelp);
    EXPECT_FALSE(help->isVisible());
    EXPECT_FALSE(help->isEnabled());
    QWidget* ok = dialog.Control(ErrorDialog::kOK);
    EXPECT_EQ(ok->x(), (dialog.width() - ok->width()) / 2);
    // The button's top lies at six sevenths of the free height: with 84 pixels free it is at 72.
    // Multiplying before dividing matters, as 6 / 7 alone is 0 in whole numbers.
    EXPECT_EQ(ok->y(), (dialog.height() - ok->height()) * 6 / 7);
    test::SaveScreenshot(dialog, "error-dialog-without-help");
}

TEST(ErrorDialog, WithHelpKeepsBothButtonsAndOpensItsHelpContext)
{
    ErrorDialog dialog(nullptr, "Over 256 patterns are required for this file, use a higher quantization value.",
                       "Conversion Error", true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QWidget* ok = dialog.Control(ErrorDialog::kOK);
    QWidget* help = dialog.Control(ErrorDialog::kHelp);
    EXPECT_TRUE(help->isVisible());
    // Their template places: OK at 15,55, Help at 105,55.
    EXPECT_EQ(ok->pos(), QPoint(dialog.Units().X(15), dialog.Units().Y(55)));
    // Template places are in dialog units, so they go through Units() before they are compared
    // with pixels.
    EXPECT_EQ(help->pos(), QPoint(dialog.Units().X(105), dialog.Units().Y(55)));
    test::SaveScreenshot(dialog, "error-dialog-with-help");

    QTest::mouseClick(help, Qt::LeftButton);
    // The help window must be a child of the message that opened it.
    auto* window = dialog.findChild<HelpWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Context(), 10002);
    EXPECT_TRUE(dialog.isVisible());  // the message stays

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ErrorDialog, ShowsYellowOnDarkRed)
{
    ErrorDialog dialog(nullptr, "Can't create the file", "File Error", true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(128, 0, 0));
    // Glyphs are antialiased: their cores come out nearly pure yellow.
    int yellow = 0;
    const QRect text = dialog.Control(ErrorDialog::kText)->geometry();
    for (int y = text.top(); y < text.bottom(); ++y)
        for (int x = text.left(); x < text.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The condition counts as 1 or 0, so this adds up the pixels with red and green above
            // 220 and blue below 60. Paler edge pixels are left out.
            yellow += c.red() > 220 && c.green() > 220 && c.blue() < 60;
        }
    EXPECT_GT(yellow, 20);
}

struct AnswerCase {
    const char* name;
    int button;  // 0: Esc
    int result;
};

// Escape has a result of its own, 2, so a caller can tell a dismissed question from a "No", which
// gives 7.
const AnswerCase kAnswers[] = {{"Yes", YesNoDialog::kYes, 6}, {"No", YesNoDialog::kNo, 7}, {"Escape", 0, 2}};

class YesNoDialogTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(YesNoDialogTest, EndsWithItsAnswer)
{
    YesNoDialog dialog(nullptr, "The file exists. Replace it?", "File Error");
    // A value that none of the answers gives.
    int result = -1;
    // Has to exist before exec(), which returns only when the question has been answered.
    test::ModalAnswers answers({[&](QWidget* modal) {
        auto* shown = qobject_cast<DialogWindow*>(modal);
        if (GetParam().button == 0)
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            QTest::mouseClick(shown->Control(GetParam().button), Qt::LeftButton);
    }});
    result = dialog.exec();
    EXPECT_EQ(result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(YesNoDialog, YesNoDialogTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(YesNoDialog, Screenshot)
{
    YesNoDialog dialog(nullptr, "The file - /home/user/drums.xi - exists. Overwrite it?", "File Error");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.ControlText(YesNoDialog::kText), "The file - /home/user/drums.xi - exists. Overwrite it?");
    test::SaveScreenshot(dialog, "yes-no-dialog");
}

TEST(BlankDialog, IsBlackWithItsPictureAndTheWaitCursor)
{
    QWidget frame;
    // Made before its parent is shown, so the panel appears together with it and needs no show()
    // of its own.
    BlankDialog panel(&frame);
    frame.resize(panel.size());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(panel.cursor().shape(), Qt::WaitCursor);
    // A pixel near the lower left corner, to read the panel's background and not its picture.
    EXPECT_EQ(panel.grab().toImage().pixelColor(1, panel.height() - 2), QColor(0, 0, 0));
    EXPECT_NE(panel.Control(499), nullptr);
    test::SaveScreenshot(panel, "wait-panel");
}

} // namespace
} // namespace sevrak::ui
