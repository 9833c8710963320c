// A module as libmikmod plays it: whether it loads, and when its first sound
// comes, mixed by libmikmod's software mixer through its no-sound driver
// (VC_WriteBytes hands over the frames, 16-bit stereo).
//
// libmikmod keeps the tempo its ticks are timed at in a global that only a
// playing voice sets, 125 BPM in a fresh process and whatever the last
// module left there after that, so each module plays in a child process of
// its own and every module starts as it would in a program that plays only
// it. No GoogleTest in here.
#pragma once

#include <mikmod.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace sevrak::test {

struct MikmodPlay {
    bool loaded = false;
    double firstSound = -1;  // seconds to the first frame louder than the threshold; -1: none
    double seconds = 0;      // to the song's end
};

namespace mikmod_detail {

inline MikmodPlay PlayHere(std::span<const uint8_t> bytes, int rate, int threshold, double limitSeconds)
{
    MikmodPlay play;
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterLoader(&load_xm);
    md_mixfreq = static_cast<UWORD>(rate);
    md_mode = DMODE_16BITS | DMODE_STEREO | DMODE_SOFT_MUSIC;
    if (MikMod_Init("") != 0) return play;
    MODULE* module = Player_LoadMem(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 64, 0);
    if (module) {
        play.loaded = true;
        module->loop = 0;  // the song ends where the order list does
        module->wrap = 0;
        module->fadeout = 0;
        Player_Start(module);
        std::vector<int16_t> block(512 * 2);
        int64_t frame = 0;
        const auto limit = static_cast<int64_t>(limitSeconds * rate);
        while (Player_Active() && frame < limit) {
            const ULONG got = VC_WriteBytes(reinterpret_cast<SBYTE*>(block.data()), block.size() * sizeof(int16_t)) / 4;
            for (ULONG i = 0; i < got && play.firstSound < 0; ++i)
                if (std::abs(block[2 * i]) > threshold || std::abs(block[2 * i + 1]) > threshold)
                    play.firstSound = static_cast<double>(frame + i) / rate;
            frame += got;
        }
        play.seconds = static_cast<double>(frame) / rate;
        Player_Stop();
        Player_Free(module);
    }
    MikMod_Exit();
    return play;
}

} // namespace mikmod_detail

// `threshold`: of 32767, what counts as sound. Not loaded when the child
// could not be started or did not answer.
inline MikmodPlay PlayMikmod(std::span<const uint8_t> bytes, int rate = 48000, int threshold = 64,
                             double limitSeconds = 900)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        const MikmodPlay play = mikmod_detail::PlayHere(bytes, rate, threshold, limitSeconds);
        const bool sent = write(fds[1], &play, sizeof play) == static_cast<ssize_t>(sizeof play);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    MikmodPlay play;
    const bool got = read(fds[0], &play, sizeof play) == static_cast<ssize_t>(sizeof play);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got ? play : MikmodPlay{};
}

} // namespace sevrak::test
