// The installer's dialog under QTest, off screen.
#include "install/ui/install_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/ui/lsan_suppressions.h"

namespace sevrak::ui {
namespace {

// Refuses the connection, which makes an installation fail at the program group, after the files
// have been copied.
class NoMenu : public MenuService {
public:
    bool Connect() override { return false; }
    bool Execute(std::string_view) override { return false; }
};

// Accepts each command text and keeps the last one, so a test can look for the group and its items
// in it. It stays empty as long as no installation gets as far as the menu.
class FolderMenu : public MenuService {
public:
    bool Connect() override { return true; }
    bool Execute(std::string_view text) override
    {
        commands = text;
        return true;
    }
    std::string commands;
};

TEST(InstallDialog, ShowsTheDestinationAndPlacesTheGauge)
{
    NoMenu menu;
    InstallDialog dialog(SEVRAK_DISK_DIR, menu);
    dialog.show();
    // The geometry below is read from a window that is on screen and laid out; before that the
    // sizes may still change.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Sevrak Installation");
    EXPECT_EQ(dialog.Destination()->text(), QString::fromStdString(DefaultDestination()));
    EXPECT_EQ(dialog.InstallButton()->text(), "&Install");
    const QRect gauge = dialog.Gauge()->geometry();
    // The gauge is placed in whole percents of the dialog, rounded down: in a dialog 410 wide,
    // left is 410 * 5 / 100 = 20 and the width is 369.
    EXPECT_EQ(gauge.left(), dialog.width() * 5 / 100);
    EXPECT_EQ(gauge.top(), dialog.height() * 76 / 100);
    EXPECT_EQ(gauge.width(), dialog.width() * 90 / 100);
    EXPECT_EQ(gauge.height(), dialog.height() * 20 / 100);
    EXPECT_EQ(dialog.Gauge()->maximum(), GaugeRange(SEVRAK_DISK_DIR));
    QDir().mkpath(QStringLiteral(SEVRAK_SCREENSHOT_DIR));
    dialog.grab().save(QStringLiteral(SEVRAK_SCREENSHOT_DIR "/install-dialog.png"));
}

// Answers every message box on `dialog` with Yes where it asks, else OK,
// noting what each showed; the first is saved as `screenshot` where given.
void AnswerMessages(InstallDialog& dialog, QStringList& seen, const QString& screenshot = {})
{
    // A modal box keeps the click that opened it from returning, so it is answered from a timer
    // that fires in the box's own event loop. The dialog owns the timer, which ends with it;
    // `seen` is held by reference and must live as long as the timer can fire.
    auto* timer = new QTimer(&dialog);
    QObject::connect(timer, &QTimer::timeout, [&seen, screenshot, saved = false]() mutable {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!saved && !screenshot.isEmpty()) {
                saved = true;
                QDir().mkpath(QStringLiteral(SEVRAK_SCREENSHOT_DIR));
                box->grab().save(QStringLiteral(SEVRAK_SCREENSHOT_DIR "/") + screenshot);
            }
            // Noted before the box is closed, while its title and text can still be read.
            seen << box->windowTitle() + ": " + box->text();
            // button() gives null for a box without a Yes button; such a box is closed with
            // accept() instead.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    timer->start(5);
}

TEST(InstallDialog, InstallsThenEndsAndAfterAnErrorStaysOpen)
{
    const test::TempDir home;
    {
        NoMenu menu;
        InstallDialog dialog(SEVRAK_DISK_DIR, menu);
        dialog.show();
        dialog.Destination()->setText(QString::fromStdString(home.Path("sevrak")));
        QStringList seen;
        AnswerMessages(dialog, seen);
        QTest::mouseClick(dialog.InstallButton(), Qt::LeftButton);
        EXPECT_EQ(seen, QStringList({"Installation Error: Can't create program group(1)"}));
        EXPECT_TRUE(dialog.isVisible());  // the user may try again
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_EQ(dialog.Gauge()->value(), 0);
        EXPECT_TRUE(std::filesystem::exists(home.Path("sevrak/sevrak")));  // what was copied stays
    }
    // Goes to the folder the first run filled, so the sample set is already there and the
    // overwrite question comes first.
    FolderMenu menu;
    InstallDialog dialog(SEVRAK_DISK_DIR, menu);
    dialog.show();
    dialog.Destination()->setText(QString::fromStdString(home.Path("sevrak")));
    QStringList seen;
    AnswerMessages(dialog, seen);
    QTest::mouseClick(dialog.InstallButton(), Qt::LeftButton);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].startsWith("Overwrite?: '")) << seen[0].toStdString();
    EXPECT_TRUE(seen[1].startsWith("Installation Complete: ")) << seen[1].toStdString();
    EXPECT_FALSE(dialog.isVisible());  // the dialog, and the program, end
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NE(menu.commands.find("[CreateGroup(Sevrak)]"), std::string::npos);
}

// Typed as a user types it: "~/..." lands in the home folder, a relative
// path is refused and nothing lands in the folder the installer runs in.
TEST(InstallDialog, ExpandsTheHomeAndRefusesARelativeDestination)
{
    const test::TempDir dir;
    const std::string home = dir.Path("home");
    std::filesystem::create_directories(home);
    const QByteArray keptHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    const std::filesystem::path keptFolder = std::filesystem::current_path();
    // Home and the working folder are the same here, so the one is_empty check below catches files
    // that land by either way.
    std::filesystem::current_path(home);

    FolderMenu menu;
    {
        InstallDialog dialog(SEVRAK_DISK_DIR, menu);
        dialog.show();
        QStringList seen;
        AnswerMessages(dialog, seen, QStringLiteral("install-relative-destination.png"));
        // Typing replaces the selected text; without this it would be inserted into the proposed
        // destination.
        dialog.Destination()->selectAll();
        QTest::keyClicks(dialog.Destination(), QStringLiteral("sevrak"));
        QTest::mouseClick(dialog.InstallButton(), Qt::LeftButton);
        EXPECT_EQ(seen, QStringList({"Installation Error: Couldn't create installation directory 'sevrak' (a relative "
                                     "path, taken from the folder the installer runs in: start it with / or ~/)"}));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(std::filesystem::is_empty(home));
        EXPECT_EQ(menu.commands, "");

        // The timer's lambda still refers to this list, so it is emptied and used again.
        seen.clear();
        dialog.Destination()->selectAll();
        QTest::keyClicks(dialog.Destination(), QStringLiteral("~/apps/sevrak"));
        QTest::keyClick(dialog.Destination(), Qt::Key_Return);  // Install is the default button
        // One message and no overwrite question: the refused attempt left nothing behind.
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].toStdString(), "Installation Complete: Sevrak is installed in " + home + "/apps/sevrak.");
        EXPECT_TRUE(std::filesystem::exists(home + "/apps/sevrak/sevrak"));
        EXPECT_NE(menu.commands.find("[AddItem(" + home + "/apps/sevrak/sevrak,"), std::string::npos);
    }
    std::filesystem::current_path(keptFolder);
    qputenv("HOME", keptHome);
}

} // namespace
} // namespace sevrak::ui

// The widgets need a QApplication, so the tests bring their own main. The platform has to be
// chosen before QApplication is made, which reads it then; a value already set is kept, so the
// tests can also be run on a real screen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
