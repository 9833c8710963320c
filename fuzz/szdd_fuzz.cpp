// The installer's SZDD expansion, in memory and from file to file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "install/szdd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    std::vector<uint8_t> out;
    (void)ExpandBytes(fuzz::Input(data, size), out);
    const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
    const std::string from = scratch.Write("file.ex_", fuzz::Input(data, size));
    (void)ExpandFile(from, scratch.Path("file.exe"));
    return 0;
}
