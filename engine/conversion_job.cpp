/*
 * Runs one conversion from settings to saved module and reports through the shell. The MIDI file
 * is loaded, or taken over already loaded, checked against the pattern limit and handed to an
 * engine that lives only inside ConvertAndSave. Loading, converting and writing go through Run, so
 * a file failure found afterwards comes from that step. Settings are changed in place on the way
 * and put back at the end.
 */
#include "engine/conversion_job.h"

#include <new>
#include <optional>
#include <string>

#include "engine/conv_xm.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"

namespace sevrak {

namespace {

constexpr std::string_view kConversionError = "Conversion Error";
constexpr std::string_view kNoMemory = "Insufficient memory to convert the file";

// Each step starts with no file failure noted, so one noted belongs to the step that failed.
template <typename Step>
auto Run(Step step)
{
    ClearFileFailure();
    return step();
}

// Steps 5 to 8: everything that needs the engine. It is destroyed on return.
void ConvertAndSave(ConvSettings& settings, JobShell& shell, const MIDIfile& midi,
                    const ConverterFactory& makeConverter, bool gridChosen)
{
    std::unique_ptr<Converter> converter;
    try {
        converter = makeConverter(midi, settings);
    } catch (const std::bad_alloc&) {
    }
    // A factory that returns null and one that runs out of memory end alike here.
    if (!converter) {
        shell.ShowError(kNoMemory, kConversionError);
        return;
    }
    if (gridChosen) converter->SetGridChosen();

    if (settings.Channels == 0) {
        const int channels = Run([&] { return converter->CalcChannels(); });
        if (channels == -1) {
            shell.ShowError(converter->ConvErrorText(), kConversionError);
            return;
        }
        // The report is given this resolved count; RunConversionJob puts the 0 back afterwards.
        settings.Channels = static_cast<int16_t>(channels);
    }

    if (!Run([&] { return converter->Convert(); })) {
        shell.ShowError(converter->ConvErrorText(), kConversionError);
        return;
    }

    // Holds the engine by reference, so the shell may call it only while RunReport runs.
    const ModuleSource module = [&converter]() -> ModuleInMemory {
        ModuleInMemory made;
        if (!Run([&] { return converter->WriteXMToMemory(made.bytes); }))
            return {{}, JobMessageText(converter->ConvErrorText(), kFileErrorCaption)};
        return made;
    };
    if (shell.RunReport(settings, midi.Stats(), converter->Stats(), module) != JobShell::kSave) return;
    // Run also clears what a failed Play during the report may have noted.
    if (Run([&] { return converter->WriteXM(); }))
        shell.ShowSaved(SavedText(converter->OutputPath()));
    else
        shell.ShowError(converter->ConvErrorText(), kFileErrorCaption);
}

} // namespace

std::string SavedText(std::string_view path)
{
    return "Saved " + std::string(path);
}

std::string JobMessageText(std::string_view text, std::string_view caption)
{
    const std::optional<FileFailure>& failure = LastFileFailure();
    // An empty path is ruled out first, since finding an empty string succeeds in every text.
    const bool aboutAFile = caption == kFileErrorCaption || caption == kPatchLoadErrorCaption ||
                            (failure && !failure->path.empty() && text.find(failure->path) != std::string_view::npos);
    return aboutAFile ? WithFileFailure(text) : std::string(text);
}

void RunConversionJob(ConvSettings& settings, JobShell& shell, const ConverterFactory& makeConverter,
                      std::unique_ptr<MIDIfile> loaded)
{
    shell.ShowWaitPanel();
    const int16_t channels = settings.Channels;
    const int16_t quantize = settings.Quantize;
    // Taken before the search, which replaces the Auto value in settings.
    const bool gridChosen = quantize == ConvSettings::kQuantizeAuto;

    {
        // A file the search cannot load is loaded again below, at the grid it
        // left, so that the job says why.
        if (!loaded && quantize == ConvSettings::kQuantizeAuto)
            loaded = Run([&] { return ChooseFinestGrid(settings); });
        // Must be read before the next line moves from loaded and leaves it null.
        const bool given = loaded != nullptr;
        const std::unique_ptr<MIDIfile> midi = given ? std::move(loaded) : std::make_unique<MIDIfile>(settings);
        // Only a file that was not given is read here. After that, 255 blocks pass the limit and
        // 256 are refused.
        if (!given && !Run([&] { return midi->Load(); }))
            shell.ShowError(midi->MIDIErrorText(), kFileErrorCaption);
        else if (midi->BlockCount() > kMaxPatterns)
            shell.ShowError(GridErrorText(ConvXM::kTooManyPatterns, settings.Quantize, gridChosen), kConversionError);
        else
            ConvertAndSave(settings, shell, *midi, makeConverter, gridChosen);
    }

    // Restored only after the block above has destroyed the MIDIfile, which was built over these
    // settings.
    settings.Channels = channels;  // "Auto" stays "Auto"
    settings.Quantize = quantize;
    shell.RestoreMainDialog();
}

} // namespace sevrak
