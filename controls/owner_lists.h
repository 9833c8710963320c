// The program's two owner-drawn lists: the folder browser (an icon per
// kind, indented by level) and the track list (a red header, then names).
// Neither shows a selection highlight or a focus frame.
#pragma once

#include <QListWidget>
#include <functional>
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
    // Shows the items `find` lists, under the wait cursor, and selects again
    // the entry that was selected if it is still there. Gives the items in
    // row order, for a double click to act on.
    std::vector<FileItem> Refill(const std::function<std::vector<FileItem>()>& find);
    FileListEntry Entry(int row) const;
    int Find(const FileListEntry& entry) const;  // -1 when it is not there

    static constexpr int kIndentPerLevel = 10;  // pixels
    static constexpr int kNameOffset = 20;      // pixels right of the icon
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
