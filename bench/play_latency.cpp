// The wait from a press of the report's Play XM to the first sound: the
// press until SDL's audio thread first renders a sample that is not silence.
// The first press also makes the module in memory (its share is shown; the
// first output's making reads the XIs too, the others find them cached); a
// later press finds it made. Figures for SDL's "disk" driver in real time, its "dummy" driver and
// the sound device SDL finds on its own, over the example song (or the MIDI
// file given) converted with the shipped patch set.
//   sevrak-play-latency [song.mid]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/report_playback.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"
#include "platform/module_player.h"

namespace {

using namespace sevrak;
using Clock = std::chrono::steady_clock;

constexpr int kLaterPresses = 5;
constexpr auto kAtMost = std::chrono::seconds(5);

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One press of Play XM: until the first sound, or a negative figure when none came.
double PressToSound(ReportPlayback& playback, std::string& error)
{
    const Clock::time_point pressed = Clock::now();
    const PlaybackMessage message = playback.PressModule();
    if (!message.caption.empty()) {
        error = message.text;
        return -1;
    }
    while (!playback.Player().FirstSoundAt() && Clock::now() - pressed < kAtMost)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto sound = playback.Player().FirstSoundAt();
    const double ms = sound ? Milliseconds(*sound - pressed) : -1;
    playback.StopAll();
    if (!sound) error = "no sound within five seconds";
    return ms;
}

// Runs the presses while the report of the job is up.
class BenchShell : public JobShell {
public:
    std::function<void(const ModuleSource&)> report;
    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&,
                           const ModuleSource& module) override
    {
        report(module);
        return kCancel;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::string song = argc > 1 ? argv[1] : SEVRAK_EXAMPLE_SONG;
    ConvSettings settings;
    if (!ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings)) {
        std::fprintf(stderr, "cannot read the patch set %s\n", SEVRAK_SHIPPED_PATCH_SET);
        return 1;
    }
    settings.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
    settings.MIDIFileName = song;
    settings.Quantize = ConvSettings::kQuantizeAuto;
    const std::string disk = (std::filesystem::temp_directory_path() / "sevrak-play-latency.raw").string();

    struct Output {
        const char* name;
        ModuleAudio audio;
    };
    const Output outputs[] = {
        {"disk, real time", {.driver = "disk", .file = disk, .diskDelayMs = -1}},
        {"dummy", {.driver = "dummy"}},
        {"SDL's own choice", {}},
    };
    std::printf("%s with the shipped patch set; press to first sound, ms\n", song.c_str());
    std::printf("%-18s %12s %12s %12s %12s\n", "output", "first press", "its making", "later, mean", "later, max");
    BenchShell shell;
    shell.report = [&](const ModuleSource& module) {
        for (const Output& output : outputs) {
            SetModuleAudio(output.audio);
            // A report of its own for each output, so that each first press makes the module.
            double making = 0;
            const ModuleSource timed = [&] {
                const Clock::time_point start = Clock::now();
                ModuleInMemory made = module();
                making = Milliseconds(Clock::now() - start);
                return made;
            };
            ReportPlayback playback(timed, song, [](std::function<void()>) {});
            std::string error;
            const double first = PressToSound(playback, error);
            double sum = 0, most = 0;
            for (int press = 0; press < kLaterPresses && error.empty(); ++press) {
                const double ms = PressToSound(playback, error);
                sum += ms;
                most = std::max(most, ms);
            }
            if (!error.empty()) std::printf("%-18s %s\n", output.name, error.c_str());
            else
                std::printf("%-18s %12.1f %12.1f %12.1f %12.1f\n", output.name, first, making, sum / kLaterPresses,
                            most);
        }
        std::filesystem::remove(disk);
    };
    RunConversionJob(settings, shell, [](const MIDIfile& midi, const ConvSettings& s) {
        return std::make_unique<ConvXM>(midi, s);
    });
    return 0;
}
