/*
 * Feeds command texts to RunMenuCommands and looks at the files that result in a temporary
 * directory. An accepted text must produce a directory entry, one desktop entry per item and a
 * menu file that ties them together by file name. A refused text must return the right error and
 * leave the directory empty, even when its first command is valid. Texts are therefore judged as a
 * whole before anything is written.
 */
#include "install/menu_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

// Neither folder exists yet: RunMenuCommands has to create them, and the refusal test relies on
// the directory being empty at the start.
MenuFolders FoldersIn(const test::TempDir& dir) { return {dir.Path("data"), dir.Path("config")}; }

TEST(MenuCommands, TheInstallersTextMakesASubmenuWithItsItems)
{
    test::TempDir dir;
    const std::string exe = dir.Write("sevrak.exe", "");
    // The execute bit decides how an item is opened: this file is run directly, while the text
    // file without the bit goes through xdg-open.
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    const std::string text = dir.Write("sevrak.txt", "");
    const std::string commands = "[CreateGroup(Sevrak)][AddItem(" + exe + ",\"Sevrak v1.3\",,0)][AddItem(" + text +
                                 ",\"sevrak.txt\",,0)]";
    ASSERT_EQ(RunMenuCommands(commands, FoldersIn(dir)), MenuResult::kDone);

    EXPECT_EQ(dir.Read("data/desktop-directories/sevrak-Sevrak.directory"),
              "[Desktop Entry]\nType=Directory\nName=Sevrak\n");
    // The file name is built from the group and the last part of the item's path, while Name takes
    // the description. "Sevrak v1.3" therefore never becomes part of a file name.
    EXPECT_EQ(dir.Read("data/applications/sevrak-Sevrak-sevrak.exe.desktop"),
              "[Desktop Entry]\nType=Application\nName=Sevrak v1.3\nExec=\"" + exe + "\"\n");
    EXPECT_EQ(dir.Read("data/applications/sevrak-Sevrak-sevrak.txt.desktop"),
              "[Desktop Entry]\nType=Application\nName=sevrak.txt\nExec=xdg-open \"" + text + "\"\n");
    // Only the parts that link the submenu to its entries are checked, so spacing and order in the
    // XML are left open.
    const std::string menu = dir.Read("config/menus/applications-merged/sevrak-Sevrak.menu");
    for (const char* part : {"<Name>Applications</Name>", "<Name>Sevrak</Name>",
                             "<Directory>sevrak-Sevrak.directory</Directory>",
                             "<Filename>sevrak-Sevrak-sevrak.exe.desktop</Filename>",
                             "<Filename>sevrak-Sevrak-sevrak.txt.desktop</Filename>"})
        EXPECT_NE(menu.find(part), std::string::npos) << part;
}

struct RefusedCase {
    const char* name;
    const char* commands;
    MenuResult expected;
};

// kBadName cases are well-formed commands with a value that can't be used: a slash or ".." would
// lead out of the folder, a newline would add a line such as Exec=rm to the entry, and a quote
// would end the quoted path early. kBadCommand cases break the syntax itself, down to a single
// space between two commands.
const RefusedCase kRefusedCases[] = {
    {"GroupLeavingItsFolder", "[CreateGroup(../Sevrak)]", MenuResult::kBadName},
    {"GroupWithASlash", "[CreateGroup(a/b)]", MenuResult::kBadName},
    {"GroupWithASectionBracket", "[CreateGroup(a[b)]", MenuResult::kBadName},
    {"EmptyGroup", "[CreateGroup()]", MenuResult::kBadName},
    {"DescriptionWithANewline", "[CreateGroup(S)][AddItem(/opt/s/a,\"a\nExec=rm\",,0)]", MenuResult::kBadName},
    {"DescriptionWithAnEquals", "[CreateGroup(S)][AddItem(/opt/s/a,\"a=b\",,0)]", MenuResult::kBadName},
    {"DescriptionWithAControlCharacter", "[CreateGroup(S)][AddItem(/opt/s/a,\"a\tb\",,0)]", MenuResult::kBadName},
    {"RelativeItemPath", "[CreateGroup(S)][AddItem(s/a,\"a\",,0)]", MenuResult::kBadName},
    {"ItemPathWithDotDot", "[CreateGroup(S)][AddItem(/opt/../a,\"a\",,0)]", MenuResult::kBadName},
    {"ItemPathWithAQuote", "[CreateGroup(S)][AddItem(/opt/a\"b,\"a\",,0)]", MenuResult::kBadName},
    {"ItemBeforeAnyGroup", "[AddItem(/opt/s/a,\"a\",,0)]", MenuResult::kNoGroup},
    {"SpaceBetweenCommands", "[CreateGroup(S)] [AddItem(/opt/s/a,\"a\",,0)]", MenuResult::kBadCommand},
    {"UnquotedDescription", "[CreateGroup(S)][AddItem(/opt/s/a,a,,0)]", MenuResult::kBadCommand},
    {"IndexNotANumber", "[CreateGroup(S)][AddItem(/opt/s/a,\"a\",,x)]", MenuResult::kBadCommand},
    {"MissingClosingBracket", "[CreateGroup(S)", MenuResult::kBadCommand},
    {"UnknownCommand", "[DeleteGroup(S)]", MenuResult::kBadCommand},
};

class MenuCommandsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MenuCommandsRefusedTest, WritesNothing)
{
    test::TempDir dir;
    EXPECT_EQ(RunMenuCommands(GetParam().commands, FoldersIn(dir)), GetParam().expected);
    // Most cases open with a good CreateGroup, so an implementation that wrote as it parsed would
    // leave a group file here.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(MenuCommands, MenuCommandsRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         test::CaseName());

} // namespace
} // namespace sevrak
