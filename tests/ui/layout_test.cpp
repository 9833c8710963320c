// Every window built from its template keeps its texts whole, at the
// templates' font and at a larger one.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "app/ui/main_dialog.h"
#include "app/ui/my_button.h"
#include "controls/base_dialog.h"
#include "controls/look.h"
#include "controls/owner_lists.h"
#include "controls/text.h"
#include "engine/midi_probe.h"
#include "platform/dialog_template.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

constexpr int kFontPoints[] = {8, 11};

class LayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(LayoutTest, CutsNoText)
{
    for (const int points : kFontPoints) {
        DialogTemplate dialog = LoadDialogResource(GetParam());
        dialog.fontPoints = points;
        BaseDialog window(nullptr, dialog);
        EXPECT_EQ(window.CutTexts(), QStringList()) << "at " << points << " points";
        EXPECT_EQ(window.width(), window.Units().X(dialog.width));
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, LayoutTest, ::testing::ValuesIn(DialogResourceIds()),
                         [](const auto& param) { return "Dialog" + std::to_string(param.param); });

// ---- The tabs ---------------------------------------------------------------------

constexpr int kMainDialogResource = 2000;
constexpr int kCornerSize = 11;  // pixels: the triangle's edges along the top and the left

QWidget* MakeTab(const DialogControl& control, QWidget* parent)
{
    if (control.kind != ControlKind::OwnerButton) return nullptr;
    return new MyButton(QString::fromStdString(control.text), parent);
}

QImage Picture(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The report's lists of undefined instruments and drums, grey as the dialog:
// each keeps its frame whole, all four sides, at whatever scale the screen
// gives (a 144 dpi screen makes a logical pixel one and a half).
TEST(ReportLayout, TheListsOfTheUndefinedKeepEverySideOfTheirFrame)
{
    constexpr int kReportResource = 2001;
    for (const int points : {8, 12}) {
        DialogTemplate dialog = LoadDialogResource(kReportResource);
        dialog.fontPoints = points;
        BaseDialog window(nullptr, dialog);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal scale = picture.devicePixelRatio();
        const QRgb background = picture.pixel(1, 1);
        for (const int id : {80, 91}) {
            const QRect box = window.Control(id)->geometry();
            const QRect device(QPoint(int(box.left() * scale), int(box.top() * scale)),
                               QPoint(int((box.right() + 1) * scale) - 1, int((box.bottom() + 1) * scale) - 1));
            // A side is drawn where nearly every point along it has a line
            // within its two outermost device pixels.
            const auto drawn = [&](QPoint start, QPoint along, QPoint in, int count) {
                int lined = 0;
                for (int k = 0; k < count; ++k) {
                    const QPoint at = start + k * along;
                    lined += picture.pixel(at) != background || picture.pixel(at + in) != background;
                }
                return lined > count * 9 / 10;
            };
            const int w = device.width() - 8, h = device.height() - 8;
            EXPECT_TRUE(drawn(device.topLeft() + QPoint(4, 0), {1, 0}, {0, 1}, w)) << id << " top at " << points;
            EXPECT_TRUE(drawn(device.bottomLeft() + QPoint(4, 0), {1, 0}, {0, -1}, w)) << id << " bottom at " << points;
            EXPECT_TRUE(drawn(device.topLeft() + QPoint(0, 4), {0, 1}, {1, 0}, h)) << id << " left at " << points;
            EXPECT_TRUE(drawn(device.topRight() + QPoint(0, 4), {0, 1}, {-1, 0}, h)) << id << " right at " << points;
        }
        test::SaveScreenshot(window, "report-layout-" + std::to_string(points) + "pt");
    }
}

// The pixels where the tab's title is drawn: those that change when it goes.
std::vector<QPoint> TitlePixels(MyButton& tab)
{
    const QImage titled = Picture(tab);
    const QString title = tab.text();
    tab.setText(QString());
    const QImage bare = Picture(tab);
    tab.setText(title);
    std::vector<QPoint> pixels;
    for (int y = 0; y < titled.height(); ++y)
        for (int x = 0; x < titled.width(); ++x)
            if (titled.pixel(x, y) != bare.pixel(x, y)) pixels.emplace_back(x, y);
    return pixels;
}

QRect Bounds(const std::vector<QPoint>& pixels)
{
    QRect bounds;
    for (const QPoint& p : pixels) bounds |= QRect(p, QSize(1, 1));
    return bounds;
}

class TabLayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(TabLayoutTest, TitlesAreWholeAndClearOfTheCorner)
{
    DialogTemplate dialog = LoadDialogResource(kMainDialogResource);
    dialog.fontPoints = GetParam();
    BaseDialog window(nullptr, dialog, MakeTab);
    for (const int id : sevrakDialog::kTabIds) {
        auto* tab = window.Control<MyButton>(id);
        for (const bool selected : {false, true}) {
            tab->SetSelected(selected);
            const std::string name = tab->text().toStdString() + (selected ? " shown" : "");
            const std::vector<QPoint> title = TitlePixels(*tab);
            ASSERT_FALSE(title.empty()) << name;
            // The triangle, with its white outline, ends on the line x + y = 11
            // (in pixels of the screen's scale, which the picture has).
            const qreal scale = tab->devicePixelRatioF();
            for (const QPoint& p : title)
                ASSERT_GT(p.x() + p.y(), (kCornerSize + 1) * scale) << name << " at " << p.x() << "," << p.y();
            // As wide as on a tab twice as wide, where nothing cuts it, and inside the border.
            const QRect bounds = Bounds(title);
            const QSize size = tab->size();
            tab->resize(size.width() * 2, size.height());
            const QRect wide = Bounds(TitlePixels(*tab));
            tab->resize(size);
            // A pixel either way is the antialiasing of another place on a scaled screen.
            EXPECT_NEAR(bounds.width(), wide.width(), 1) << name;
            const QRect face = QRect(QPoint(0, 0), size * scale).adjusted(scale, scale, -scale, -scale);
            EXPECT_TRUE(face.contains(bounds)) << name;
        }
        tab->SetSelected(false);
    }
    window.Control<MyButton>(sevrakDialog::kTabIds[0])->SetSelected(true);
    test::SaveScreenshot(window, "layout-tabs-" + std::to_string(GetParam()) + "pt");
}

TEST_P(TabLayoutTest, TheTabOfThePageShownHasAFaceOfItsOwn)
{
    DialogTemplate dialog = LoadDialogResource(kMainDialogResource);
    dialog.fontPoints = GetParam();
    BaseDialog window(nullptr, dialog, MakeTab);
    auto* shown = window.Control<MyButton>(sevrakDialog::kTabIds[0]);
    auto* other = window.Control<MyButton>(sevrakDialog::kTabIds[1]);
    shown->SetSelected(true);
    // A pixel of the face clear of the title, the corner and the border.
    const QPoint face = QPoint(shown->width() - 3, shown->height() - 3) * shown->devicePixelRatioF();
    EXPECT_NE(Picture(*shown).pixel(face), Picture(*other).pixel(face));
}

INSTANTIATE_TEST_SUITE_P(Layout, TabLayoutTest, ::testing::ValuesIn(kFontPoints),
                         [](const auto& param) { return std::to_string(param.param) + "Points"; });

// ---- Long texts on the pages -----------------------------------------------------

constexpr int kMIDIFilePageResource = 2005;
constexpr int kPatchesPageResource = 2003;
constexpr int kPathField = 10;  // on both pages
constexpr int kTrackList = 12;
const QString kLongPath = QStringLiteral("/home/someone/music/a folder with a long name/and another one/song.mid");

class LongTextLayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(LongTextLayoutTest, ShowWholeOrInTheirToolTips)
{
    for (const int resource : {kMIDIFilePageResource, kPatchesPageResource}) {
        DialogTemplate dialog = LoadDialogResource(resource);
        dialog.fontPoints = GetParam();
        dialog.popup = true;  // a window of its own, so that it can be shown alone
        BaseDialog window(nullptr, dialog, [](const DialogControl& control, QWidget* parent) -> QWidget* {
            if (control.id != kTrackList || control.kind != ControlKind::ListBox) return nullptr;
            auto* tracks = new TrackListBox(parent);
            tracks->SetHeaderColour(kRed);
            return tracks;
        });
        window.SetControlText(kPathField, kLongPath);
        if (auto* tracks = window.Control<TrackListBox>(kTrackList)) {
            tracks->AddLine(Text(kTrackListHeader), TrackListBox::Line::kHeader);
            tracks->AddLine(Text(kCantOpenFileLine), TrackListBox::Line::kNote);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.CutTexts(), QStringList()) << resource << " at " << GetParam() << " points";
        test::SaveScreenshot(window, "layout-" + std::to_string(resource) + "-" + std::to_string(GetParam()) + "pt");
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, LongTextLayoutTest, ::testing::ValuesIn(kFontPoints),
                         [](const auto& param) { return std::to_string(param.param) + "Points"; });

} // namespace
} // namespace sevrak::ui
