#include "instruments/wav_options.h"

#include <cstdio>
#include <filesystem>

#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/file_failure.h"
#include "platform/file_search.h"

namespace sevrak {

namespace {

// The choosers run on the window's thread only.
std::string& LastWAVFolder()
{
    static std::string folder;
    return folder;
}

} // namespace

std::string WAVChooserStartPath()
{
    // A folder that has gone since gives way to the current one.
    const std::string& last = LastWAVFolder();
    std::error_code ec;
    const bool there = !last.empty() && std::filesystem::is_directory(last, ec);
    return JoinPath(there ? last : CurrentDirectory(), "");
}

void NoteWAVChosen(const std::string& path)
{
    if (path.empty()) return;
    // A chosen folder (a path ending in '/') is itself the place to start.
    LastWAVFolder() = path.back() == '/' ? path.substr(0, path.size() - 1) : FolderOf(path);
}


std::string LevelText(int level)
{
    return std::to_string(level) + "%";
}

WAVFigures FiguresOf(const WAVInfo& info)
{
    return {std::to_string(info.chunkLength), std::to_string(info.rate), info.sixteenBit};
}

WAVFileInfo ReadWAVFigures(const std::string& path)
{
    WAVInfo info;
    // Otherwise a reason noted for an earlier file could end up in this one's error text.
    ClearFileFailure();
    if (ReadWAVInfo(path, info, 0, 0, false)) return {WAVFileInfo::Kind::kShown, FiguresOf(info), {}};
    if (LastError() == XIError::kCantOpen) return {};
    return {WAVFileInfo::Kind::kError, {}, InstrumentMessageText()};
}

bool ConversionInfoDue(const WAVOptions& options)
{
    return options.startLevel != 0 || options.endLevel != 0 || options.maximize;
}

ConversionInfoTexts ConversionInfoOf(const WAVInfo& info)
{
    char volume[32];
    // A volumeScale of 1.27 gives "127.0%".
    std::snprintf(volume, sizeof volume, "%.1f%%", info.volumeScale * 100.0);
    // Widened before adding, so that two large cuts can't wrap.
    const uint64_t total = uint64_t{info.startCut} + info.endCut;
    return {"Start\t: " + std::to_string(info.startCut), "End\t: " + std::to_string(info.endCut),
            "Total\t: " + std::to_string(total), volume};
}

} // namespace sevrak
