// What the fuzz targets share: a scratch folder of the process, made once
// and removed when the process exits, into which the input is written for
// the readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace sevrak::fuzz {

class ScratchFolder {
public:
    // The folder of this process, made at the first call in $TMPDIR (else /tmp).
    static const ScratchFolder& Get()
    {
        static const ScratchFolder folder;
        return folder;
    }

    std::string Path(std::string_view name) const { return (path_ / name).string(); }

    // The input as the file `name`, replacing what the run before wrote;
    // its path. Aborts when it cannot be written: a run over a file that is
    // not the input would test nothing.
    std::string Write(std::string_view name, std::span<const uint8_t> bytes) const
    {
        const std::string path = Path(name);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0)
            std::abort();
        return path;
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sevrak-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    std::filesystem::path path_;
};

inline std::span<const uint8_t> Input(const uint8_t* data, size_t size)
{
    return {data, size};
}

} // namespace sevrak::fuzz
