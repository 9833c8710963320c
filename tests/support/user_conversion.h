// Converts a MIDI file the way a new user converts it: the shipped patch
// set, the finest quantization that fits, the default settings otherwise and
// channels "Auto", saving the module where the test says.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"

namespace sevrak::test {

class SavingShell : public JobShell {
public:
    std::string error;
    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        if (error.empty()) error = std::string(caption) + ": " + std::string(text);
    }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&) override { return kSave; }
};

// `loaded` sees the file as the job loaded it. The job's message, or empty
// when the module was written.
inline std::string ConvertLikeAUser(const std::string& midiPath, const std::string& modulePath,
                                    const std::function<void(const MIDIfile&)>& loaded = {})
{
    ConvSettings settings;
    EXPECT_TRUE(ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings)) << SEVRAK_SHIPPED_PATCH_SET;
    settings.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
    settings.MIDIFileName = midiPath;
    settings.Quantize = FinestQuantize(settings);
    SavingShell shell;
    RunConversionJob(settings, shell, [&](const MIDIfile& midi, const ConvSettings& s) {
        if (loaded) loaded(midi);
        auto engine = std::make_unique<ConvXM>(midi, s);
        engine->SetOutputPath(modulePath);
        return engine;
    });
    return shell.error;
}

} // namespace sevrak::test
