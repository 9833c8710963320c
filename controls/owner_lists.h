// The program's two owner-drawn lists: the folder browser (an icon per
// kind, indented by level) and the track list (a red header, then names).
// Neither shows a selection highlight or a focus frame.
#pragma once

#include <QApplication>
#include <QListWidget>
#include <vector>

#include "platform/file_list.h"

namespace sevrak::ui {

struct FileListEntry {
    int kind;  // 1..6: removable, fixed, network drive, folder of the path, sub-folder, file
    int level;
    QString name;
    bool operator==(const FileListEntry&) const = default;
};

class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent);

    void SetEntries(const std::vector<FileListEntry>& entries);
    FileListEntry Entry(int row) const;
    int Find(const FileListEntry& entry) const;  // -1 when it is not there
    // Shows the browser's items in their order; the entry selected before
    // stays selected when it is still there.
    void ShowItems(const std::vector<FileItem>& items);

    static constexpr int kIndentPerLevel = 10;  // pixels
    static constexpr int kNameOffset = 20;      // pixels right of the icon
};

// The wait cursor over a refill of the folder browser, which opens every file
// of the folder to test it.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

class TrackListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TrackListBox(QWidget* parent);

    void SetHeaderColour(const QColor& colour) { headerColour_ = colour; }
    const QColor& HeaderColour() const { return headerColour_; }

private:
    QColor headerColour_ = Qt::black;
};

} // namespace sevrak::ui
