/*
 * Feeds dialog templates written as text to the parser, then holds the program's embedded dialogs
 * to a table of what they must contain. The hand-written texts pin down what is read and, for bad
 * input, the exact message and that the output stays as it was. The embedded dialogs are loaded by
 * ID, compared with the table's sizes and control IDs, and their rectangles tested for crossings.
 * The table is also compared with the list of embedded IDs, so a dialog added to the program needs
 * a row here. The last tests work through the integer arithmetic that scales dialog units and
 * places a single button.
 */
#include "platform/dialog_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/support/case_name.h"

namespace sevrak {
namespace {

TEST(DialogTemplate, ReadsTheDialogAndItsControls)
{
    DialogTemplate dialog;
    std::string error;
    // The text mixes whole-line and trailing comments, an empty line, both kinds of line end, and
    // escapes inside quoted texts. Backslashes are doubled for C++, so the parser itself sees a
    // backslash before the quote or the t and has to turn the pair into one character.
    ASSERT_TRUE(ParseDialogTemplate("# a comment\n"
                                    "DIALOG 2011 10 40 180 75\r\n"
                                    "FONT 8 \"MS Sans Serif\"\n"
                                    "CAPTION \"Say \\\"hi\\\"\"\n"
                                    "STYLE POPUP\n"
                                    "\n"
                                    "LTEXT 81 10 13 135 8 \"Format\\t:\"   # label\n"
                                    "EDIT 10 10 15 200 12 \"\" READONLY DISABLED\n",
                                    dialog, error))
        << error;
    EXPECT_EQ(dialog.id, 2011);
    EXPECT_EQ(dialog.x, 10);
    EXPECT_EQ(dialog.y, 40);
    EXPECT_EQ(dialog.width, 180);
    EXPECT_EQ(dialog.height, 75);
    EXPECT_EQ(dialog.fontPoints, 8);
    EXPECT_EQ(dialog.fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog.caption, "Say \"hi\"");
    EXPECT_TRUE(dialog.popup);
    ASSERT_EQ(dialog.controls.size(), 2u);
    EXPECT_EQ(dialog.controls[0].kind, ControlKind::LText);
    EXPECT_EQ(dialog.controls[0].text, "Format\t:");
    // Find returns a pointer, so it is asserted before use: going on with null would crash the run
    // instead of failing this one test.
    const DialogControl* edit = dialog.Find(10);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->kind, ControlKind::Edit);
    EXPECT_EQ(edit->width, 200);
    EXPECT_TRUE(edit->Has(DialogControl::kReadOnly));
    EXPECT_TRUE(edit->Has(DialogControl::kDisabled));
    EXPECT_FALSE(edit->Has(DialogControl::kCentre));
    EXPECT_EQ(dialog.Find(99), nullptr);
}

struct BadTemplateCase {
    const char* name;
    const char* text;
    const char* error;
};

const BadTemplateCase kBadTemplates[] = {
    {"Empty", "", "no DIALOG line"},
    {"ControlBeforeDialog", "LTEXT 1 0 0 10 8 \"x\"\n", "line 1: the template must start with DIALOG"},
    {"ShortDialogLine", "DIALOG 1 0 0 10\n", "line 1: DIALOG takes an ID, x, y, width and height"},
    {"UnknownKind", "DIALOG 1 0 0 10 10\nSLIDER 1 0 0 5 5 \"\"\n", "line 2: unknown control kind \"SLIDER\""},
    {"OpenQuote", "DIALOG 1 0 0 10 10\nLTEXT 1 0 0 5 5 \"abc\n", "line 2: a text has no closing quote"},
    {"TextNotQuoted", "DIALOG 1 0 0 10 10\nLTEXT 1 0 0 5 5 abc\n",
     "line 2: LTEXT takes an ID, x, y, width, height and a quoted text"},
    {"NumberWithJunk", "DIALOG 1 0 0 10 10\nLTEXT 1 0 0 5x 5 \"\"\n",
     "line 2: LTEXT takes an ID, x, y, width, height and a quoted text"},
    {"UnknownStyle", "DIALOG 1 0 0 10 10\nEDIT 1 0 0 5 5 \"\" BOLD\n", "line 2: unknown style \"BOLD\""},
    {"NoSize", "DIALOG 1 0 0 10 10\nEDIT 1 0 0 0 5 \"\"\n", "line 2: a control needs a width and a height"},
    {"BadStyleLine", "DIALOG 1 0 0 10 10\nSTYLE FLOATING\n", "line 2: STYLE is POPUP or CHILD"},
};

class BadTemplateTest : public ::testing::TestWithParam<BadTemplateCase> {};

TEST_P(BadTemplateTest, IsRefusedWithItsLine)
{
    DialogTemplate dialog;
    dialog.id = 7;
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(GetParam().text, dialog, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(dialog.id, 7);  // untouched
}

INSTANTIATE_TEST_SUITE_P(DialogTemplate, BadTemplateTest, ::testing::ValuesIn(kBadTemplates), test::CaseName());

// Each window's controls as the program binds them, by ID.
struct ResourceCase {
    const char* name;
    int id;
    int width, height;
    // IDs that must be present. The check runs one way: a control in the dialog but not in this
    // list does not fail the test.
    std::vector<int> controls;
};

// Keep the rows in ascending order of ID: EveryEmbeddedResourceIsTested sorts the embedded IDs but
// takes these as they stand.
const ResourceCase kResources[] = {
    {"InstallDialog", 1000, 182, 90, {101, 10, 2}},
    {"MainDialog", 2000, 250, 179, {1, 2, 998, 10002, 10000, 10001, 10005, 10003, 10004}},
    {"Report", 2001, 250, 186, {81, 70, 72, 71, 74, 75, 76, 78, 73, 79, 77, 94, 92, 93, 82, 84, 83, 95, 96,
                                80, 91, 85, 87, 86, 89, 90, 88, 101, 102, 1, 2, 998}},
    {"WaitPanel", 2002, 250, 178, {499}},
    {"PatchesPage", 2003, 250, 137, {10, 21, 20, 15, 17, 11, 18, 19, 13, 23, 35, 34, 12, 24, 25}},
    {"MIDIFilePage", 2005, 250, 137, {10, 11, 13, 12}},
    {"EventsPage", 2006, 250, 137, {40, 26, 31, 43, 23, 24, 41, 25, 27, 34, 36, 42, 32, 33, 22, 28, 29, 35, 30}},
    {"OptimizPage", 2007, 250, 137, {28, 34, 29, 30, 25, 23, 24}},
    {"ChannelsPage", 2008, 250, 137, {12, 100, 101, 13, 22, 23, 32, 33, 42, 43, 44}},
    {"QuantizPage", 2009, 250, 137, {31, 32, 33, 34, 13, 14}},
    {"ErrorDialog", 2011, 180, 75, {10, 1, 998}},
    {"DrumXIEditor", 2012, 240, 170, {11, 25, 12, 23, 24, 14, 16, 15, 13, 17, 18, 19, 1, 998}},
    {"NoteDialog", 2013, 180, 58, {101, 1, 2, 998}},
    {"EditNotesDialog", 2014, 190, 142, {18, 101, 103, 17, 1, 2, 998}},
    {"YesNoDialog", 2015, 180, 75, {10, 6, 7}},
    {"ConversionInfo", 2016, 120, 104, {20, 22, 23, 21, 1}},
    {"BatchPlaceDialog", 2017, 200, 150, {10, 11, 12, 13, 14, 1, 2, 998}},
    {"YesNoCancelDialog", 2018, 200, 75, {10, 6, 7, 2}},
    {"BatchWaitPanel", 2019, 250, 178, {499, 2}},
    {"BatchListDialog", 2020, 300, 178, {10, 11, 12, 1, 998}},
    {"XIFileDialog", 4000, 225, 120, {10, 13, 11, 12, 1, 2}},
    {"WAVFileDialog", 4001, 225, 142, {10, 13, 14, 16, 15, 25, 27, 11, 12, 17, 1, 2, 998}},
};

class ResourceTest : public ::testing::TestWithParam<ResourceCase> {};

// The comparisons are strict, so controls that merely touch do not overlap: one at x 10 with width
// 20 ends at 30, and a neighbour starting at x 30 is clear of it.
bool Overlap(const DialogControl& a, const DialogControl& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Shared edges count as inside, so a control may reach exactly to the border of its group.
bool Inside(const DialogControl& inner, const DialogControl& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

TEST_P(ResourceTest, HasItsControlsLaidOutWithoutOverlap)
{
    const ResourceCase& c = GetParam();
    const DialogTemplate dialog = LoadDialogResource(c.id);
    EXPECT_EQ(dialog.id, c.id);
    EXPECT_EQ(dialog.width, c.width);
    EXPECT_EQ(dialog.height, c.height);
    for (const int id : c.controls) EXPECT_NE(dialog.Find(id), nullptr) << "control " << id;

    std::set<int> ids;
    for (const DialogControl& control : dialog.controls) {
        // Several controls may share -1; any other ID must be unique, or a lookup by ID could not
        // tell two controls apart.
        if (control.id != -1) {
            EXPECT_TRUE(ids.insert(control.id).second) << "control " << control.id << " twice";
        }
        EXPECT_GE(control.x, 0) << control.text;
        EXPECT_GE(control.y, 0) << control.text;
        EXPECT_LE(control.x + control.width, dialog.width) << "control " << control.id << " " << control.text;
        // A drop-down list's height holds its open list, which may pass the bottom.
        if (control.kind != ControlKind::DropList) {
            EXPECT_LE(control.y + control.height, dialog.height) << "control " << control.id << " " << control.text;
        }
    }

    // Group boxes frame others; nothing else may cover another control, and a
    // control that starts in a group ends in it.
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
        const DialogControl& a = dialog.controls[i];
        // Starting after i compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < dialog.controls.size(); ++j) {
            const DialogControl& b = dialog.controls[j];
            const bool aGroup = a.kind == ControlKind::GroupBox, bGroup = b.kind == ControlKind::GroupBox;
            if (!Overlap(a, b)) continue;
            // Two groups may nest either way round, but not cross part of the way.
            if (aGroup && bGroup) {
                EXPECT_TRUE(Inside(a, b) || Inside(b, a)) << a.text << " and " << b.text << " cross";
            } else if (aGroup || bGroup) {
                // Exactly one of the two is a group here, so the other is the control that has to
                // fit in it.
                const DialogControl& group = aGroup ? a : b;
                const DialogControl& other = aGroup ? b : a;
                if (other.kind != ControlKind::DropList) {
                    EXPECT_TRUE(Inside(other, group)) << "control " << other.id << " " << other.text
                                                      << " sticks out of " << group.text;
                }
            } else if (a.kind != ControlKind::DropList && b.kind != ControlKind::DropList) {
                ADD_FAILURE() << "controls " << a.id << " \"" << a.text << "\" and " << b.id << " \"" << b.text
                              << "\" overlap";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DialogTemplate, ResourceTest, ::testing::ValuesIn(kResources), test::CaseName());

TEST(DialogTemplate, EveryEmbeddedResourceIsTested)
{
    std::vector<int> tested;
    for (const ResourceCase& c : kResources) tested.push_back(c.id);
    // Sorted because the order the program lists them in does not matter here. Comparing whole
    // vectors catches a missing row, a row without a resource and a duplicate alike.
    std::vector<int> embedded = DialogResourceIds();
    std::sort(embedded.begin(), embedded.end());
    EXPECT_EQ(embedded, tested);
}

TEST(DialogTemplate, DialogUnitsFollowTheFont)
{
    const DialogUnits units{7, 14};
    // Four horizontal units make one base width and eight vertical units one base height, so these
    // two give back the 7 and 14 put in.
    EXPECT_EQ(units.X(4), 7);
    EXPECT_EQ(units.Y(8), 14);
    EXPECT_EQ(units.X(250), 437);  // 250 * 7 / 4, truncated
    EXPECT_EQ(units.Y(179), 313);  // 179 * 14 / 8, truncated
}

TEST(DialogTemplate, LoneButtonSitsCentredSixSeventhsDown)
{
    // A client of 270 x 122 with a button of 105 x 24: left (270 - 105) / 2,
    // top (122 - 24) * 6 / 7.
    const ButtonPlace place = LoneButtonPlace(270, 122, 105, 24);
    // 165 / 2 is 82.5, cut to 82; 98 * 6 / 7 is exactly 84.
    EXPECT_EQ(place.left, 82);
    EXPECT_EQ(place.top, 84);
}

} // namespace
} // namespace sevrak
