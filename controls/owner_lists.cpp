#include "controls/owner_lists.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

#include "controls/bitmaps.h"

namespace sevrak::ui {

namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

int BitmapOfKind(int kind)
{
    switch (kind) {
    case 1: return kBitmapRemovableDrive;
    case 2:
    case 3: return kBitmapFixedDrive;
    case 4: return kBitmapOpenFolder;
    case 5: return kBitmapClosedFolder;
    default: return kBitmapMIDIFile;
    }
}

class FileItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const int x = r.left() + 2 + FileListBox::kIndentPerLevel * index.data(kLevelRole).toInt();
        const QPixmap icon = Bitmap(BitmapOfKind(index.data(kKindRole).toInt()));
        painter->drawPixmap(x, r.top() + (r.height() - icon.height()) / 2, icon);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(x + FileListBox::kNameOffset, r.top(), r.right() - x, r.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = 2 + FileListBox::kIndentPerLevel * index.data(kLevelRole).toInt() + FileListBox::kNameOffset +
                          option.fontMetrics.horizontalAdvance(index.data().toString()) + 4;
        return QSize(width, std::max(option.fontMetrics.height(), 13));
    }
};

class TrackItemDelegate : public QStyledItemDelegate {
public:
    TrackItemDelegate(TrackListBox* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        if (index.row() == 0) {
            // The header: filled and outlined in the list's colour, its text centred.
            painter->setPen(list_->HeaderColour());
            painter->setBrush(list_->HeaderColour());
            painter->drawRect(r.adjusted(0, 0, -1, -1));
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(r, Qt::AlignCenter | Qt::TextSingleLine, index.data().toString());
            return;
        }
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data().toString());
    }

private:
    TrackListBox* list_;
};

void LookOfOwnerList(QListWidget& list)
{
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setFocusPolicy(Qt::StrongFocus);
    list.setUniformItemSizes(true);
}

} // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent)
{
    LookOfOwnerList(*this);
    setItemDelegate(new FileItemDelegate(this));
}

void FileListBox::SetEntries(const std::vector<FileListEntry>& entries)
{
    clear();
    for (const FileListEntry& entry : entries) {
        auto* item = new QListWidgetItem(entry.name, this);
        item->setData(kKindRole, entry.kind);
        item->setData(kLevelRole, entry.level);
    }
}

FileListEntry FileListBox::Entry(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) return {0, 0, {}};
    return {it->data(kKindRole).toInt(), it->data(kLevelRole).toInt(), it->text()};
}

int FileListBox::Find(const FileListEntry& entry) const
{
    for (int row = 0; row < count(); ++row)
        if (Entry(row) == entry) return row;
    return -1;
}

void FileListBox::ShowItems(const std::vector<FileItem>& items)
{
    const FileListEntry selected = Entry(currentRow());
    std::vector<FileListEntry> entries;
    for (const FileItem& item : items)
        entries.push_back({static_cast<int>(item.kind), item.level, QString::fromStdString(item.name)});
    SetEntries(entries);
    if (const int row = Find(selected); row >= 0) setCurrentRow(row);
}

TrackListBox::TrackListBox(QWidget* parent) : QListWidget(parent)
{
    LookOfOwnerList(*this);
    setItemDelegate(new TrackItemDelegate(this));
}

} // namespace sevrak::ui
