/*
 * Builds a window from a dialog template: the constructor converts dialog units into pixels, has a
 * Qt widget made for every control and files it under its id for later access to its text. The
 * template's popup flag runs through all of it, separating a dialog of its own from a panel inside
 * another window, with different window flags, placing, and handling of Enter and Escape. A popup
 * is not placed by its constructor; the two free functions at the end do that from its finished
 * size or its template position. CutTexts checks that the built controls have room for their
 * texts.
 */
#include "controls/dialog_window.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include "controls/bitmap_button.h"
#include "controls/bitmaps.h"
#include "controls/group_box.h"
#include "controls/look.h"
#include "controls/owner_lists.h"
#include "controls/shade_line.h"
#include "controls/static_text.h"

namespace sevrak::ui {

namespace {

constexpr int kClosedDropListHeight = 12;  // dialog units; the rest is the open list
constexpr int kTabStopCharacters = 8;

// The height comes separately because a drop list gets less than its template says.
QRect Pixels(const DialogUnits& units, const DialogControl& control, int height)
{
    return QRect(units.X(control.x), units.Y(control.y), units.X(control.width), units.Y(height));
}

} // namespace

DialogWindow::DialogWindow(QWidget* parent, DialogTemplate dialog, const ControlFactory& factory)
    : QDialog(parent), template_(std::move(dialog))
{
    // A QDialog is a window of its own even when it has a parent; the plain widget flag embeds the
    // panel in its parent.
    if (!template_.popup) setWindowFlags(Qt::Widget);
    setWindowTitle(QString::fromStdString(template_.caption));
    setFont(DialogFont(template_));
    // The units are derived from the font, so the font has to be set first, and every size and
    // position below depends on them.
    units_ = UnitsOf(font());
    setFixedSize(units_.X(template_.width), units_.Y(template_.height));
    if (!template_.popup) move(units_.X(template_.x), units_.Y(template_.y));

    QButtonGroup* radios = nullptr;
    for (const DialogControl& control : template_.controls) {
        QWidget* widget = Make(control, factory);
        // A drop list of height 60 is laid out 12 units high; one of height 10 keeps its 10.
        const int height = control.kind == ControlKind::DropList ? std::min(control.height, kClosedDropListHeight)
                                                                 : control.height;
        widget->setGeometry(Pixels(units_, control, height));
        widget->setProperty("controlId", control.id);
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        if (control.Has(DialogControl::kDisabled)) widget->setEnabled(false);
        // A group box is a sibling of the controls it surrounds, not their parent. At the bottom
        // of the stack it cannot cover them or take their clicks, whatever the template's order.
        if (control.kind == ControlKind::GroupBox) widget->lower();
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // All radio buttons share one parent, so without button groups Qt would let only one
            // of them be checked. A group starts at the first radio button and at each one flagged
            // kGroup: A(flag), B, C(flag), D gives A-B and C-D. The flag on other kinds of control
            // is not looked at here.
            if (!radios || control.Has(DialogControl::kGroup)) radios = new QButtonGroup(this);
            radios->addButton(radio);
        }
        // Controls numbered -1 are not filed, so several can share that number; as child widgets
        // they are still seen by CutTexts.
        if (control.id != -1) controls_.emplace(control.id, widget);
    }
}

// The caller's factory is asked first and may return null to leave a control to the mapping below.
// The widgets made here have this window as parent, so Qt deletes them with it.
QWidget* DialogWindow::Make(const DialogControl& control, const ControlFactory& factory)
{
    if (factory)
        if (QWidget* own = factory(control, this)) return own;
    const QString text = QString::fromStdString(control.text);
    switch (control.kind) {
    case ControlKind::PushButton:
    // Without a widget from the factory, an owner button is an ordinary push button.
    case ControlKind::OwnerButton: {
        auto* button = new QPushButton(text, this);
        // In a dialog of its own a focused button takes Enter, as dialog buttons do.
        button->setAutoDefault(template_.popup);
        return button;
    }
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, this);
        // keyPressEvent looks for this flag to decide whether a panel handles Enter itself.
        button->setDefault(true);
        return button;
    }
    case ControlKind::GroupBox: return new GroupBox(text, this);
    case ControlKind::LText:
    case ControlKind::CText:
    case ControlKind::RText: {
        const Qt::Alignment alignment = control.kind == ControlKind::CText ? Qt::AlignHCenter
                                        : control.kind == ControlKind::RText ? Qt::AlignRight
                                                                             : Qt::AlignLeft;
        // Tab stops are counted in characters: a character width of 7 pixels puts them 56 pixels
        // apart.
        return new StaticText(text, alignment, kTabStopCharacters * units_.charWidth, this);
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly(control.Has(DialogControl::kReadOnly));
        if (control.Has(DialogControl::kCentre)) edit->setAlignment(Qt::AlignCenter);
        return edit;
    }
    case ControlKind::ListBox: {
        auto* list = new QListWidget(this);
        list->setVerticalScrollBarPolicy(control.Has(DialogControl::kAlwaysVScroll) ? Qt::ScrollBarAlwaysOn
                                                                                   : Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        // List boxes of the dialogs are grey like the dialog behind them.
        QPalette palette = list->palette();
        palette.setColor(QPalette::Base, kLightGrey);
        list->setPalette(palette);
        FrameListBox(*list);
        return list;
    }
    // Starts without items; the control's text is not used.
    case ControlKind::DropList: return new QComboBox(this);
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, this);
        // The reversed direction puts the indicator to the right of the text.
        if (control.Has(DialogControl::kLeftText)) box->setLayoutDirection(Qt::RightToLeft);
        if (control.Has(DialogControl::kReadOnly)) {
            // It shows a state the user cannot change, in full colour, unlike a disabled box.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Mouse events already pass through the box; without focus the keyboard cannot toggle
            // it either. Code can still set its state.
            box->setFocusPolicy(Qt::NoFocus);
        }
        return box;
    }
    case ControlKind::RadioButton: return new QRadioButton(text, this);
    case ControlKind::HScrollBar: {
        auto* bar = new QScrollBar(Qt::Horizontal, this);
        bar->setSingleStep(1);
        bar->setPageStep(10);
        return bar;
    }
    // Bitmap numbers are the control's id plus 1000: control 502 shows 1502, the open folder.
    case ControlKind::BitmapButton: return new BitmapButton(Bitmap(1000 + control.id), this);
    case ControlKind::ShadeLine: return new ShadeLine(this);
    }
    // Reached only by a kind the switch does not name; the constructor uses the result unchecked,
    // so it must not be null.
    return new QWidget(this);
}

// Null for an id that is not filed. The text methods below can pass that on, since qobject_cast of
// null is null.
QWidget* DialogWindow::Control(int id) const
{
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

// An unknown id and a control of a kind not listed here both give an empty string.
QString DialogWindow::ControlText(int id) const
{
    QWidget* widget = Control(id);
    if (auto* text = qobject_cast<StaticText*>(widget)) return text->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* group = qobject_cast<GroupBox*>(widget)) return group->title();
    return {};
}

// An unknown id or another kind of control is left as it is. The tool tip given to a read-only
// field is the one CutTexts compares with the text.
void DialogWindow::SetControlText(int id, const QString& text)
{
    QWidget* widget = Control(id);
    if (auto* label = qobject_cast<StaticText*>(widget)) label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
        edit->setCursorPosition(0);  // a field shows the start of its text
        // The user cannot scroll a read-only field to the rest of a long path.
        if (edit->isReadOnly()) edit->setToolTip(text);
    }
}

// Lists "id text" for each control whose text does not fit, such as "105 Save as". It looks at
// direct children only and measures buttons and fields in the dialog's font.
QStringList DialogWindow::CutTexts() const
{
    QStringList cut;
    const QFontMetrics metrics(font());
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Children include objects that are no widgets, such as the radio button groups.
        if (!widget) continue;
        // Only the first marker is filled here; %2 stays open for the text, which a later arg()
        // puts in.
        const QString name = QStringLiteral("%1 %2").arg(widget->property("controlId").toInt());
        if (auto* label = qobject_cast<StaticText*>(widget)) {
            if (!label->Fits()) cut << name.arg(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A check box or radio button needs its indicator and a gap beside the text.
            const bool indicator = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
            // With a font 15 pixels high, a check box 100 wide has 79 for its text; a push button
            // 75 wide has 67 after its margins.
            const int room = widget->width() - (indicator ? metrics.height() + 6 : 8);
            if (!button->text().isEmpty() && metrics.horizontalAdvance(button->text()) > room)
                cut << name.arg(button->text());
        } else if (auto* group = qobject_cast<GroupBox*>(widget)) {
            if (!group->Fits()) cut << name.arg(group->title());
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // A read-only field that cuts its text shows the whole of it as its tool tip.
            if (edit->isReadOnly() && metrics.horizontalAdvance(edit->text()) > widget->width() - 8 &&
                edit->toolTip() != edit->text())
                cut << name.arg(edit->text());
        } else if (auto* tracks = qobject_cast<TrackListBox*>(widget)) {
            // A row that does not fit is accepted when its tool tip begins with the full text;
            // more may follow it there.
            for (int row = 0; row < tracks->count(); ++row)
                if (!tracks->Fits(row) && !tracks->item(row)->toolTip().startsWith(tracks->item(row)->text()))
                    cut << name.arg(tracks->item(row)->text());
        }
    }
    return cut;
}

namespace {

// The window on the screen that a dialog opens over: its parent's window,
// or while that one is not shown yet (an editor that asks before it opens),
// the window that one opens over in turn.
const QWidget* ShownOwner(const QWidget* parent)
{
    for (const QWidget* window = parent ? parent->window() : nullptr; window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        if (window->isVisible()) return window;
    return nullptr;
}

} // namespace

// Needs the dialog's final size, which its constructor sets. With no owner on screen, it centres
// on the primary screen's usable area.
void CentreOverParent(DialogWindow& dialog)
{
    const QWidget* owner = ShownOwner(dialog.parentWidget());
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect();
    const QRect over = owner ? owner->frameGeometry() : desk;
    // The box's frame is not known before it shows: taken to be the owner's.
    const QSize frame = owner ? owner->frameGeometry().size() - owner->size() : QSize(0, 0);
    // move() positions a window by its frame, so the frame is counted in the size to be centred.
    QRect place(QPoint(0, 0), dialog.size() + frame);
    place.moveCenter(over.center());
    // Kept on the screen, its title bar first.
    if (!desk.isEmpty()) {
        // Right and bottom come first so that left and top win when the dialog is larger than the
        // screen. On a desk from 0 to 1023, a box 1200 wide is first moved to left -176, then back
        // to 0.
        place.moveRight(std::min(place.right(), desk.right()));
        place.moveBottom(std::min(place.bottom(), desk.bottom()));
        place.moveLeft(std::max(place.left(), desk.left()));
        place.moveTop(std::max(place.top(), desk.top()));
    }
    dialog.move(place.topLeft());
}

// The template's position counts from the inner top left corner of the parent's top-level window,
// in the dialog's own units. Without a parent the dialog is not moved.
void PlaceOverParent(DialogWindow& dialog)
{
    if (QWidget* parent = dialog.parentWidget()) {
        const QWidget* frame = parent->window();
        dialog.move(frame->mapToGlobal(QPoint(dialog.Units().X(dialog.Template().x),
                                              dialog.Units().Y(dialog.Template().y))));
    }
}

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    // QDialog would take Escape as a rejection and hide the panel inside its window. QWidget's
    // handler ignores the key, so it travels on to the parent.
    if (!template_.popup && event->key() == Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A panel without a default button of its own leaves Enter to the
    // window around it, whose default button takes it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!template_.popup && enter) {
        bool own = false;
        // The search includes nested widgets. A hidden default button does not count, as on a page
        // that is not showing.
        for (const QPushButton* button : findChildren<QPushButton*>())
            own = own || (button->isDefault() && button->isVisible());
        if (!own) {
            QWidget::keyPressEvent(event);
            return;
        }
    }
    // Popups get QDialog's usual handling of Enter and Escape here; a panel arrives with its other
    // keys, or with Enter for its own default button.
    QDialog::keyPressEvent(event);
}

} // namespace sevrak::ui
