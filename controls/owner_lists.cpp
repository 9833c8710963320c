#include "controls/owner_lists.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "controls/bitmaps.h"
#include "controls/look.h"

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
    // Any other number ends up here, including the 0 that an item without the role gives.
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
        const QRect name = NameRect(option, index);
        // The selection is the name highlighted, in the inactive colours
        // while the list has no focus, so that it still shows.
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        if (selected) painter->fillRect(name, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(name.adjusted(kNamePad, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data().toString());
        if (option.state & QStyle::State_HasFocus) {
            // A dotted frame round the current item's name.
            QPen pen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            pen.setStyle(Qt::DotLine);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(name.adjusted(0, 0, -1, -1));
        }
    }
    // The name's place in its row: from the icon to its text's end, and no
    // further than the row.
    static QRect NameRect(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const QRect r = option.rect;
        const int left = r.left() + 2 + FileListBox::kIndentPerLevel * index.data(kLevelRole).toInt() +
                         FileListBox::kNameOffset - kNamePad;
        const int width = option.fontMetrics.horizontalAdvance(index.data().toString()) + 2 * kNamePad + 1;
        return QRect(left, r.top(), std::min(width, r.right() + 1 - left), r.height());
    }
    static constexpr int kNamePad = 2;  // pixels of highlight either side of a name
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = 2 + FileListBox::kIndentPerLevel * index.data(kLevelRole).toInt() + FileListBox::kNameOffset +
                          option.fontMetrics.horizontalAdvance(index.data().toString()) + 4;
        return QSize(width, std::max(option.fontMetrics.height(), 13));
    }
};

constexpr int kLineRole = Qt::UserRole + 2;
constexpr int kTextMargin = 2;  // pixels left and right of a name or a note

int TextFlags(TrackListBox::Line line)
{
    switch (line) {
    case TrackListBox::Line::kHeader: return Qt::AlignCenter | Qt::TextSingleLine;
    case TrackListBox::Line::kName: return Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    case TrackListBox::Line::kNote: return Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
    }
    return 0;
}

int TextHeight(const QFontMetrics& metrics, int width, const QString& text)
{
    // The huge height leaves room for many lines, so the result is the height of the text wrapped
    // at this width. The flags must be those used for painting, or the lines would break
    // elsewhere.
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), TextFlags(TrackListBox::Line::kNote), text).height();
}

// Where a row's text is drawn. A note that needs more than one line gets
// lines of even length, centred, rather than a full line and a word left over.
QRect TextArea(TrackListBox::Line line, const QRect& row, const QFontMetrics& metrics, const QString& text)
{
    if (line == TrackListBox::Line::kHeader) return row;
    const QRect area = row.adjusted(kTextMargin, 0, -kTextMargin, 0);
    if (line == TrackListBox::Line::kName || metrics.horizontalAdvance(text) <= area.width()) return area;
    const int height = TextHeight(metrics, area.width(), text);
    int narrow = 1, wide = area.width();  // the narrowest width with no more lines lies in (narrow, wide]
    // A middle that makes the text taller becomes the lower end, any other the upper end. If the
    // area is 100 wide and the text keeps its two lines down to 58, the tries are 50, 75, 62, 56,
    // 59, 57 and 58, and wide ends at 58.
    while (wide - narrow > 1) {
        const int middle = (narrow + wide) / 2;
        (TextHeight(metrics, middle, text) > height ? narrow : wide) = middle;
    }
    // Centres the narrowed area: 58 in 100 starts (100 - 58) / 2 = 21 pixels further right.
    return QRect(area.left() + (area.width() - wide) / 2, area.top(), wide, area.height());
}

TrackListBox::Line LineOfIndex(const QModelIndex& index)
{
    return static_cast<TrackListBox::Line>(index.data(kLineRole).toInt());
}

class TrackItemDelegate : public QStyledItemDelegate {
public:
    TrackItemDelegate(TrackListBox* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const TrackListBox::Line line = LineOfIndex(index);
        if (line == TrackListBox::Line::kHeader) {
            // The header: filled and outlined in the list's colour, its text centred.
            painter->setPen(list_->HeaderColour());
            painter->setBrush(list_->HeaderColour());
            // The outline adds a pixel at the right and the bottom, so the rectangle is made
            // smaller by one to stay within its row.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        painter->setPen(option.palette.color(QPalette::Text));
        const QString text = index.data().toString();
        painter->drawText(TextArea(line, r, option.fontMetrics, text), TextFlags(line), text);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Every row is as wide as the list, so that a long name makes no
        // scroll bar; a note is as tall as its lines at that width.
        const int width = list_->viewport()->width();
        const QSize single(width, QStyledItemDelegate::sizeHint(option, index).height());
        if (LineOfIndex(index) != TrackListBox::Line::kNote) return single;
        const int height = TextHeight(option.fontMetrics, width - 2 * kTextMargin, index.data().toString());
        // What a single row has beyond the font's height is kept as margin: with 18 for a single
        // row, a font height of 15 and three lines of 45, the note gets 45 + 3 = 48. max() keeps a
        // note at least as tall as a single row.
        return QSize(width, std::max(single.height(), height + single.height() - option.fontMetrics.height()));
    }

private:
    TrackListBox* list_;
};

void LookOfOwnerList(QListWidget& list)
{
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setFocusPolicy(Qt::StrongFocus);
    list.setUniformItemSizes(true);
    FrameListBox(list);
}

} // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent)
{
    LookOfOwnerList(*this);
    setItemDelegate(new FileItemDelegate(this));
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { emit Activated(row(item)); });
}

void FileListBox::SetEntries(const std::vector<FileListEntry>& entries)
{
    clear();
    for (const FileListEntry& entry : entries) {
        // An item made with the list as its parent is appended at once and owned by the list, and
        // clear() deletes it.
        auto* item = new QListWidgetItem(entry.name, this);
        item->setData(kKindRole, entry.kind);
        item->setData(kLevelRole, entry.level);
    }
}

FileListEntry FileListBox::Entry(int row) const
{
    const QListWidgetItem* it = item(row);
    // currentRow() is -1 when no row is current, so ShowItems relies on this entry with an empty
    // name.
    if (!it) return {0, 0, {}};
    return {it->data(kKindRole).toInt(), it->data(kLevelRole).toInt(), it->text()};
}

int FileListBox::Find(const FileListEntry& entry) const
{
    // Of several equal entries the first row is returned.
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
    // A new listing starts at its top, where the path is.
    scrollToTop();
    if (const int row = Find(selected); row >= 0) setCurrentRow(row);
}

QString FileListBox::CutNameTip(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) return {};
    const int right = visualItemRect(it).left() + 2 + kIndentPerLevel * it->data(kLevelRole).toInt() + kNameOffset +
                      fontMetrics().horizontalAdvance(it->text());
    return right > viewport()->width() ? it->text() : QString();
}

void FileListBox::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        const ListKey listKey = key == Qt::Key_Space ? ListKey::kSpace : ListKey::kEnter;
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        if (currentRow() >= 0 &&
            KeyActivatesItem(listKey, ctrl, static_cast<size_t>(selectedItems().size()))) {
            if (!currentItem()->isSelected()) setCurrentRow(currentRow(), QItemSelectionModel::ClearAndSelect);
            emit Activated(currentRow());
            event->accept();
            return;
        }
        if (listKey == ListKey::kEnter) {
            event->ignore();  // the window's own Enter
            return;
        }
    }
    QListWidget::keyPressEvent(event);
}

bool FileListBox::viewportEvent(QEvent* event)
{
    // The item's tip is set as the mouse rests on it: whether the name is
    // cut depends on the list's width and scroll at that moment.
    if (event->type() == QEvent::ToolTip)
        if (QListWidgetItem* at = itemAt(static_cast<QHelpEvent*>(event)->pos())) at->setToolTip(CutNameTip(row(at)));
    return QListWidget::viewportEvent(event);
}

TrackListBox::TrackListBox(QWidget* parent) : QListWidget(parent)
{
    LookOfOwnerList(*this);
    // A note is taller than a name, and its height follows the list's width.
    setUniformItemSizes(false);
    // Lays the rows out again when the list is resized, so that notes are measured at the new
    // width.
    setResizeMode(QListView::Adjust);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new TrackItemDelegate(this));
}

void TrackListBox::AddLine(const QString& text, Line line, const QString& tip)
{
    auto* item = new QListWidgetItem(text, this);
    item->setData(kLineRole, static_cast<int>(line));
    if (line == Line::kName) item->setToolTip(tip.isEmpty() ? text : tip);
}

TrackListBox::Line TrackListBox::LineOf(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? static_cast<Line>(it->data(kLineRole).toInt()) : Line::kName;
}

QRect TrackListBox::TextBounds(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) return {};
    const Line line = LineOf(row);
    // Measured with the same area and flags as the delegate uses, in the viewport's coordinates,
    // which Fits needs for its comparison.
    return fontMetrics().boundingRect(TextArea(line, visualItemRect(it), fontMetrics(), it->text()), TextFlags(line),
                                      it->text());
}

bool TrackListBox::Fits(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) return true;
    // A pixel of antialiased edge past the border is not a cut.
    const QRect room = visualItemRect(it) & viewport()->rect();
    // A row from 0 to 99 accepts text from -1 to 100.
    return room.adjusted(-1, -1, 1, 1).contains(TextBounds(row));
}

} // namespace sevrak::ui
