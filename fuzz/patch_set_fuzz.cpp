// The patch-set file (".svp"): read as the Patches page's LOAD reads it,
// with every XI path resolved as the conversion opens it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "patches/patch_set_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    const std::string path = fuzz::ScratchFolder::Get().Write("set.svp", fuzz::Input(data, size));
    PatchSet set;
    if (!LoadPatchSetCommand(path, set, [](std::string_view, std::string_view) {})) return 0;
    for (const std::string& xi : set.Inst) (void)ResolvePatchPath(set, xi);
    for (const std::string& xi : set.DrumInst) (void)ResolvePatchPath(set, xi);
    for (const std::vector<KeyRange>& ranges : set.Ranges)
        for (const KeyRange& range : ranges) (void)ResolvePatchPath(set, range.xi);
    return 0;
}
