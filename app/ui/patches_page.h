// Page 6: the patch set, program by program, the drum channel and each
// kit's drum XIs; LOAD and SAVE of patch-set files, browsing for XIs, Create XI
// from a WAV and the drum XI editor.
#pragma once

#include "app/ui/pages.h"

namespace sevrak::ui {

class FrameHost;

class PatchesDialog : public Page {
public:
    enum ControlId {
        kPatchFile = 10, kModSens = 11, kEditDrumXI = 12, kCreateXI = 13, kProgram = 15, kName = 17, kXIFile = 18,
        kBrowseXI = 19, kSave = 20, kLoad = 21, kDrumChannel = 23, kDrumXIFile = 24, kBrowseDrumXI = 25,
        kDrumXINumber = 34, kDrumKit = 35,
    };
    // Create XI puts the wait panel in place of `mainDialog` in `frame`.
    PatchesDialog(ConvSettings& settings, FrameHost& frame, QWidget& mainDialog);

protected:
    void SetUp(BaseDialog& window) override;

private:
    int Program() const;
    int DrumKit() const;
    int DrumXI() const;  // of the kits' drum XIs in order, as DrumXIPath numbers them
    void ShowProgram();
    void ShowDrums(int kit);  // the kits listed, `kit` and its XI shown
    void Refresh();
    void Load();
    void Save();
    void BrowseXI(int field, const QString& caption);
    void EditDrumXI();
    void CreateXI();

    FrameHost& frame_;
    QWidget& mainDialog_;
};

} // namespace sevrak::ui
