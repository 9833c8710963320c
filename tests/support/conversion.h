// Runs the conversion pass over a MIDI file built in the test, and gives the
// cells, figures and messages it produced.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "instruments/last_error.h"
#include "scripts/smf_writer.h"

namespace sevrak::test {

struct Conversion {
    Conversion(const smf::Bytes& file, ConvSettings s) : settings(std::move(s)), midi(settings)
    {
        EXPECT_TRUE(midi.LoadBytes(file)) << midi.MIDIErrorText();
        engine = std::make_unique<ConvXM>(midi, settings, [this](std::string_view text, std::string_view caption) {
            notes.push_back(std::string(caption) + ": " + std::string(text));
        });
    }
    bool Convert()
    {
        LastError() = 0;
        const bool ok = engine->Convert();
        if (!ok) error = engine->ConvErrorText();
        return ok;
    }
    // A cell past the song's end fails the test instead of reading past the pattern.
    const XMCell& Cell(unsigned pattern, int row, int channel) const
    {
        static const XMCell kNone;
        const std::vector<Pattern>& patterns = engine->Patterns();
        const bool inside = pattern < patterns.size() && row < patterns[pattern].rows();
        EXPECT_TRUE(inside) << "pattern " << pattern << " row " << row << " is past the song's end";
        return inside ? patterns[pattern].at(row, channel) : kNone;
    }
    const ConvStats& Stats() const { return engine->Stats(); }
    const XMHeaderFields& Header() const { return engine->Header(); }

    ConvSettings settings;
    MIDIfile midi;
    std::unique_ptr<ConvXM> engine;
    std::vector<std::string> notes;
    std::string error;
};

} // namespace sevrak::test
