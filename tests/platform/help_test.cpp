/*
 * Checks that the HTML help source contains exactly one anchor for each help context listed here,
 * by searching its text for the anchor tag.
 */
#include "platform/help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace sevrak {
namespace {

// Every help button of the program finds its topic in the help file.
TEST(Help, TheHelpFileHasOneAnchorPerContext)
{
    std::ifstream in(SEVRAK_HELP_SOURCE, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened ends up here as an empty string.
    ASSERT_FALSE(html.empty());
    for (const int context : {kHelpReport, kHelpErrorDialog, kHelpMIDIFilePage, kHelpChannelsPage, kHelpEventsPage,
                              kHelpQuantizPage, kHelpOptimizPage, kHelpPatchesPage, kHelpDrumXIEditor,
                              kHelpWAVDialog, kHelpBatch}) {
        const std::string anchor = "<a name=\"" + HelpAnchor(context) + "\">";
        const size_t first = html.find(anchor);
        EXPECT_NE(first, std::string::npos) << context;
        // If the anchor is missing, first + 1 wraps round to 0 and the second search also finds
        // nothing, so a missing anchor is reported once.
        EXPECT_EQ(html.find(anchor, first + 1), std::string::npos) << context << " twice";
    }
}

} // namespace
} // namespace sevrak
