// The desktop tests run under one QApplication with the program's look.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "controls/look.h"
#include "platform/mci.h"
#include "platform/module_player.h"
#include "tests/ui/ui_support.h"
#include "tests/ui/lsan_suppressions.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Off screen unless the caller chose a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sevrak::ui::ApplyLook(app);
    // Previews render into a file rather than to a sound card.
    const std::string sound = sevrak::test::PreviewSoundFile();
    sevrak::SetPreviewAudio({"file", sound, ""});
    sevrak::SetModuleAudio(sevrak::test::TestModuleAudio());
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove(sound);
    std::filesystem::remove(sevrak::test::ModuleSoundFile());
    return result;
}
