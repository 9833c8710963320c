/*
 * Controls the main dialog: six pages take turns in it over one settings record, and CONVERT
 * starts either a single conversion or a batch. Both kinds of job reach the screen through a shell
 * object that lives on the stack for the length of the run. While a job works, a wait panel stands
 * in the frame instead of the dialog, and destroying the panel brings the dialog back. The end of
 * a preview comes from another thread and is queued to this one before page or button is touched.
 */
#include "app/ui/main_dialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <filesystem>
#include <optional>

#include "app/midi_preview.h"
#include "app/option_pages.h"
#include "app/ui/batch_dialogs.h"
#include "app/ui/info_dialog.h"
#include "app/ui/my_button.h"
#include "app/ui/option_pages.h"
#include "app/ui/patches_page.h"
#include "controls/help_window.h"
#include "controls/text.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kMainDialogResource = 2000;


QWidget* MakeTab(const DialogControl& control, QWidget* parent)
{
    // Null leaves the control to BaseDialog; owner-drawn buttons are the ones replaced, which is
    // why Tab() can ask for a MyButton.
    if (control.kind != ControlKind::OwnerButton) return nullptr;
    return new MyButton(QString::fromStdString(control.text), parent);
}

// The conversion job's windows: the wait panel in the frame, the error
// dialog, the report.
class DesktopJobShell : public JobShell {
public:
    DesktopJobShell(sevrakDialog& dialog, FrameHost& frame) : dialog_(dialog), frame_(frame) {}

    void ShowWaitPanel() override
    {
        frame_.ShowStatus({});  // what an earlier job did is over
        // The panel lives in an optional. ShowError and RunReport use it without a test, so this
        // call has to come before them.
        wait_.emplace(frame_, dialog_);
    }
    void ShowError(std::string_view text, std::string_view caption) override
    {
        ShowErrorDialog(wait_->Panel(), Text(JobMessageText(text, caption)), Text(caption), true);
    }
    ReportResult RunReport(const ConvSettings& settings, const MIDIStats& midi, const ConvStats& stats,
                           const ModuleSource& module) override
    {
        frame_.ShowNormal();
        // The report is a child of the wait panel but lives on the stack. It must be gone before
        // RestoreMainDialog deletes the panel, and it is, as it ends with this function.
        InfoDialog report(wait_->Panel(), settings, midi, stats, module, [this] { dialog_.StopPagePreview(); });
        const int result = report.exec();
        frame_.FrameWindow()->setFocus();
        return result == InfoDialog::kSave ? kSave : kCancel;
    }
    void ShowSaved(std::string_view text) override { frame_.ShowStatus(text); }
    // Resetting runs the panel's destructor, which swaps the dialog back in. A second call finds
    // the optional empty and does nothing.
    void RestoreMainDialog() override { wait_.reset(); }

private:
    sevrakDialog& dialog_;
    FrameHost& frame_;
    std::optional<WaitPanel> wait_;
};

// The windows of a batch. Nothing here runs on the jobs' threads: they
// keep their messages for the list.
class DesktopBatchShell : public BatchShell {
public:
    DesktopBatchShell(sevrakDialog& dialog, FrameHost& frame) : dialog_(dialog), frame_(frame) {}

    std::optional<BatchPlace> ChoosePlace(const BatchPlace& proposed, size_t files) override
    {
        BatchPlaceDialog place(frame_.FrameWindow(), proposed, files);
        // Every result but kConvert gives back no place, which is different from a place with
        // default values.
        if (place.exec() != BatchPlaceDialog::kConvert) return std::nullopt;
        return place.Place();
    }
    void ShowError(std::string_view text, std::string_view caption) override
    {
        ShowErrorDialog(frame_.FrameWindow(), Text(text), Text(caption), false);
    }
    Answer Ask(std::string_view text, std::string_view caption) override
    {
        YesNoDialog question(frame_.FrameWindow(), Text(text), Text(caption), true);
        const int answer = question.exec();
        // Whatever is neither Yes nor No, such as closing the window, counts as Cancel.
        return answer == YesNoDialog::kYes ? kYes : answer == YesNoDialog::kNo ? kNo : kCancel;
    }
    void ShowWaitPanel(std::stop_source stop) override
    {
        frame_.ShowStatus({});
        wait_.emplace(frame_, dialog_, true);
        // Copies of a stop_source share one stop state, so the copy in the handler reaches the
        // jobs. The panel is the connection's context: the handler goes when the panel does, and
        // repeated requests change nothing.
        QObject::connect(wait_->Panel(), &BlankDialog::cancelRequested, wait_->Panel(),
                         [stop]() mutable { stop.request_stop(); });
    }
    void RestoreMainDialog() override { wait_.reset(); }
    void ShowStatus(std::string_view text) override { frame_.ShowStatus(text); }
    void ShowList(const std::vector<BatchFile>& files) override
    {
        frame_.ShowNormal();
        BatchListDialog list(frame_.FrameWindow(), files, [this] { dialog_.StopPagePreview(); });
        list.exec();
        frame_.FrameWindow()->setFocus();
    }

private:
    sevrakDialog& dialog_;
    FrameHost& frame_;
    std::optional<WaitPanel> wait_;
};

} // namespace

WaitPanel::WaitPanel(FrameHost& frame, QWidget& mainDialog, bool offerCancel)
    : frame_(frame), mainDialog_(mainDialog), panel_(new BlankDialog(frame.FrameWindow(), offerCancel))
{
    frame_.SetClient(panel_);
    // Esc goes to the panel that takes it.
    if (offerCancel)
        panel_->Control(BlankDialog::kCancel)->setFocus();
    else
        frame_.FrameWindow()->setFocus();
}

void WaitPanel::Restore()
{
    // Does nothing when the dialog is back already, so the destructor may call it after an
    // explicit Restore.
    if (frame_.Client() == &mainDialog_) return;
    frame_.SetClient(&mainDialog_);
    frame_.FrameWindow()->setFocus();
}

WaitPanel::~WaitPanel()
{
    // The frame must let go of the panel before it is deleted; the other order would delete the
    // widget that is still the client.
    Restore();
    delete panel_;
}

sevrakDialog::sevrakDialog(QWidget* parent, FrameHost& frame)
    : BaseDialog(parent, LoadDialogResource(kMainDialogResource), MakeTab), frame_(frame)
{
    // The sequencer tells of the end from its own thread: handled on ours.
    auto midiFile = std::make_unique<MIDIFileDialog>(settings_, [this] {
        // With this object as context, a call still queued when the dialog is destroyed is
        // dropped.
        QMetaObject::invokeMethod(this, [this] { MCINotify(); }, Qt::QueuedConnection);
    });
    // The plain pointer is taken before the move. pages_[0] owns the page, and midiFilePage_ stays
    // valid as long as that entry does.
    midiFilePage_ = midiFile.get();
    pages_[0] = std::move(midiFile);
    pages_[1] = std::make_unique<ChannelsDialog>(settings_);
    pages_[2] = std::make_unique<EventsDialog>(settings_);
    pages_[3] = std::make_unique<QuantizDialog>(settings_);
    pages_[4] = std::make_unique<OptimizDialog>(settings_);
    pages_[5] = std::make_unique<PatchesDialog>(settings_, frame_, *this);

    // Has to run before SelectPage(1) below, so that the first page shows the loaded file name.
    // Messages have no parent, as no window is up yet.
    location_ = LoadStartupSettings(settings_, [this](std::string_view text, std::string_view caption) {
        ShowErrorDialog(nullptr, Text(JobMessageText(text, caption)), Text(caption), false);
    });
    SetHelpFile(location_.helpFile);

    connect(Control<QPushButton>(kConvert), &QPushButton::clicked, this, &sevrakDialog::RunConversionJob);
    connect(Control<QPushButton>(kExit), &QPushButton::clicked, this, [this] {
        // Called for the saving, not for its answer, which is always true.
        CanClose();
        emit exitRequested();
    });
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, &sevrakDialog::Help);
    for (int k = 1; k <= kPages; ++k) {
        connect(Tab(k), &QPushButton::clicked, this, [this, k] { SelectPage(k); });
        Tab(k)->installEventFilter(this);
    }
    // Enter converts wherever no control takes it.
    Control<QPushButton>(kConvert)->setDefault(true);

    SelectPage(1);
}

sevrakDialog::~sevrakDialog() = default;

MyButton* sevrakDialog::Tab(int page) const
{
    // Pages count from 1 and the array from 0, and the IDs do not rise with the pages: page 1 is
    // 10002, page 2 is 10000. A page outside 1 to 6 would read past the array.
    return Control<MyButton>(kTabIds[page - 1]);
}

void sevrakDialog::HideCurrentPage()
{
    // 0 means that no page has been shown yet. currentPage_ is not changed here; SelectPage sets
    // it after showing the new page.
    if (currentPage_ == 0) return;
    pages_[currentPage_ - 1]->Hide();
    Tab(currentPage_)->SetSelected(false);
}

void sevrakDialog::SelectPage(int page)
{
    // Choosing the page already shown does not build it again but still moves the focus into it.
    if (currentPage_ != page) {
        HideCurrentPage();
        Tab(page)->SetSelected(true);
        // The row is one Tab stop, at the tab of the page shown.
        for (int k = 1; k <= kPages; ++k) Tab(k)->setFocusPolicy(k == page ? Qt::StrongFocus : Qt::ClickFocus);
        pages_[page - 1]->Show(this);
        currentPage_ = page;
    }
    pages_[page - 1]->Focus();
}

bool sevrakDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !qobject_cast<MyButton*>(watched)) return BaseDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Left and Up give -1, Right and Down give 1; other keys give 0 and go on to the base class.
    const int step = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : key == Qt::Key_Right || key == Qt::Key_Down ? 1 : 0;
    if (step == 0) return BaseDialog::eventFilter(watched, event);
    const int page = PageAfterArrow(currentPage_, step, kPages);
    SelectPage(page);
    // SelectPage has just put the focus inside the page. It returns to the tab here, after that
    // call, so that the next arrow key arrives at a tab again.
    Tab(page)->setFocus(Qt::TabFocusReason);
    return true;
}

bool sevrakDialog::CanClose()
{
    // A message from the saving is shown but does not keep the program open.
    SaveClosingSettings(location_, settings_, [this](std::string_view text, std::string_view caption) {
        ShowErrorDialog(this, Text(text), Text(caption), false);
    });
    return true;
}

void sevrakDialog::Help()
{
    if (currentPage_ == 0) return;
    ShowHelp(this, pages_[currentPage_ - 1]->HelpContext());
}

void sevrakDialog::RunConversionJob()
{
    // The page's list is empty unless two or more files are chosen, so a single file always takes
    // the path below.
    if (!midiFilePage_->ChosenFiles().empty()) {
        RunBatchJob();
        return;
    }
    DesktopJobShell shell(*this, frame_);
    // The qualified name picks the free function; the bare one would find this member and call
    // itself. The job gets a factory instead of a converter, because the MIDI file a converter
    // needs is not read yet here.
    sevrak::RunConversionJob(settings_, shell, [this](const MIDIfile& midi, const ConvSettings& settings) {
        return std::make_unique<ConvXM>(midi, settings, [this](std::string_view text, std::string_view caption) {
            ShowErrorDialog(frame_.FrameWindow(), Text(JobMessageText(text, caption)), Text(caption), false);
        });
    });
}

void sevrakDialog::RunBatchJob()
{
    // A reference to the page's own vector, so the choice must stay as it is until the batch
    // returns.
    const std::vector<std::string>& files = midiFilePage_->ChosenFiles();
    // The folder browser's folder, until a batch chose one.
    if (batchPlace_.folder.empty()) batchPlace_.folder = midiFilePage_->Directory();
    DesktopBatchShell shell(*this, frame_);
    RunDesktopBatch(settings_, files, batchPlace_, shell);
}

void sevrakDialog::MCINotify()
{
    // The end of a play that the report stopped for one of its own finds the
    // page ended already, and leaves the sequencer to the report.
    StopPagePreview();
}

void sevrakDialog::StopPagePreview()
{
    if (!midiFilePage_->IsPlaying()) return;
    // The page is marked as ended before the sequencer is stopped, so the notice that follows the
    // stop fails the test above and does nothing.
    midiFilePage_->EndPreview();
    StopPreview();
}

void sevrakDialog::OpenMIDIFile(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Made absolute because the page compares paths as text and takes its folder from this one. In
    // /home/u, "a/../b.mid" becomes "/home/u/b.mid"; links are not resolved. If the current folder
    // cannot be read, the path stays as given.
    midiFilePage_->ChooseFile(ec ? path : absolute.lexically_normal().string());
    SelectPage(1);
}

void sevrakDialog::OpenMIDIFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> absolute;
    for (const std::string& path : paths) {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(path, ec);
        absolute.push_back(ec ? path : full.lexically_normal().string());
    }
    // An empty list leaves the earlier choice alone, and one path acts like OpenMIDIFile.
    midiFilePage_->ChooseFiles(absolute);
    SelectPage(1);
}

} // namespace sevrak::ui
