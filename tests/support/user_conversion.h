// Converts a MIDI file the way a new user converts it: the shipped patch
// set (or the one given), the finest quantization that fits, the default
// settings otherwise and channels "Auto", saving the module where the test
// says. No GoogleTest in here, so that the fidelity report shares it.
#pragma once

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
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&, const ModuleSource&) override
    {
        return kSave;
    }
};

// `loaded` sees the file as the job loaded it. The message the user would
// see, or empty when the module was written.
inline std::string ConvertWithPatchSet(const std::string& patchSetPath, const std::string& midiPath,
                                       const std::string& modulePath,
                                       const std::function<void(const MIDIfile&)>& loaded = {})
{
    ConvSettings settings;
    if (!ReadPatchSetFile(patchSetPath, settings))
        return std::string(kPatchLoadErrorCaption) + ": " + PatchMissingText(patchSetPath);
    settings.PatchConfigFile = patchSetPath;
    settings.MIDIFileName = midiPath;
    settings.Quantize = ConvSettings::kQuantizeAuto;  // the job finds the grid
    SavingShell shell;
    RunConversionJob(settings, shell, [&](const MIDIfile& midi, const ConvSettings& s) {
        if (loaded) loaded(midi);
        auto engine = std::make_unique<ConvXM>(midi, s);
        engine->SetOutputPath(modulePath);
        return engine;
    });
    return shell.error;
}

inline std::string ConvertLikeAUser(const std::string& midiPath, const std::string& modulePath,
                                    const std::function<void(const MIDIfile&)>& loaded = {})
{
    return ConvertWithPatchSet(SEVRAK_SHIPPED_PATCH_SET, midiPath, modulePath, loaded);
}

} // namespace sevrak::test
