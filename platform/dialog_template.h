// Dialog templates: each window of the desktop program is described by a
// text resource (resources/dialogs/NNNN.dlg) that names its controls by ID,
// kind, text, position and size in dialog units. The desktop program builds
// its widgets from them; the tests check their layout without a screen.
//
// One record per line, '#' starts a comment:
//   DIALOG <id> <x> <y> <width> <height>
//   FONT <points> "<face>"
//   CAPTION "<text>"
//   STYLE POPUP | CHILD
//   <KIND> <control id> <x> <y> <width> <height> "<text>" [STYLE ...]
// Texts take the escapes \t, \n, \" and \\.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak {

enum class ControlKind {
    PushButton,
    DefPushButton,
    OwnerButton,   // a button the program paints itself
    GroupBox,
    LText,         // static texts, left, centred or right aligned
    CText,
    RText,
    Edit,
    ListBox,
    DropList,      // a drop-down list; the height includes the open list
    CheckBox,
    RadioButton,
    HScrollBar,
    BitmapButton,  // shows bitmap 1000 + its ID
    ShadeLine,
};

struct DialogControl {
    enum Style : uint32_t {
        kReadOnly = 1u << 0,
        kDisabled = 1u << 1,
        kLeftText = 1u << 2,       // a check box's text left of its box
        kCentre = 1u << 3,         // an edit's text centred
        kOwnerDraw = 1u << 4,      // list items painted by the program
        kAlwaysVScroll = 1u << 5,  // a list's scroll bar shown even when not needed
        kAutoHScroll = 1u << 6,    // an edit scrolls its text sideways
        kLowerCase = 1u << 7,
        kGroup = 1u << 8,          // starts a new group of radio buttons
        kNotify = 1u << 9,         // a list reports clicks and double clicks
    };

    ControlKind kind = ControlKind::LText;
    int id = -1;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    std::string text;
    uint32_t styles = 0;

    bool Has(Style style) const { return (styles & style) != 0; }
};

struct DialogTemplate {
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    int fontPoints = 8;
    std::string fontFace = "MS Sans Serif";
    std::string caption;
    bool popup = false;  // a window of its own; else a panel inside another
    std::vector<DialogControl> controls;

    // The first control with this ID, or null.
    const DialogControl* Find(int controlId) const;
};

// Reads a template; on failure `error` names the line and what is wrong.
bool ParseDialogTemplate(std::string_view text, DialogTemplate& dialog, std::string& error);

// The text of every dialog resource, by number, as the build embeds it.
std::optional<std::string_view> DialogResourceText(int id);
std::vector<int> DialogResourceIds();
// The parsed template of a resource; an unknown or broken resource is a
// fault of the build, so it aborts with the reason.
DialogTemplate LoadDialogResource(int id);

// Dialog units to pixels, from the dialog font's average character width
// and height: x * width / 4, y * height / 8.
struct DialogUnits {
    int charWidth = 6;
    int charHeight = 13;
    int X(int units) const { return units * charWidth / 4; }
    int Y(int units) const { return units * charHeight / 8; }
};

// The characters whose average width makes the unit.
constexpr std::string_view kDialogUnitAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// From the width of kDialogUnitAlphabet and the line height of a font: the
// average rounded up, as dialog units have always been measured.
constexpr DialogUnits DialogUnitsOf(int alphabetWidth, int lineHeight)
{
    return DialogUnits{(alphabetWidth / 26 + 1) / 2, lineHeight};
}

// Where a dialog's one remaining button goes when its neighbour is hidden:
// centred across, six sevenths of the way down the free height, in 16-bit
// arithmetic as the message dialogs have always placed it.
struct ButtonPlace {
    int left, top;
};
constexpr ButtonPlace LoneButtonPlace(int clientWidth, int clientHeight, int buttonWidth, int buttonHeight)
{
    const int16_t left = static_cast<int16_t>(static_cast<int16_t>(clientWidth - buttonWidth) / 2);
    const int16_t top = static_cast<int16_t>(static_cast<int16_t>((clientHeight - buttonHeight) * 6) / 7);
    return {left, top};
}

} // namespace sevrak
