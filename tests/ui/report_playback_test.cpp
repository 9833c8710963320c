// The report's Play buttons: the converted module from memory through SDL's
// "disk" driver, the MIDI file through the preview's "file" driver, one at a
// time, and nothing playing on once the report is answered in any way.
#include "app/ui/info_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/report_playback.h"
#include "app/ui/main_frame.h"
#include "controls/text.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/module_player.h"
#include "tests/support/module_audio.h"
#include "tests/ui/desktop_fixture.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;

// The cast result is used unchecked, so `report` has to be an InfoDialog.
QPushButton* Button(QWidget* report, int id)
{
    return qobject_cast<InfoDialog*>(report)->Control<QPushButton>(id);
}

// Uses the error code form of file_size, so that a file not created yet counts as 0 bytes instead
// of throwing. That lets a test poll from before the first sound is written.
size_t ModuleSoundBytes()
{
    std::error_code ec;
    const auto size = fs::file_size(test::ModuleSoundFile(), ec);
    return ec ? 0 : static_cast<size_t>(size);
}

class ReportPlayTest : public DesktopTest {
protected:
    // The module audio setting is global to the process and outlives a test. Some tests swap in a
    // zero delay or a driver that does not exist, so the usual one is put back for the next test.
    void TearDown() override { SetModuleAudio(test::TestModuleAudio()); }

    // Converts the example song with the shipped patch set; `answers` take the report and what follows.
    void Convert(MainFrame& frame, std::vector<test::ModalAnswers::Answer> answers)
    {
        // The poll timer has to run before the click, because the report comes up and is answered
        // inside the click's own handling. The count can therefore be checked right after it.
        test::ModalAnswers answered(answers);
        QTest::mouseClick(frame.Dialog().Control(sevrakDialog::kConvert), Qt::LeftButton);
        EXPECT_GE(answered.Answered(), 1u);
    }
};

TEST_F(ReportPlayTest, PlayXMSoundsTheModuleThatSAVEWritesToItsEnd)
{
    SetModuleAudio(test::TestModuleAudio(0));  // as fast as it renders
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    std::vector<uint8_t> played;
    Convert(*frame, {[&](QWidget* modal) {
        auto* report = qobject_cast<InfoDialog*>(modal);
        ASSERT_NE(report, nullptr);
        QPushButton* play = Button(report, InfoDialog::kPlayModule);
        EXPECT_EQ(play->text(), Text(kPlayModuleText));
        EXPECT_EQ(Button(report, InfoDialog::kPlayMIDI)->text(), Text(kPlayMIDIText));
        EXPECT_TRUE(play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_EQ(play->text(), Text(kStopModuleText));
        test::SaveScreenshot(*report, "report-playing");
        // The song ends by itself.
        QTRY_COMPARE_WITH_TIMEOUT(play->text(), Text(kPlayModuleText), 60000);
        EXPECT_FALSE(report->Playback().ModulePlaying());
        // Takes a copy while the report is still open, since the comparisons with the saved file
        // and the rendered sound come after it has been answered.
        played = report->Playback().Module();
        QTest::mouseClick(report->Control(InfoDialog::kSave), Qt::LeftButton);
    }});
    ASSERT_FALSE(played.empty());
    // The player's bytes and the saved file must be identical, so what the user hears is what SAVE
    // writes.
    EXPECT_EQ(test::ReadBytes(folder_.dir().Path("song.xm")), std::string(played.begin(), played.end()));

    const std::vector<float> sent = test::ReadFloats(test::ModuleSoundFile());
    const std::vector<float> rendered = test::RenderModule(played);
    // Spans own no samples, so both vectors stay named locals for as long as the spans are used.
    const std::span<const float> heard = test::Sounding(sent), expected = test::Sounding(rendered);
    ASSERT_GT(expected.size(), size_t{kModuleRate} * test::kStereo);  // over a second of sound
    // The lengths may differ by up to the module's first row. Dividing by kStereo turns samples
    // into frames to match this limit; at a rate of 48000, for example, a row of 0.12 s would
    // allow 5760 frames.
    const double rowFrames = test::FirstRowSeconds(played) * kModuleRate;
    EXPECT_LE(std::abs(static_cast<double>(heard.size()) - static_cast<double>(expected.size())) / test::kStereo,
              rowFrames);
    // The tolerance leaves room for float rounding and little else, so a change of volume or a
    // resampling on the way to the device would fail here.
    EXPECT_LE(test::LargestDifference(heard, expected), 1e-6f);
}

// SAVE, Cancel, Esc and the close box each stop the module at once, well
// before the song's end.
TEST_F(ReportPlayTest, EveryAnswerToTheReportStopsTheModule)
{
    // One way to answer the report, with `saves` telling whether song.xm must exist afterwards.
    // The name labels failures through SCOPED_TRACE.
    struct Way {
        const char* name;
        std::function<void(InfoDialog&)> answer;
        bool saves;
    };
    const Way ways[] = {
        {"SAVE", [](InfoDialog& r) { QTest::mouseClick(r.Control(InfoDialog::kSave), Qt::LeftButton); }, true},
        {"Cancel", [](InfoDialog& r) { QTest::mouseClick(r.Control(InfoDialog::kCancel), Qt::LeftButton); }, false},
        {"Esc", [](InfoDialog& r) { QTest::keyClick(&r, Qt::Key_Escape); }, false},
        {"CloseBox", [](InfoDialog& r) { r.close(); }, false},
    };
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The SAVE round leaves song.xm behind, which would make the Cancel round look as if it
        // had saved. Removing a file that is not there is no error, so the first round passes too.
        fs::remove(folder_.dir().Path("song.xm"));
        std::vector<uint8_t> module;
        size_t written = 0;
        Convert(*frame, {[&](QWidget* modal) {
            auto& report = *qobject_cast<InfoDialog*>(modal);
            QTest::mouseClick(Button(&report, InfoDialog::kPlayModule), Qt::LeftButton);
            ASSERT_TRUE(report.Playback().ModulePlaying());
            // Waits until sound has reached the file. Otherwise an answer could come before the
            // device had written anything, and the stop would prove nothing.
            QTRY_VERIFY_WITH_TIMEOUT(ModuleSoundBytes() > 0, 20000);
            module = report.Playback().Module();
            way.answer(report);
            // Checked without waiting, so the stop has to happen within the answer itself and not
            // in a later event.
            EXPECT_FALSE(report.Playback().ModulePlaying());
            EXPECT_FALSE(report.isVisible());
            // The size right after the answer is the reference: if the device were still open, the
            // file would grow during the wait that follows.
            written = ModuleSoundBytes();
        }});
        QTest::qWait(100);
        EXPECT_EQ(ModuleSoundBytes(), written);  // the device is closed
        // Bytes become float samples here, 400000 bytes being 100000 samples. Fewer than the full
        // render has means that the answer cut the song short.
        EXPECT_LT(written / sizeof(float), test::RenderModule(module).size());
        EXPECT_EQ(fs::exists(folder_.dir().Path("song.xm")), way.saves);
    }
}

// The MIDI File page's preview, the report's MIDI and the module share the
// sound: each start stops the others, and the page reads Play afterwards.
TEST_F(ReportPlayTest, OneSoundsAtATimeAndThePagesPreviewStaysRight)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    dialog.OpenMIDIFile(Song());
    MIDIFileDialog& page = dialog.MIDIFile();
    // The page's preview is already sounding when the conversion starts, so the report's first
    // play has something to stop.
    QTest::mouseClick(page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay), Qt::LeftButton);
    ASSERT_TRUE(page.IsPlaying());

    Convert(*frame, {[&](QWidget* modal) {
        auto& report = *qobject_cast<InfoDialog*>(modal);
        QPushButton* playModule = Button(&report, InfoDialog::kPlayModule);
        QPushButton* playMIDI = Button(&report, InfoDialog::kPlayMIDI);
        QTest::mouseClick(playModule, Qt::LeftButton);
        // Nothing has touched the page since its own Play, so it is the report's start that ended
        // the preview.
        EXPECT_FALSE(page.IsPlaying());
        EXPECT_TRUE(report.Playback().ModulePlaying());

        QTest::mouseClick(playMIDI, Qt::LeftButton);
        EXPECT_FALSE(report.Playback().ModulePlaying());
        EXPECT_EQ(playModule->text(), Text(kPlayModuleText));
        EXPECT_EQ(playMIDI->text(), Text(kStopMIDIText));
        // The end of the page's play, handed on late, leaves the report's play alone.
        QTest::qWait(200);
        EXPECT_TRUE(report.Playback().MIDIPlaying());
        EXPECT_EQ(playMIDI->text(), Text(kStopMIDIText));

        // Goes back the other way, from MIDI to module, so that both directions of the switch are
        // covered.
        QTest::mouseClick(playModule, Qt::LeftButton);
        EXPECT_FALSE(report.Playback().MIDIPlaying());
        EXPECT_EQ(playMIDI->text(), Text(kPlayMIDIText));
        // Leaves the MIDI file sounding for Cancel to stop, as the module's stop on Cancel has a
        // test of its own.
        QTest::mouseClick(playMIDI, Qt::LeftButton);
        QTest::mouseClick(report.Control(InfoDialog::kCancel), Qt::LeftButton);
        EXPECT_FALSE(report.Playback().MIDIPlaying());
        EXPECT_FALSE(report.Playback().ModulePlaying());
    }});
    // Gives end notices still in the event queue time to arrive before the page's state is read.
    QTest::qWait(100);
    QPushButton* pagePlay = page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    EXPECT_FALSE(page.IsPlaying());
    EXPECT_EQ(pagePlay->text(), "Play");
    // The page must still be able to start after the report took the sound from it. The second
    // click ends the play, and the wait allows for an end that is reported late.
    QTest::mouseClick(pagePlay, Qt::LeftButton);
    EXPECT_TRUE(page.IsPlaying());
    QTest::mouseClick(pagePlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page.IsPlaying(), 20000);
}

TEST_F(ReportPlayTest, WithoutASoundDevicePlayXMSaysSoAndStaysReady)
{
    // SDL has no driver of this name, so opening the device fails and the click leads to the error
    // box.
    SetModuleAudio({.driver = "sevrak-no-such-driver"});
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    QString caption, text;
    QStringList cut;
    // Runs while the report's own answer is still on the stack. It stores the texts in the outer
    // variables, to be compared once both dialogs are gone.
    const auto answerError = [&](QWidget* modal) {
        auto* error = qobject_cast<ErrorDialog*>(modal);
        ASSERT_NE(error, nullptr);
        caption = error->windowTitle();
        text = error->ControlText(ErrorDialog::kText);
        cut = error->CutTexts();
        test::SaveScreenshot(*error, "report-no-sound-device");
        QTest::mouseClick(error->Control(ErrorDialog::kOK), Qt::LeftButton);
    };
    Convert(*frame, {[&](QWidget* modal) {
        auto& report = *qobject_cast<InfoDialog*>(modal);
        QPushButton* play = Button(&report, InfoDialog::kPlayModule);
        {
            // A timer of its own: the report's answer is still running.
            test::ModalAnswers errors({answerError});
            QTest::mouseClick(play, Qt::LeftButton);
            // Holds right after the click, so the error box is shown and answered before the click
            // returns.
            EXPECT_EQ(errors.Answered(), 1u);
        }
        EXPECT_EQ(play->text(), Text(kPlayModuleText));
        EXPECT_TRUE(play->isEnabled());
        EXPECT_FALSE(report.Playback().ModulePlaying());
        // A working driver is set while the same report stays open. The next click plays, which
        // shows that the setting is read at each start and that the failure left nothing behind to
        // block it.
        SetModuleAudio(test::TestModuleAudio());
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_EQ(play->text(), Text(kStopModuleText));
        QTest::mouseClick(report.Control(InfoDialog::kCancel), Qt::LeftButton);
    }});
    EXPECT_EQ(caption, Text(kModulePlayErrorCaption));
    EXPECT_EQ(text, Text(kNoSoundDeviceForModuleText));
    EXPECT_EQ(cut, QStringList());
}

} // namespace
} // namespace sevrak::ui
