/*
 * Builds a page's window on Show and deletes it on Hide; the guarded pointer tells which state
 * holds.
 */
#include "app/ui/pages.h"


namespace sevrak::ui {

Page::Page(ConvSettings& settings, int resource, int helpContext)
    : settings_(settings), resource_(resource), helpContext_(helpContext)
{
}

Page::~Page()
{
    // Already null if the parent widget has deleted the window first, and deleting null does
    // nothing.
    delete window_;
}

void Page::Show(QWidget* parent)
{
    if (window_) return;
    window_ = new BaseDialog(parent, LoadDialogResource(resource_), Factory());
    // window_ is set before this call because SetUp overrides reach their controls through
    // Window().
    SetUp(*window_);
    window_->show();
}

void Page::Hide()
{
    delete window_;
}

void Page::Focus()
{
    if (!window_) return;
    if (QWidget* own = FocusControl() ? window_->Control(FocusControl()) : nullptr; own && own->isEnabled()) {
        own->setFocus(Qt::TabFocusReason);
        return;
    }
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisible()) {
            child->setFocus();
            return;
        }
    window_->setFocus();
}

} // namespace sevrak::ui
