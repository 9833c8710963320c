#include "platform/module_player.h"

#include <SDL2/SDL.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace sevrak {

namespace {

constexpr char kAppName[] = "Sevrak";
constexpr int kChannels = 2;
// About 21 ms at kModuleRate: what the first sound waits for at most once the device runs.
constexpr Uint16 kBufferFrames = 1024;
// The device takes exactly what is rendered; SDL converts for it where it must.
constexpr int kNoChanges = 0;
constexpr int32_t kPlayOnce = 0;  // libopenmpt's repeat count: the song once, then the end

// SDL logs what it finds odd to stderr (the "disk" driver even warns that it
// is one); every failure of ours reaches the caller as a code.
void IgnoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

void SetUpSdlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SDL_LogSetOutputFunction(&IgnoreSdlLog, nullptr);
        SDL_SetHint(SDL_HINT_APP_NAME, kAppName);
        // SIGINT and SIGTERM stay with the temporary files' handlers.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    });
}

void SetEnvironment(const char* name, const std::string& value)
{
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
}

struct ModuleDeleter {
    void operator()(openmpt_module* module) const { openmpt_module_destroy(module); }
};

} // namespace

// One play: the module and the device whose thread renders it.
struct ModulePlayer::Session {
    std::unique_ptr<openmpt_module, ModuleDeleter> module;
    ModuleNotify notify;
    SDL_AudioDeviceID device = 0;
    std::atomic<bool> ended{false};
    std::atomic<std::chrono::steady_clock::rep> firstSound{0};  // since the clock's epoch; 0: not yet

    // SDL's audio thread: the next buffer, silence once the song has ended.
    static void Render(void* user, Uint8* stream, int length)
    {
        Session& play = *static_cast<Session*>(user);
        float* out = reinterpret_cast<float*>(stream);
        const size_t frames = static_cast<size_t>(length) / (kChannels * sizeof(float));
        size_t done = 0;
        while (!play.ended && done < frames) {
            const size_t read = openmpt_module_read_interleaved_float_stereo(play.module.get(), kModuleRate,
                                                                             frames - done, out + kChannels * done);
            if (read == 0) break;
            done += read;
        }
        if (play.firstSound == 0 && std::any_of(out, out + kChannels * done, [](float s) { return s != 0.0f; }))
            play.firstSound = std::chrono::steady_clock::now().time_since_epoch().count();
        std::fill(out + kChannels * done, out + kChannels * frames, 0.0f);
        if (done < frames && !play.ended.exchange(true) && play.notify) play.notify();
    }
};

ModulePlayer::ModulePlayer() = default;

ModulePlayer::~ModulePlayer()
{
    Stop();
}

int ModulePlayer::Play(std::span<const uint8_t> module, ModuleNotify notify)
{
    Stop();
    auto play = std::make_unique<Session>();
    // libopenmpt copies the bytes; its lines about odd modules stay off stderr.
    play->module.reset(openmpt_module_create_from_memory2(module.data(), module.size(), &openmpt_log_func_silent,
                                                          nullptr, &openmpt_error_func_ignore, nullptr, nullptr,
                                                          nullptr, nullptr));
    if (!play->module) return kModuleUnreadable;
    openmpt_module_set_repeat_count(play->module.get(), kPlayOnce);
    play->notify = std::move(notify);

    SetUpSdlOnce();
    // Initialised for each play, so that a sound server started since is found.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return kModuleNoAudioOutput;
    SDL_AudioSpec wanted{};
    wanted.freq = kModuleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kChannels;
    wanted.samples = kBufferFrames;
    wanted.callback = &Session::Render;
    wanted.userdata = play.get();
    play->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, kNoChanges);
    if (play->device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return kModuleNoAudioOutput;
    }
    SDL_PauseAudioDevice(play->device, 0);
    play_ = std::move(play);
    return kModuleOk;
}

void ModulePlayer::Stop()
{
    if (!play_) return;
    // Returns once the audio thread has ended: nothing renders the module after it.
    SDL_CloseAudioDevice(play_->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    play_.reset();
}

bool ModulePlayer::IsPlaying() const
{
    return play_ && !play_->ended;
}

std::optional<std::chrono::steady_clock::time_point> ModulePlayer::FirstSoundAt() const
{
    if (!play_ || play_->firstSound == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(play_->firstSound.load()));
}

void SetModuleAudio(const ModuleAudio& audio)
{
    // Over the environment's SDL_AUDIODRIVER, which a normal hint yields to.
    if (audio.driver.empty()) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    else SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, audio.driver.c_str(), SDL_HINT_OVERRIDE);
    // The "disk" driver reads these from the environment when it opens.
    SetEnvironment("SDL_DISKAUDIOFILE", audio.file);
    SetEnvironment("SDL_DISKAUDIODELAY", audio.diskDelayMs < 0 ? std::string() : std::to_string(audio.diskDelayMs));
}

} // namespace sevrak
