/*
 * Browses folders for MIDI files, lists the tracks of the one chosen and plays it.
 * settings_.MIDIFileName is the file whose tracks are shown and which Play starts; files_ holds a
 * batch and is empty for fewer than two files. Methods change this state first and touch the
 * controls only when the page has a window, and SetUp builds the controls from the state again.
 * Pressing Stop merely asks the sequencer to end: the button changes back when the main dialog
 * calls EndPreview.
 */
#include "app/ui/midi_file_page.h"

#include <QPushButton>
#include <algorithm>

#include "app/batch_job.h"
#include "app/midi_preview.h"
#include "controls/look.h"
#include "controls/owner_lists.h"
#include "controls/text.h"
#include "engine/midi_probe.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/drives.h"
#include "platform/file_list.h"
#include "platform/file_search.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kMIDIFilePageResource = 2005;

} // namespace

MIDIFileDialog::MIDIFileDialog(ConvSettings& settings, std::function<void()> notifyMainDialog)
    : Page(settings, kMIDIFilePageResource, kHelpMIDIFilePage),
      notifyMainDialog_(std::move(notifyMainDialog)),
      directory_(CurrentDirectory())
{
}

MIDIFileDialog::~MIDIFileDialog()
{
    // The callback given to the preview posts to the main dialog. The dialog's members, this page
    // among them, go before its QObject base, so the preview is closed while that target still
    // exists.
    ClosePreviewAndWait();
}

ControlFactory MIDIFileDialog::Factory()
{
    return [](const DialogControl& control, QWidget* parent) -> QWidget* {
        if (control.id == kFileList) return new FileListBox(parent);
        if (control.id == kTrackList) {
            auto* tracks = new TrackListBox(parent);
            tracks->SetHeaderColour(kRed);
            return tracks;
        }
        return nullptr;
    };
}

void MIDIFileDialog::SetUp(BaseDialog& window)
{
    ShowFileName();
    RefillFileList();
    RefillTrackList();
    auto* play = window.Control<QPushButton>(kPlay);
    const bool available = PreviewAvailable();
    // A preview can run on while another page is shown, so the button takes its text from
    // isPlaying_ and not from a fixed start value.
    play->setText(available && isPlaying_ ? QStringLiteral("Stop") : QStringLiteral("Play"));
    play->setEnabled(available);

    auto* files = window.Control<FileListBox>(kFileList);
    // Must come before SelectChosenFiles: in single selection each row selected would drop the one
    // before. The signals are connected last, so filling the list does not look like the user's
    // doing.
    files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SelectChosenFiles();
    ShowCurrentFile();
    QObject::connect(files, &FileListBox::Activated, &window, [this](int row) { ActivateEntry(row); });
    QObject::connect(files, &QListWidget::itemSelectionChanged, &window, [this] { SelectionChanged(); });
    QObject::connect(play, &QPushButton::clicked, &window, [this] { PlayOrStop(); });
}

void MIDIFileDialog::RefillFileList()
{
    BaseDialog* window = Window();
    if (!window) return;
    const WaitCursor wait;
    items_ = FillFileList(directory_, ListDrives(), ProbeMIDIFile);
    // Replacing the rows can change the selection. The flag makes SelectionChanged ignore that;
    // otherwise the emptied list would clear the batch in files_.
    selecting_ = true;
    window->Control<FileListBox>(kFileList)->ShowItems(items_);
    selecting_ = false;
}

void MIDIFileDialog::ShowFileName()
{
    const std::string text = files_.empty() ? settings_.MIDIFileName : ChosenFilesText(files_);
    if (BaseDialog* window = Window()) window->SetControlText(kFileName, QString::fromStdString(text));
}

void MIDIFileDialog::SelectChosenFiles()
{
    BaseDialog* window = Window();
    if (!window) return;
    auto* list = window->Control<FileListBox>(kFileList);
    selecting_ = true;
    for (int row = 0; row < static_cast<int>(items_.size()); ++row)
        if (std::find(files_.begin(), files_.end(), items_[row].path) != files_.end())
            list->item(row)->setSelected(true);
    selecting_ = false;
}

void MIDIFileDialog::ShowCurrentFile()
{
    BaseDialog* window = Window();
    if (!window || items_.empty()) return;
    auto* list = window->Control<FileListBox>(kFileList);
    const auto chosen = std::find_if(items_.begin(), items_.end(),
                                     [this](const FileItem& item) { return item.path == settings_.MIDIFileName; });
    // The current item moves without selecting: the selection is the batch's.
    selecting_ = true;
    // Falls back to row 0 when the file is not in this folder; found as the third entry, it gives
    // row 2.
    list->setCurrentRow(chosen == items_.end() ? 0 : static_cast<int>(chosen - items_.begin()),
                        QItemSelectionModel::NoUpdate);
    selecting_ = false;
}

void MIDIFileDialog::SelectionChanged()
{
    BaseDialog* window = Window();
    if (selecting_ || !window) return;
    std::vector<int> rows;
    auto* list = window->Control<FileListBox>(kFileList);
    for (const QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
    std::vector<std::string> selected = SelectedFiles(items_, rows);
    // Dropping to one row or none ends the batch but keeps MIDIFileName, which is the batch's
    // first file. After choosing a.mid and b.mid, a click on c.mid shows a.mid again; its tracks
    // are listed already, so they are not read anew.
    if (selected.size() < 2) {
        if (files_.empty()) return;  // one file is chosen by its double click, as ever
        files_.clear();
        ShowFileName();
        return;
    }
    files_ = std::move(selected);
    // The first file stands for the batch in the track list and for Play.
    settings_.MIDIFileName = files_.front();
    ShowFileName();
    RefillTrackList();
}

void MIDIFileDialog::RefillTrackList()
{
    BaseDialog* window = Window();
    if (!window) return;
    auto* tracks = window->Control<TrackListBox>(kTrackList);
    tracks->clear();
    const TrackList list = ListTracks(settings_.MIDIFileName);
    const std::vector<std::string>& lines = list.lines;
    for (size_t row = 0; row < lines.size(); ++row) {
        // Row 0 is the header whatever its text; the note test applies from row 1 on. The tips run
        // parallel to the lines, one for each row.
        const TrackListBox::Line line = row == 0                    ? TrackListBox::Line::kHeader
                                        : IsTrackListNote(lines[row]) ? TrackListBox::Line::kNote
                                                                      : TrackListBox::Line::kName;
        tracks->AddLine(QString::fromStdString(lines[row]), line, QString::fromStdString(list.tips[row]));
    }
}

void MIDIFileDialog::ActivateEntry(int row)
{
    // The click acts on what the list shows.
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const FileListAction action = ActivateFileItem(items_[row], directory_);
    if (action.what == FileListAction::kChangeDirectory) {
        directory_ = action.path;
        RefillFileList();
    } else if (action.what == FileListAction::kChooseFile) {
        settings_.MIDIFileName = action.path;
        // A double click on a file chooses that one alone, so CONVERT no longer starts a batch.
        files_.clear();
        ShowFileName();
        RefillTrackList();
    }
}

void MIDIFileDialog::PlayOrStop()
{
    if (isPlaying_) {
        StopPreview();  // the end comes with the sequencer's notification
        return;
    }
    const PreviewStart start = StartPreview(settings_.MIDIFileName, notifyMainDialog_);
    if (!start.playing) {
        // The button still reads Play and stays enabled for the next try.
        if (!start.error.empty()) ShowErrorDialog(Window(), Text(start.error), Text(kPreviewErrorCaption), false);
        return;
    }
    // Set after the start, yet even a very short file cannot end too early: its notice is queued
    // to this thread and is handled after this method has returned.
    isPlaying_ = true;
    if (BaseDialog* window = Window()) window->SetControlText(kPlay, QStringLiteral("Stop"));
}

void MIDIFileDialog::EndPreview()
{
    // Only the page's own state changes; stopping the sequencer is left to the caller.
    isPlaying_ = false;
    if (BaseDialog* window = Window()) window->SetControlText(kPlay, QStringLiteral("Play"));
}

void MIDIFileDialog::ChooseFile(const std::string& path)
{
    ChooseFiles({path});
}

void MIDIFileDialog::ChooseFiles(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    settings_.MIDIFileName = paths.front();
    // files_ never holds a single path: one path leaves it empty, two or more are kept whole.
    files_ = paths.size() > 1 ? paths : std::vector<std::string>();
    // The list opens at the first file's folder. It must be refilled before rows are marked, since
    // both calls after it look the paths up in the new items_. Without a window these calls change
    // no control, and SetUp does the same work later.
    directory_ = FolderOf(paths.front());
    ShowFileName();
    RefillFileList();
    SelectChosenFiles();
    ShowCurrentFile();
    RefillTrackList();
}

} // namespace sevrak::ui
