#include "app/ui/pages.h"

#include "platform/file_search.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kMIDIFilePageResource = 2005;

} // namespace

Page::Page(ConvSettings& settings, int resource, int helpContext)
    : settings_(settings), resource_(resource), helpContext_(helpContext)
{
}

Page::~Page()
{
    delete window_;
}

void Page::Show(QWidget* parent)
{
    if (window_) return;
    window_ = new BaseDialog(parent, LoadDialogResource(resource_));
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
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisible()) {
            child->setFocus();
            return;
        }
    window_->setFocus();
}

MIDIFilePage::MIDIFilePage(ConvSettings& settings)
    : Page(settings, kMIDIFilePageResource, kHelpMIDIFilePage), directory_(CurrentDirectory())
{
}

void MIDIFilePage::ChooseFile(const std::string& path)
{
    settings_.MIDIFileName = path;
    directory_ = FolderOf(path);
    if (BaseDialog* window = Window()) SetUp(*window);
}

void MIDIFilePage::EndPreview()
{
    isPlaying_ = false;
    if (BaseDialog* window = Window()) window->SetControlText(kPlay, QStringLiteral("Play"));
}

void MIDIFilePage::SetUp(BaseDialog& window)
{
    window.SetControlText(kFileName, QString::fromStdString(settings_.MIDIFileName));
    window.SetControlText(kPlay, isPlaying_ ? QStringLiteral("Stop") : QStringLiteral("Play"));
}

} // namespace sevrak::ui
