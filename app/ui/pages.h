// The six pages of the main dialog. A page object lives as long as the
// main dialog; its window exists only while the page is shown and is built
// afresh from the settings record each time.
#pragma once

#include <QPointer>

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
    // The page's own controls, made as its window is built.
    virtual ControlFactory Factory() { return {}; }
    // Sets the controls of a new window from the record.
    virtual void SetUp(BaseDialog&) {}
    // The control that takes the focus when the page is shown; 0: the first
    // that can.
    virtual int FocusControl() const { return 0; }

    ConvSettings& settings_;

private:
    int resource_;
    int helpContext_;
    QPointer<BaseDialog> window_;
};

} // namespace sevrak::ui
