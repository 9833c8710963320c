/*
 * Two dialogs around a batch run: one picks the destination, the other shows the results. The
 * first keeps a folder and the entries listed for it; activating an entry moves the folder and
 * refills both list and label, and the caller reads Place() after the dialog has ended with
 * Convert. The second builds one table row per file in the vector's order, so a row number leads
 * straight back to its file, for the message under the table as well as for the window a double
 * click opens.
 */
#include "app/ui/batch_dialogs.h"

#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "app/ui/info_dialog.h"
#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "controls/static_text.h"
#include "controls/text.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/drives.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kBatchPlaceResource = 2017;

} // namespace

BatchPlaceDialog::BatchPlaceDialog(QWidget* parent, const BatchPlace& proposed, size_t files)
    : BaseDialog(parent, LoadDialogResource(kBatchPlaceResource),
                 [](const DialogControl& control, QWidget* p) -> QWidget* {
                     // The browser needs a list of its own kind; null leaves the other controls to
                     // BaseDialog.
                     return control.id == kFolders ? new FileListBox(p) : nullptr;
                 }),
      folder_(proposed.folder)
{
    SetControlText(kText, Text(BatchPlaceText(files)));
    Control<QRadioButton>(proposed.intoFolder ? kIntoFolder : kBeside)->setChecked(true);
    ShowFolder();
    auto* folders = Control<FileListBox>(kFolders);
    connect(folders, &FileListBox::Activated, this, [this](int row) { ActivateEntry(row); });
    // Walking the folders is choosing one.
    connect(folders, &QListWidget::itemClicked, this,
            [this] { Control<QRadioButton>(kIntoFolder)->setChecked(true); });
    // The button's ID becomes the result of exec(). The caller goes on only with kConvert, so
    // other ways of closing count as no choice.
    connect(Control<QPushButton>(kConvert), &QPushButton::clicked, this, [this] { done(kConvert); });
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, [this] { done(kCancel); });
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpBatch); });
    Control(kConvert)->setFocus();
}

BatchPlace BatchPlaceDialog::Place() const
{
    // The folder is handed back even when the modules go beside their files, so the place browsed
    // to is not lost with that choice.
    return {Control<QRadioButton>(kIntoFolder)->isChecked(), folder_};
}

void BatchPlaceDialog::ShowFolder()
{
    const WaitCursor wait;
    // The predicate answers false for every path, as this browser chooses folders, not files.
    // items_ and the list must be refilled together: ActivateEntry uses the list's row as an index
    // into items_.
    items_ = FillFileList(folder_, ListDrives(), [](const std::string&) { return false; });
    Control<FileListBox>(kFolders)->ShowItems(items_);
    SetControlText(kFolder, QString::fromStdString(folder_));
}

void BatchPlaceDialog::ActivateEntry(int row)
{
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const FileListAction action = ActivateChooserItem(items_[row], folder_);
    if (action.what != FileListAction::kChangeDirectory) return;
    folder_ = action.path;
    // An entry opened with Enter or Space sends no mouse click, so the choice is made here as
    // well.
    Control<QRadioButton>(kIntoFolder)->setChecked(true);
    ShowFolder();
}

BatchListDialog::BatchListDialog(QWidget* parent, const std::vector<BatchFile>& files,
                                 std::function<void()> stopPagePreview)
    : BatchListDialog(parent, files, LoadDialogResource(kResource), std::move(stopPagePreview))
{
}

// The vector is kept by reference, not copied. It must outlive the dialog and keep its size and
// order, since rows are looked up in it later.
BatchListDialog::BatchListDialog(QWidget* parent, const std::vector<BatchFile>& files, DialogTemplate dialog,
                                 std::function<void()> stopPagePreview)
    : BaseDialog(parent, std::move(dialog),
                 [](const DialogControl& control, QWidget* p) -> QWidget* {
                     return control.id == kList ? new QTreeWidget(p) : nullptr;
                 }),
      files_(files),
      stopPagePreview_(std::move(stopPagePreview))
{
    SetControlText(kText, Text(BatchListText(files)));
    QTreeWidget* list = List();
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    QStringList titles;
    for (const std::string_view title : kBatchColumns) titles << Text(title);
    list->setHeaderLabels(titles);
    for (const BatchFile& file : files) {
        const BatchLine line = MakeBatchLine(file);
        auto* item = new QTreeWidgetItem(list, {QString::fromStdString(line.file), Text(line.result),
                                                Text(line.written), Text(line.lost), Text(line.message)});
        // A cell too narrow for its text still holds it whole.
        for (int column = 0; column < item->columnCount(); ++column) item->setToolTip(column, item->text(column));
        // Columns 2 and 3 hold the written and lost figures, set to the right so that their digits
        // line up.
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The last column is left out: with five columns, 0 to 3 fit their texts and 4 takes the width
    // that remains.
    for (int column = 0; column + 1 < list->columnCount(); ++column) list->resizeColumnToContents(column);
    // The message of the line chosen, whole: a path breaks where the line ends.
    auto* message = Control<StaticText>(kMessage);
    message->SetBreakLongWords(true);
    connect(list, &QTreeWidget::currentItemChanged, this, [this, list, message](QTreeWidgetItem* item) {
        const int row = item ? list->indexOfTopLevelItem(item) : -1;
        message->setText(row < 0 ? QString() : Text(MakeBatchLine(files_[row]).message));
    });
    // The handler is connected already, so making row 0 current also fills the message. An empty
    // batch has no row to choose.
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    // Enter is the window's: it presses OK, as in any dialog.
    connect(list, &QTreeWidget::itemDoubleClicked, this,
            [this, list](QTreeWidgetItem* item) { OpenLine(list->indexOfTopLevelItem(item)); });
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, &QDialog::accept);
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpBatch); });
}

QTreeWidget* BatchListDialog::List() const
{
    return Control<QTreeWidget>(kList);
}

void BatchListDialog::OpenLine(int row)
{
    if (row < 0 || row >= static_cast<int>(files_.size())) return;
    const BatchFile& file = files_[row];
    // A report wins over a message, even when the file has both. Without a report the message is
    // shown, and a line with neither opens nothing.
    if (const std::optional<FileReport>& r = file.outcome.report) {
        // What the batch saved plays as it was written.
        InfoDialog report(this, r->settings, r->midi, r->stats,
                          file.Written() ? SavedModuleSource(file.module) : ModuleSource{}, stopPagePreview_, false);
        report.exec();
    } else if (const BatchLine line = MakeBatchLine(file); !line.message.empty()) {
        // The error's own text and caption come first; without an error the line's message is
        // used, and without a caption the batch's general one.
        const FileError* error = file.outcome.error ? &*file.outcome.error : nullptr;
        ShowErrorDialog(this, Text(error ? error->shown : line.message),
                        Text(error && error->caption ? *error->caption : kBatchQuestionCaption), false);
    }
}

} // namespace sevrak::ui
