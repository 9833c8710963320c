// Reads back the modules we write through an independent player library,
// so that a test states what a player sees: channels, patterns, the order
// list, instruments, samples and cells in XM terms.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

namespace sevrak::test {

struct SeenCell {
    int note = 0;        // XM numbering: 1 = C-0, 97 = key-off
    int instrument = 0;
    int volume = -1;     // set-volume value 0..64, or -1
    int effect = 0;      // XM effect number
    int param = 0;
    bool operator==(const SeenCell&) const = default;
};

class PlayedModule {
public:
    explicit PlayedModule(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
        module_ = std::make_unique<openmpt::module>(data);
    }

    openmpt::module& module() { return *module_; }
    int Channels() const { return module_->get_num_channels(); }
    int Patterns() const { return module_->get_num_patterns(); }
    std::vector<int> Orders() const
    {
        std::vector<int> orders;
        for (int i = 0; i < module_->get_num_orders(); ++i) orders.push_back(module_->get_order_pattern(i));
        return orders;
    }
    int Instruments() const { return module_->get_num_instruments(); }
    int Samples() const { return module_->get_num_samples(); }

    SeenCell Cell(int pattern, int row, int channel) const
    {
        using M = openmpt::module;
        auto get = [&](int command) { return module_->get_pattern_row_channel_command(pattern, row, channel, command); };
        SeenCell c;
        const int note = get(M::command_note);
        // The library numbers notes an octave above the module's own.
        c.note = note == 0 ? 0 : note == kLibraryKeyOff ? 97 : note - 12;
        c.instrument = get(M::command_instrument);
        if (get(M::command_volumeffect) == kLibrarySetVolume) c.volume = get(M::command_volume);
        c.effect = EffectNumber(module_->format_pattern_row_channel_command(pattern, row, channel, M::command_effect));
        c.param = get(M::command_parameter);
        return c;
    }

    // The formatted cell as a tracker shows it, e.g. "C-6 01 v43 F02".
    std::string Text(int pattern, int row, int channel) const
    {
        return module_->format_pattern_row_channel(pattern, row, channel);
    }

private:
    static constexpr int kLibraryKeyOff = 255;
    static constexpr int kLibrarySetVolume = 1;

    // XM effects are shown as one digit or letter: 0-9, then A = 10 ...
    static int EffectNumber(const std::string& shown)
    {
        if (shown.empty() || shown[0] == '.' || shown[0] == ' ') return 0;
        const char c = shown[0];
        return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10;
    }

    std::unique_ptr<openmpt::module> module_;
};

} // namespace sevrak::test
