// The program's two owner-drawn lists: the folder browser (an icon per
// kind, indented by level) and the track list (a red header, then names or
// a note of why there are none). The folder browser shows its selection
// highlighted and its current item framed while it has the focus; the keys
// that choose an item are routed to the page by the rule of the file list.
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

    // The whole name of a row whose name the list cuts at its edge; empty
    // for a row shown whole. The list shows it as the row's tool tip.
    QString CutNameTip(int row) const;

    static constexpr int kIndentPerLevel = 10;  // pixels
    static constexpr int kNameOffset = 20;      // pixels right of the icon

signals:
    // A double click on a row, or Enter or Space on the current one where
    // the file list's rule makes them act as one.
    void Activated(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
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
    enum class Line { kName, kHeader, kNote };
    explicit TrackListBox(QWidget* parent);

    void SetHeaderColour(const QColor& colour) { headerColour_ = colour; }
    const QColor& HeaderColour() const { return headerColour_; }

    // A name stays on one line and is cut at the list's edge, with its
    // whole text as its tool tip, or `tip` where the name shown is already a
    // cut one; a note goes on over as many lines as it needs.
    void AddLine(const QString& text, Line line, const QString& tip = {});
    // True when the row's text shows whole inside the list.
    bool Fits(int row) const;

private:
    Line LineOf(int row) const;
    // The rectangle a row's text takes, in the viewport, as it is drawn.
    QRect TextBounds(int row) const;

    QColor headerColour_ = Qt::black;
};

} // namespace sevrak::ui
