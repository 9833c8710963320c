/*
 * Lets the user pick a WAV together with its conversion options, and reports afterwards what a
 * conversion cut and scaled. The chooser first settles its folder and path, then fills the browser
 * and the file figures from them; activating an entry either changes the folder and refills the
 * list, or takes a new path and reads its figures. The path is the caller's own string and changes
 * while the user browses, so it means a choice only once the dialog is accepted.
 */
#include "instruments/ui/wav_dialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/drives.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kWAVFileDialogResource = 4001;
constexpr int kConversionInfoResource = 2016;

// Supplies the custom widget that the later Control<FileListBox> lookups rely on. It is handed to
// the base constructor, before this dialog's own members exist, so it decides from the control's
// id alone.
QWidget* MakeFileList(const DialogControl& control, QWidget* parent)
{
    return control.id == WAVFileDialog::kFileList ? new FileListBox(parent) : nullptr;
}

} // namespace

WAVFileDialog::WAVFileDialog(QWidget* parent, std::string& path, const QString& caption)
    : BaseDialog(parent, LoadDialogResource(kWAVFileDialogResource), MakeFileList), path_(path)
{
    setWindowTitle(caption);
    // directory_ and path_ must both be set before RefillFileList and ShowFileInfo, which read
    // them.
    const ChooserStart start = EnterChooserFolder(path_);
    directory_ = start.directory;
    path_ = start.path;

    BindTrigger(kStartBar, kStartLevel, kStartTrigger, options_.startLevel);
    BindTrigger(kEndBar, kEndLevel, kEndTrigger, options_.endLevel);
    auto* maximize = Control<QCheckBox>(kMaximize);
    maximize->setChecked(options_.maximize);
    connect(maximize, &QCheckBox::clicked, this, [this](bool checked) { options_.maximize = checked; });

    SetControlText(kPath, QString::fromStdString(path_));
    RefillFileList();
    ShowFileInfo();

    connect(Control<FileListBox>(kFileList), &FileListBox::Activated, this, [this](int row) { ActivateEntry(row); });
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, &QDialog::accept);
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpWAVDialog); });
}

void WAVFileDialog::BindTrigger(int bar, int display, const TriggerRange& range, int& level)
{
    auto* scroll = Control<QScrollBar>(bar);
    auto* edit = Control<QLineEdit>(display);
    // The handler keeps a reference to level after this function returns, so level must live as
    // long as the bar; the callers pass members of options_.
    const auto show = [scroll, edit, &level] {
        level = scroll->value();
        edit->setText(QString::fromStdString(LevelText(level)));
    };
    // The range goes first because setValue clamps to it: a new QScrollBar spans 0 to 99 and would
    // cut a value of 100 to 99.
    scroll->setRange(range.minimum, range.maximum);
    scroll->setValue(range.initial);
    // Called once by hand, since the signal is not connected yet and the level and its text would
    // otherwise stay unset.
    show();
    connect(scroll, &QScrollBar::valueChanged, this, show);
}

void WAVFileDialog::RefillFileList()
{
    const WaitCursor wait;  // every file of the folder is opened
    // The same vector is kept and shown, so a row from the widget indexes items_ directly.
    items_ = FillFileList(directory_, ListDrives(), IsWAVFile);
    Control<FileListBox>(kFileList)->ShowItems(items_);
}

// Also runs from the constructor, so an error in the starting file is reported before the chooser
// itself appears.
void WAVFileDialog::ShowFileInfo()
{
    // What cannot be shown leaves the figures of the file before.
    const WAVFileInfo info = ReadWAVFigures(path_);
    switch (info.kind) {
    case WAVFileInfo::Kind::kShown:
        SetControlText(kSize, QString::fromStdString(info.figures.size));
        SetControlText(kRate, QString::fromStdString(info.figures.rate));
        Control<QCheckBox>(kSixteenBit)->setChecked(info.figures.sixteenBit);
        break;
    case WAVFileInfo::Kind::kNothing: break;
    case WAVFileInfo::Kind::kError:
        ShowErrorDialog(this, QString::fromStdString(info.error), QStringLiteral("WAVE Error"), true);
        break;
    }
}

void WAVFileDialog::ActivateEntry(int row)
{
    // The click acts on what the list shows.
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    // Changing the folder leaves path_ alone: after browsing elsewhere, OK still returns the file
    // picked last.
    const FileListAction action = ActivateChooserItem(items_[static_cast<size_t>(row)], directory_);
    if (action.what == FileListAction::kChangeDirectory) {
        directory_ = action.path;
        RefillFileList();
    } else if (action.what == FileListAction::kChooseFile) {
        path_ = action.path;
        SetControlText(kPath, QString::fromStdString(path_));
        ShowFileInfo();
    }
}

SampleConvInfoDialog::SampleConvInfoDialog(QWidget* parent, const WAVInfo& info)
    : BaseDialog(parent, LoadDialogResource(kConversionInfoResource))
{
    // The figures are turned into text here and info is not kept, so it need only live through the
    // constructor.
    const ConversionInfoTexts texts = ConversionInfoOf(info);
    SetControlText(kStartCut, QString::fromStdString(texts.start));
    SetControlText(kEndCut, QString::fromStdString(texts.end));
    SetControlText(kTotal, QString::fromStdString(texts.total));
    SetControlText(kVolumeScale, QString::fromStdString(texts.volume));
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace sevrak::ui
