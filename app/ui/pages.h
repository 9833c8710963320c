// The six pages of the main dialog. A page object lives as long as the
// main dialog; its window exists only while the page is shown and is built
// afresh from the settings record each time.
#pragma once

#include <QPointer>
#include <string>

#include "controls/base_dialog.h"
#include "engine/conv_settings.h"

namespace sevrak::ui {

class Page {
public:
    Page(ConvSettings& settings, int resource, int helpContext);
    virtual ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void Show(QWidget* parent);
    void Hide();
    // The keyboard focus to the page's first control that takes it.
    void Focus();
    BaseDialog* Window() const { return window_; }
    int Resource() const { return resource_; }
    int HelpContext() const { return helpContext_; }

protected:
    // Sets the controls of a new window from the record.
    virtual void SetUp(BaseDialog&) {}

    ConvSettings& settings_;

private:
    int resource_;
    int helpContext_;
    QPointer<BaseDialog> window_;
};

// Page 1: the file to convert.
class MIDIFilePage : public Page {
public:
    enum ControlId { kFileName = 10, kPlay = 11 };
    explicit MIDIFilePage(ConvSettings& settings);

    // A file given on the command line or dropped on the window.
    void ChooseFile(const std::string& path);
    const std::string& Directory() const { return directory_; }
    // The preview has ended: the button offers Play again.
    void EndPreview();
    bool IsPlaying() const { return isPlaying_; }

protected:
    void SetUp(BaseDialog& window) override;

private:
    std::string directory_;  // the folder the page browses
    bool isPlaying_ = false;
};

} // namespace sevrak::ui
