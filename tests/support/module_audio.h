// What the module player sent against what libopenmpt renders of the same
// bytes: SDL's "disk" driver writes the raw float stereo frames it was given,
// and libopenmpt renders the module once at the same rate. No GoogleTest in
// here, so that the benchmark shares it.
#pragma once

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "platform/module_player.h"
#include "scripts/smf_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak::test {

constexpr size_t kStereo = 2;

// The module once, float stereo at kModuleRate, as the player renders it.
inline std::vector<float> RenderModule(std::span<const uint8_t> bytes)
{
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), &openmpt_log_func_silent, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr),
        openmpt_module_destroy);
    std::vector<float> wave;
    if (!mod) return wave;
    openmpt_module_set_repeat_count(mod.get(), 0);
    std::vector<float> block(4096 * kStereo);
    while (const size_t got = openmpt_module_read_interleaved_float_stereo(mod.get(), kModuleRate,
                                                                            block.size() / kStereo, block.data()))
        wave.insert(wave.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * kStereo));
    return wave;
}

// About a second of two notes on a looped sine, the XI written into `dir`;
// empty when it does not convert.
inline std::vector<uint8_t> ShortModule(const TempDir& dir)
{
    xi::Sample sine;
    for (int i = 0; i < 4000; ++i) sine.points.push_back(static_cast<int32_t>(100 * std::sin(i * 0.05)));
    sine.loopType = 1;
    sine.loopLength = 4000;
    xi::Instrument instrument;
    instrument.samples = {sine};
    const xi::Bytes xiBytes = xi::Build(instrument);
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.Inst[0] = dir.Write("sine.xi", std::string(xiBytes.begin(), xiBytes.end()));
    MIDIfile midi(settings);
    std::vector<uint8_t> bytes;
    if (!midi.LoadBytes(smf::File(
            0, 96, {smf::Track().noteOn(0, 1, 60, 100).noteOn(96, 1, 67, 100).noteOff(192, 1, 60).end(192)})))
        return bytes;
    ConvXM engine(midi, settings);
    if (!engine.Convert() || !engine.WriteXMToMemory(bytes)) bytes.clear();
    return bytes;
}

// The seconds of the module's first row, at its initial speed and tempo.
inline double FirstRowSeconds(std::span<const uint8_t> bytes)
{
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), &openmpt_log_func_silent, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr),
        openmpt_module_destroy);
    if (!mod) return 0;
    return openmpt_module_get_current_speed(mod.get()) * 2.5 / openmpt_module_get_current_tempo(mod.get());
}

// The float frames SDL's "disk" driver wrote; empty when there is no file.
inline std::vector<float> ReadFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The sound without the silent frames at either end: SDL writes silence
// while the device opens paused and after the song's end until it closes.
inline std::span<const float> Sounding(const std::vector<float>& wave)
{
    auto silent = [&](size_t frame) {
        return std::all_of(wave.begin() + static_cast<std::ptrdiff_t>(frame * kStereo),
                           wave.begin() + static_cast<std::ptrdiff_t>((frame + 1) * kStereo),
                           [](float s) { return s == 0.0f; });
    };
    const size_t frames = wave.size() / kStereo;
    size_t first = 0;
    while (first < frames && silent(first)) ++first;
    size_t end = frames;
    while (end > first && silent(end - 1)) --end;
    return std::span<const float>(wave).subspan(first * kStereo, (end - first) * kStereo);
}

// The largest difference of two waves over the frames both have.
inline float LargestDifference(std::span<const float> a, std::span<const float> b)
{
    float largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

} // namespace sevrak::test
