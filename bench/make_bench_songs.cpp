// make-bench-songs DIR COUNT: the benchmarks' patch set (DIR/set.svp, DIR/xi/)
// and COUNT corpus-like songs in DIR/songs/, for timing sevrak-cli itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_songs.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-bench-songs DIR COUNT\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    sevrak::bench::WritePatchSet(dir);
    std::filesystem::create_directories(dir / "songs");
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05ld.mid", i);
        const auto notes = sevrak::bench::CorpusLikeNotes(static_cast<size_t>(i));
        if (!sevrak::smf::WriteFile((dir / "songs" / name).string(),
                                    sevrak::bench::CorpusLikeSong(notes, static_cast<uint32_t>(i))))
            return 1;
    }
    return 0;
}
