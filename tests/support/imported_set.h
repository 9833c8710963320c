// A SoundFont imported into a scratch folder of its own, for the tests that
// play the set it makes; the folder goes with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "patches/sf2_import.h"

namespace sevrak::test {

struct ImportedSet {
    std::string folder;
    std::string problem;  // why the set could not be built; empty when it was
    Sf2ImportSummary summary;

    explicit ImportedSet(const std::string& fontPath)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sevrak-imported-set-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem = "cannot make a folder " + pattern;
            return;
        }
        folder = pattern;
        SoundFont font;
        if (const Sf2Status status = SoundFont::Load(fontPath, font); !status.ok()) {
            problem = status.text;
            return;
        }
        ImportSoundFont(font, folder, {}, summary, {}, problem);
    }
    ~ImportedSet()
    {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    ImportedSet(const ImportedSet&) = delete;
    ImportedSet& operator=(const ImportedSet&) = delete;

    std::string PatchSetPath() const { return folder + "/gm.svp"; }
};

} // namespace sevrak::test
