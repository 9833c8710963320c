/*
 * Turns the text of a dialog template into a DialogTemplate, line by line. Tokenize splits a line
 * into words, and the first word selects a dialog property or, through kKinds, a control whose
 * trailing words are looked up in kStyles. A DIALOG line must come before the others. The result
 * is built locally and handed over once the whole text has parsed, while errors carry the line
 * number. LoadDialogResource applies this to built-in templates and aborts the program if one is
 * absent or malformed.
 */
#include "platform/dialog_template.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace sevrak {

namespace {

struct KindName {
    std::string_view name;
    ControlKind kind;
};

// Names match exactly, case included. The array size must equal the number of rows: a larger one
// would add entries with an empty name, which a quoted "" would match.
constexpr std::array<KindName, 15> kKinds = {{
    {"PUSHBUTTON", ControlKind::PushButton},
    {"DEFPUSHBUTTON", ControlKind::DefPushButton},
    {"OWNERBUTTON", ControlKind::OwnerButton},
    {"GROUPBOX", ControlKind::GroupBox},
    {"LTEXT", ControlKind::LText},
    {"CTEXT", ControlKind::CText},
    {"RTEXT", ControlKind::RText},
    {"EDIT", ControlKind::Edit},
    {"LISTBOX", ControlKind::ListBox},
    {"DROPLIST", ControlKind::DropList},
    {"CHECKBOX", ControlKind::CheckBox},
    {"RADIOBUTTON", ControlKind::RadioButton},
    {"HSCROLLBAR", ControlKind::HScrollBar},
    {"BITMAPBUTTON", ControlKind::BitmapButton},
    {"SHADELINE", ControlKind::ShadeLine},
}};

struct StyleName {
    std::string_view name;
    DialogControl::Style style;
};

// A control may name several of these; the parser ORs their values into control.styles.
constexpr std::array<StyleName, 10> kStyles = {{
    {"READONLY", DialogControl::kReadOnly},
    {"DISABLED", DialogControl::kDisabled},
    {"LEFTTEXT", DialogControl::kLeftText},
    {"CENTRE", DialogControl::kCentre},
    {"OWNERDRAW", DialogControl::kOwnerDraw},
    {"ALWAYSVSCROLL", DialogControl::kAlwaysVScroll},
    {"AUTOHSCROLL", DialogControl::kAutoHScroll},
    {"LOWERCASE", DialogControl::kLowerCase},
    {"GROUP", DialogControl::kGroup},
    {"NOTIFY", DialogControl::kNotify},
}};

// Splits one line into words and quoted texts; false on an open quote.
bool Tokenize(std::string_view line, std::vector<std::string>& words, std::vector<bool>& quoted)
{
    // words and quoted grow together, so quoted[n] always tells whether words[n] was written in
    // quotes.
    size_t i = 0;
    while (i < line.size()) {
        // Counting '\r' as a blank lets files with CRLF line ends parse the same.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
        } else if (line[i] == '#') {
            // A '#' starts a comment only where a token could begin; in "a#b" or inside quotes it
            // is ordinary text.
            break;
        } else if (line[i] == '"') {
            std::string text;
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char c = line[++i];
                    text += c == 't' ? '\t' : c == 'n' ? '\n' : c;
                } else {
                    text += line[i];
                }
            }
            // Steps over the closing quote. No blank is needed after it: "OK"GROUP gives the text
            // OK and the word GROUP.
            ++i;
            words.push_back(std::move(text));
            quoted.push_back(true);
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            words.emplace_back(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            quoted.push_back(false);
            i = end == std::string_view::npos ? line.size() : end;
        }
    }
    return true;
}

// The whole word must be a decimal int: "-4" passes, while "12x" fails because parsing stops
// before the end, and "+5" fails because from_chars takes no plus sign.
bool Number(const std::string& word, int& value)
{
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Stops at the first missing or malformed word. Values before it are already stored, so a caller
// must discard them on false, as the parser does with its local result.
bool Numbers(const std::vector<std::string>& words, size_t first, std::initializer_list<int*> values)
{
    size_t i = first;
    for (int* value : values)
        if (i >= words.size() || !Number(words[i++], *value)) return false;
    return true;
}

} // namespace

// Gives the first match in template order, since the parser accepts repeated IDs. The pointer goes
// into controls and is good only while that vector is unchanged.
const DialogControl* DialogTemplate::Find(int controlId) const
{
    for (const DialogControl& control : controls)
        if (control.id == controlId) return &control;
    return nullptr;
}

bool ParseDialogTemplate(std::string_view text, DialogTemplate& dialog, std::string& error)
{
    DialogTemplate result;
    bool haveDialog = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline uses up the rest of the text, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;

        std::vector<std::string> words;
        std::vector<bool> quoted;
        const auto fail = [&](std::string_view what) {
            error = "line " + std::to_string(lineNumber) + ": " + std::string(what);
            return false;
        };
        if (!Tokenize(line, words, quoted)) return fail("a text has no closing quote");
        // Blank and comment lines have already been counted, so error messages match the line
        // numbers of the text.
        if (words.empty()) continue;
        const std::string& keyword = words[0];

        if (keyword == "DIALOG") {
            if (words.size() != 6 ||
                !Numbers(words, 1, {&result.id, &result.x, &result.y, &result.width, &result.height}))
                return fail("DIALOG takes an ID, x, y, width and height");
            haveDialog = true;
            continue;
        }
        if (!haveDialog) return fail("the template must start with DIALOG");
        if (keyword == "FONT") {
            // The count is tested first, so that words[1] and quoted[2] exist when they are read.
            if (words.size() != 3 || !quoted[2] || !Number(words[1], result.fontPoints))
                return fail("FONT takes a size in points and a quoted face");
            result.fontFace = words[2];
        } else if (keyword == "CAPTION") {
            if (words.size() != 2 || !quoted[1]) return fail("CAPTION takes a quoted text");
            result.caption = words[1];
        } else if (keyword == "STYLE") {
            if (words.size() != 2 || (words[1] != "POPUP" && words[1] != "CHILD"))
                return fail("STYLE is POPUP or CHILD");
            result.popup = words[1] == "POPUP";
        } else {
            DialogControl control;
            const KindName* kind = nullptr;
            for (const KindName& k : kKinds)
                if (k.name == keyword) kind = &k;
            if (!kind) return fail("unknown control kind \"" + keyword + "\"");
            control.kind = kind->kind;
            // For LTEXT 10 5 6 60 8 "Name" GROUP, words 1 to 5 give ID 10, position 5,6 and size
            // 60 by 8, word 6 is the text, and styles start at word 7. The text is required even
            // when empty.
            if (words.size() < 7 || !quoted[6] ||
                !Numbers(words, 1, {&control.id, &control.x, &control.y, &control.width, &control.height}))
                return fail(keyword + " takes an ID, x, y, width, height and a quoted text");
            control.text = words[6];
            for (size_t i = 7; i < words.size(); ++i) {
                const StyleName* style = nullptr;
                for (const StyleName& s : kStyles)
                    if (s.name == words[i]) style = &s;
                // A style in quotes is refused even if its name is known, so a stray second text
                // is not taken for a flag.
                if (!style || quoted[i]) return fail("unknown style \"" + words[i] + "\"");
                control.styles |= style->style;
            }
            // Only the size is checked; a negative x or y is accepted.
            if (control.width <= 0 || control.height <= 0) return fail("a control needs a width and a height");
            result.controls.push_back(std::move(control));
        }
    }
    if (!haveDialog) {
        error = "no DIALOG line";
        return false;
    }
    // Reached only when every line parsed, so a failure leaves the caller's dialog as it was.
    dialog = std::move(result);
    return true;
}

DialogTemplate LoadDialogResource(int id)
{
    DialogTemplate dialog;
    // Stands when the ID has no text, as the parser is then not run; a parse failure replaces it.
    std::string error = "no such resource";
    const std::optional<std::string_view> text = DialogResourceText(id);
    if (!text || !ParseDialogTemplate(*text, dialog, error)) {
        std::fprintf(stderr, "dialog resource %d: %s\n", id, error.c_str());
        // Callers get either a parsed template or no return at all, so they have no error to
        // check.
        std::abort();
    }
    return dialog;
}

} // namespace sevrak
