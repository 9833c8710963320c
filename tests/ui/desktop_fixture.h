// The program started over a folder of its own, as the desktop tests use it.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ui/main_frame.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {

const std::string kShippedPatchSet = SEVRAK_SHIPPED_PATCH_SET;
const std::string kExampleSong = SEVRAK_EXAMPLES "/sevrak-demo.mid";

class DesktopTest : public ::testing::Test {
protected:
    // The settings file of a user who chose the shipped patch set.
    void SetUp() override { folder_.WriteSettings("PatchConfigFile=" + kShippedPatchSet + "\n" + extraSettings_); }

    std::unique_ptr<MainFrame> Start()
    {
        auto frame = std::make_unique<MainFrame>();
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        return frame;
    }

    std::string Song(const std::string& name = "song.mid")
    {
        std::filesystem::copy_file(kExampleSong, folder_.dir().path() / name);
        return folder_.dir().Path(name);
    }

    test::ProgramFolder folder_;
    std::string extraSettings_;
};

} // namespace sevrak::ui
