/*
 * Checks which command lines ask for nothing but printed help or version text, by putting a
 * program name before each row's arguments and passing the count and array as main would get them.
 */
#include "platform/program_arguments.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/case_name.h"

namespace sevrak {
namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    bool printsOnly;
};

// Letters run together count when each is an option, as in "-vh", but not "-hx" or "-reverse",
// though both hold one of the letters. What follows "--" is a file name.
const ArgumentsCase kArgumentsCases[] = {
    {"None", {}, false},
    {"Files", {"a.mid", "b.mid"}, false},
    {"Help", {"--help"}, true},
    {"HelpAll", {"--help-all"}, true},
    {"Version", {"--version"}, true},
    {"ShortHelp", {"-h"}, true},
    {"ShortVersion", {"-v"}, true},
    {"RunTogether", {"-vh"}, true},
    {"AfterAFile", {"a.mid", "--version"}, true},
    {"AfterQtsOwnOption", {"-style", "Fusion", "-h"}, true},
    // Qt's options hold the letters too, and a window follows them.
    {"QtsReverse", {"-reverse"}, false},
    {"OtherLetters", {"-hx"}, false},
    {"ADash", {"-"}, false},
    {"UnknownLong", {"--helpful"}, false},
    {"FileNamedLikeTheOption", {"--", "--help"}, false},
};

class ProgramArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ProgramArgumentsTest, OnlyHelpAndVersionPrintWithoutAWindow)
{
    std::vector<const char*> argv = {"sevrak"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // Unlike main's array this one has no null pointer after the last entry, so the count must
    // bound the reading; it is 1 for the row without arguments.
    EXPECT_EQ(AsksOnlyForHelpOrVersion(static_cast<int>(argv.size()), argv.data()), GetParam().printsOnly);
}

INSTANTIATE_TEST_SUITE_P(ProgramArguments, ProgramArgumentsTest, ::testing::ValuesIn(kArgumentsCases), test::CaseName());

} // namespace
} // namespace sevrak
