// The windows of a batch: where the modules go before it starts, and the
// list of every file after it, whose lines open each file's report.
#pragma once

#include <functional>
#include <vector>

#include "app/batch_job.h"
#include "controls/base_dialog.h"

class QTreeWidget;

namespace sevrak::ui {

class BatchPlaceDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId {
        kConvert = 1, kCancel = 2, kHelp = 998, kText = 10, kBeside = 11, kIntoFolder = 12, kFolder = 13,
        kFolders = 14,
    };
    BatchPlaceDialog(QWidget* parent, const BatchPlace& proposed, size_t files);

    BatchPlace Place() const;
    // A double click on an entry of the folder browser, or Enter or Space on it.
    void ActivateEntry(int row);

private:
    void ShowFolder();

    std::string folder_;
    std::vector<FileItem> items_;
};

class BatchListDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kResource = 2020;
    enum ControlId { kOK = 1, kHelp = 998, kText = 10, kList = 11, kMessage = 12 };
    // `stopPagePreview` goes to the reports the lines open (ReportPlayback's).
    BatchListDialog(QWidget* parent, const std::vector<BatchFile>& files, std::function<void()> stopPagePreview = {});
    // At a template of its own: the layout's look at another font size.
    BatchListDialog(QWidget* parent, const std::vector<BatchFile>& files, DialogTemplate dialog,
                    std::function<void()> stopPagePreview = {});

    QTreeWidget* List() const;
    // A double click on a line: the file's report, or the message that
    // stopped it before its report.
    void OpenLine(int row);

private:
    const std::vector<BatchFile>& files_;
    std::function<void()> stopPagePreview_;
};

} // namespace sevrak::ui
