// Real files written by others, read where the shared corpus is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <filesystem>
#include <map>
#include <string>

#include "engine/midi_file.h"
#include "tests/support/corpus.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

using test::CorpusDir;

struct Outcome {
    bool ok;
    int16_t code;
    std::string text;
};

Outcome LoadFile(const fs::path& path)
{
    ConvSettings settings;
    settings.MIDIFileName = path.string();
    MIDIfile midi(settings);
    const bool ok = midi.Load();
    return {ok, midi.ErrorCode(), midi.MIDIErrorText()};
}

TEST(MidiCorpus, GoodFilesLoadAndFormatTwoIsRecognisedAsSuch)
{
    const fs::path dir = CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        const Outcome o = LoadFile(entry.path());
        const std::string name = entry.path().filename().string();
        if (name.find("type-2") != std::string::npos || name.find("Format2") != std::string::npos) {
            EXPECT_FALSE(o.ok) << name;
            EXPECT_EQ(o.text, "SEVRAK does not recognize format 2 MIDI files") << name;
        } else {
            EXPECT_TRUE(o.ok) << name << ": " << o.text;
        }
    }
    EXPECT_GT(files, 0);
}

TEST(MidiCorpus, MalformedFilesAreRefusedWithAReaderError)
{
    const fs::path dir = CorpusDir() / "malformed";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    // What each known file gives; 0 = it loads.
    const std::map<std::string, int16_t> expected = {
        {"jazz_test-corrupt-file-missing-byte.mid", MIDIfile::kUnexpectedEnd},
        // One byte after the last announced track is never read; the song is whole.
        {"jazz_test-corrupt-file-extra-byte.mid", 0},
        {"jazz_test-empty-file.mid", MIDIfile::kNotMidi},
        {"jazz_test-not-a-midi-file.mid", MIDIfile::kNotMidi},
        {"jazz_test-illegal-message-all.mid", MIDIfile::kSystemMessage},
        // A timing clock byte carries no data, so the song reads as meant.
        {"jazz_test-illegal-message-f8.mid", 0},
        {"nfmf_MIDIBadHeaderChunk.mid", MIDIfile::kNotMidi},
        {"nfmf_MIDIBadHeaderLength.mid", MIDIfile::kTrackExpected},
        {"nfmf_MIDIBadHeaderSMTPE.mid", MIDIfile::kBadDivision},
        {"nfmf_MIDIBadHeaderTracksNum.mid", MIDIfile::kTrackExpected},
        {"nfmf_MIDIBadTrackLength.mid", MIDIfile::kUnexpectedEnd},
        {"nfmf_MIDIBadHeaderFormat.mid", MIDIfile::kBadFormat},
        {"noteseq_example_is_drum.mid", MIDIfile::kUnexpectedEnd},
    };
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const Outcome o = LoadFile(entry.path());
        const auto known = expected.find(name);
        if (known == expected.end()) {
            // A file added later: refused with one of the reader's texts.
            EXPECT_FALSE(o.ok) << name;
            EXPECT_NE(o.text, "?") << name;
            continue;
        }
        if (known->second == 0) {
            EXPECT_TRUE(o.ok) << name << ": " << o.text;
        } else {
            EXPECT_FALSE(o.ok) << name;
            EXPECT_EQ(o.code, known->second) << name << ": " << o.text;
        }
    }
}

// Files of the 1990s and their heirs write names in Windows-1252, newer ones
// in UTF-8: every name of every good file reads as a character of its own.
TEST(MidiCorpus, NamesOfWindows1252AndUtf8ReadAsWritten)
{
    const fs::path dir = CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    // A name of each file that holds bytes past ASCII, as its writer meant it.
    std::map<std::string, std::string> expected = {
        {"tonejs_bach_bach_846.mid", "Copyright 2004 by Bernd Kr\xC3\xBCge"},              // 0xFC
        {"tonejs_debussy_childrens_corner_1.mid", "Copyright \xC2\xA9 2010 by Bernd Kru"},  // 0xA9
    };
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        ConvSettings settings;
        settings.MIDIFileName = entry.path().string();
        MIDIfile midi(settings);
        if (!midi.Load()) continue;
        std::vector<std::string> names = midi.TrackNames();
        names.push_back(midi.SongName());
        for (const std::string& text : names) EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << name;
        if (const auto known = expected.find(name); known != expected.end()) {
            EXPECT_NE(std::find(names.begin(), names.end(), known->second), names.end()) << name;
            expected.erase(known);
        }
    }
    for (const auto& [name, text] : expected) ADD_FAILURE() << name << " is not in the corpus";
}

} // namespace
} // namespace sevrak

namespace sevrak {
namespace {

// Measuring stands in for loading in the search for the finest grid: it
// must end as loading ends, good files and broken ones, at every grid.
TEST(MidiCorpus, MeasuringEndsAsLoadingEnds)
{
    int files = 0;
    for (const char* folder : {"good", "malformed"}) {
        const fs::path dir = CorpusDir() / folder;
        if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            for (int16_t q = ConvSettings::kQuantize64th; q <= ConvSettings::kQuantize16th; ++q) {
                ConvSettings settings;
                settings.Quantize = q;
                MIDIfile loaded(settings), measured(settings);
                const bool ok = loaded.LoadBytes(bytes);
                EXPECT_EQ(measured.MeasureBytes(bytes), ok) << entry.path() << " at " << q;
                EXPECT_EQ(measured.ErrorCode(), loaded.ErrorCode()) << entry.path() << " at " << q;
                EXPECT_EQ(measured.BlockCount(), loaded.BlockCount()) << entry.path() << " at " << q;
            }
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace sevrak
