// The options and figures of a WAV to XI conversion as its two dialogs show
// them: the trigger levels and "Maximize Volume" that the WAV dialog
// collects, the chosen file's size, rate and width, and the report of what
// the conversion cut and how it scaled the volume.
#pragma once

#include <string>

#include "instruments/wav_file.h"

namespace sevrak {

// A trigger level's scroll bar: its range and where it starts, in percent.
struct TriggerRange {
    int minimum;
    int maximum;
    int initial;
};
inline constexpr TriggerRange kStartTrigger{0, kMaxStartLevel, 5};
inline constexpr TriggerRange kEndTrigger{0, kMaxEndLevel, 2};

struct WAVOptions {
    int startLevel = kStartTrigger.initial;  // percent
    int endLevel = kEndTrigger.initial;      // percent
    bool maximize = false;
};

// "5%".
std::string LevelText(int level);

// What the WAV dialog shows of a file.
struct WAVFigures {
    std::string size;  // bytes of the data chunk
    std::string rate;  // Hz
    bool sixteenBit = false;
};
WAVFigures FiguresOf(const WAVInfo& info);

// The figures of the chosen file, read without cuts or scaling; none for a
// file that cannot be opened (nothing to say, as for no file chosen yet),
// or the error text of a file that cannot be used.
struct WAVFileInfo {
    enum class Kind { kShown, kNothing, kError } kind = Kind::kNothing;
    WAVFigures figures;
    std::string error;
};
WAVFileInfo ReadWAVFigures(const std::string& path);

// Where both WAV choosers open: the folder of the WAV chosen last in this
// run of the program (kept for the session, not in the settings), else the
// current folder; always "FOLDER/", which the choosers open as a folder.
std::string WAVChooserStartPath();
// Notes the chosen WAV, whose folder the next chooser opens at.
void NoteWAVChosen(const std::string& path);

// The conversion report is due when any option changes the data.
bool ConversionInfoDue(const WAVOptions& options);

// The four lines of the conversion report.
struct ConversionInfoTexts {
    std::string start;   // "Start\t: 1200"
    std::string end;     // "End\t: 300"
    std::string total;   // "Total\t: 1500"
    std::string volume;  // "127.0%"
};
ConversionInfoTexts ConversionInfoOf(const WAVInfo& info);

} // namespace sevrak
