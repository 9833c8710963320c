/*
 * Fills the patch-set page from the settings record and writes edits back as they are made, so the
 * record and not the window holds the state. The name and XI fields store whatever text is put
 * into them, by the page too, under the program or drum XI selected at that moment. The combo
 * boxes must therefore show the right entry before a text is set. ShowProgram and ShowDrums rely
 * on that order, and Refresh followed by ShowDrums brings the window up to date after a load or
 * save.
 */
#include "app/ui/patches_page.h"

#include <algorithm>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/main_dialog.h"
#include "controls/text.h"
#include "engine/conversion_job.h"
#include "instruments/ui/drum_xi_dialog.h"
#include "instruments/ui/message_dialogs.h"
#include "instruments/ui/wav_dialogs.h"
#include "patches/patch_set_file.h"
#include "patches/patches_page.h"
#include "patches/ui/xi_file_dialog.h"
#include "platform/file_search.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kPatchesResource = 2003;

// The folder of the current patch-set file, with its name proposed.
QString StartOfFileDialog(const std::string& patchFile)
{
    return patchFile.empty() ? QString::fromStdString(CurrentDirectory()) : QString::fromStdString(patchFile);
}

} // namespace

PatchesDialog::PatchesDialog(ConvSettings& settings, FrameHost& frame, QWidget& mainDialog)
    : Page(settings, kPatchesResource, kHelpPatchesPage), frame_(frame), mainDialog_(mainDialog)
{
}

int PatchesDialog::Program() const
{
    return Window()->Control<QComboBox>(kProgram)->currentIndex();
}

// A combo box without entries has index -1, as the kit list has after the clear in ShowDrums; that
// counts as kit 0.
int PatchesDialog::DrumKit() const
{
    return std::max(0, Window()->Control<QComboBox>(kDrumKit)->currentIndex());
}

int PatchesDialog::DrumXI() const
{
    return DrumXIIndex(DrumKit(), Window()->Control<QComboBox>(kDrumXINumber)->currentIndex());
}

// Every connection made here has the window as its context, so it ends when Hide deletes the
// window, and the next Show connects the new window afresh.
void PatchesDialog::SetUp(BaseDialog& window)
{
    auto* program = window.Control<QComboBox>(kProgram);
    program->addItems(Texts(ProgramItems()));
    program->setCurrentIndex(0);
    window.Control<QComboBox>(kModSens)->addItems(Texts(ModSensItems()));
    auto* drumChannel = window.Control<QComboBox>(kDrumChannel);
    drumChannel->addItems(Texts(DrumChannelItems()));
    window.Control<QComboBox>(kDrumXINumber)->addItems(Texts(DrumXINumberItems()));

    // Every text put into a field, by the user or by the page, is stored.
    QObject::connect(window.Control<QLineEdit>(kName), &QLineEdit::textChanged, &window, [this](const QString& text) {
        settings_.Name[Program()] = ClipProgramName(text.toStdString());
    });
    QObject::connect(window.Control<QLineEdit>(kXIFile), &QLineEdit::textChanged, &window,
                     [this](const QString& text) { SetProgramXI(settings_, Program(), text.toStdString()); });
    QObject::connect(window.Control<QLineEdit>(kDrumXIFile), &QLineEdit::textChanged, &window,
                     [this](const QString& text) { SetDrumXI(settings_, DrumXI(), text.toStdString()); });

    // The text handlers are connected by now, so a text that changes a field here is also written
    // back, the name by way of ClipProgramName.
    Refresh();
    // The number is set first, since ShowDrums reads it through DrumXI to find the path to show.
    window.Control<QComboBox>(kDrumXINumber)->setCurrentIndex(0);
    ShowDrums(0);

    // The activated signal comes from a user's choice only, so the page's own setCurrentIndex
    // calls run none of these combo box handlers.
    QObject::connect(program, &QComboBox::activated, &window, [this] { ShowProgram(); });
    QObject::connect(window.Control<QComboBox>(kModSens), &QComboBox::activated, &window,
                     [this](int index) { settings_.ModSens[Program()] = static_cast<int16_t>(index); });
    QObject::connect(drumChannel, &QComboBox::activated, &window,
                     [this](int index) { settings_.DrumChan = static_cast<int16_t>(index); });
    QObject::connect(window.Control<QComboBox>(kDrumKit), &QComboBox::activated, &window,
                     [this](int kit) { ShowDrums(kit); });
    QObject::connect(window.Control<QComboBox>(kDrumXINumber), &QComboBox::activated, &window,
                     [this] { ShowDrums(DrumKit()); });
    const auto onClick = [&window](int id, auto action) {
        QObject::connect(window.Control<QPushButton>(id), &QPushButton::clicked, &window, action);
    };
    onClick(kLoad, [this] { Load(); });
    onClick(kSave, [this] { Save(); });
    onClick(kBrowseXI, [this] { BrowseXI(kXIFile, Text(ProgramChooserCaption(Program()))); });
    // Kit and number are read at the click, so the caption is for the drum XI under which the
    // chosen path will be stored.
    onClick(kBrowseDrumXI, [this] {
        const int number = Window()->Control<QComboBox>(kDrumXINumber)->currentIndex();
        BrowseXI(kDrumXIFile, Text(DrumChooserCaption(settings_, DrumKit(), number)));
    });
    onClick(kEditDrumXI, [this] { EditDrumXI(); });
    onClick(kCreateXI, [this] { CreateXI(); });
}

void PatchesDialog::ShowProgram()
{
    const int p = Program();
    // The texts are copied first: putting one into its field stores it again.
    const QString name = QString::fromStdString(settings_.Name[p]);
    const QString xi = QString::fromStdString(settings_.Inst[p]);
    Window()->SetControlText(kName, name);
    Window()->SetControlText(kXIFile, xi);
    Window()->Control<QComboBox>(kModSens)->setCurrentIndex(settings_.ModSens[p]);
}

void PatchesDialog::ShowDrums(int kit)
{
    auto* kits = Window()->Control<QComboBox>(kDrumKit);
    const QStringList items = Texts(DrumKitItems(settings_));
    kits->clear();  // a set loaded may hold other kits
    kits->addItems(items);
    // A kit the set does not have falls back to the last one: kit 3 asked of a set with two kits
    // gives 1.
    kits->setCurrentIndex(std::clamp(kit, 0, static_cast<int>(items.size()) - 1));
    kits->setEnabled(items.size() > 1);  // a set of the standard kit only has nothing to choose
    // This comes last because the field's handler stores the text under DrumXI(). With the former
    // kit still selected, the new kit's path would be written over the former kit's.
    Window()->SetControlText(kDrumXIFile, QString::fromStdString(DrumXIPath(settings_, DrumXI())));
}

// Leaves the kit list and the drum XI field alone, so each caller follows it with ShowDrums.
void PatchesDialog::Refresh()
{
    ShowProgram();
    // The record holds the row number itself: a DrumChan of 10 selects row 10.
    Window()->Control<QComboBox>(kDrumChannel)->setCurrentIndex(settings_.DrumChan);
    Window()->SetControlText(kPatchFile, QString::fromStdString(settings_.PatchConfigFile));
}

// A cancelled dialog or a failed load returns before a control is touched. After a load the
// selected program stays, now with the new set's data, while the drum controls go back to the
// first kit and number.
void PatchesDialog::Load()
{
    QFileDialog dialog(Window(), Text(kLoadPatchSetTitle), StartOfFileDialog(settings_.PatchConfigFile),
                       Text(kPatchSetFilter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!settings_.PatchConfigFile.empty()) dialog.selectFile(QString::fromStdString(settings_.PatchConfigFile));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string chosen = dialog.selectedFiles().first().toStdString();
    const bool loaded = LoadPatchSetCommand(chosen, settings_, [this](std::string_view text, std::string_view caption) {
        ShowErrorDialog(Window(), Text(JobMessageText(text, caption)), Text(caption), false);
    });
    if (!loaded) return;
    Refresh();
    Window()->Control<QComboBox>(kDrumXINumber)->setCurrentIndex(0);
    ShowDrums(0);
}

// Keeps the selected program, kit and drum number, unlike Load, which resets the last two.
void PatchesDialog::Save()
{
    QFileDialog dialog(Window(), Text(kSavePatchSetTitle), StartOfFileDialog(settings_.PatchConfigFile),
                       Text(kPatchSetFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's dialog then accepts the name of an existing file without asking its own overwrite
    // question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!settings_.PatchConfigFile.empty()) dialog.selectFile(QString::fromStdString(settings_.PatchConfigFile));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    if (!SavePatchSetCommand(dialog.selectedFiles().first().toStdString(), settings_)) return;
    // As a module's SAVE says it; the set is now the file written.
    frame_.ShowStatus(SavedText(settings_.PatchConfigFile));
    // The set now names its XIs as the new file does.
    Refresh();
    ShowDrums(DrumKit());
}

void PatchesDialog::BrowseXI(int field, const QString& caption)
{
    // A relative XI path of the patch set counts from the patch set's folder.
    const std::string text = Window()->ControlText(field).toStdString();
    // An empty field is passed on as it is, not resolved against the patch set's folder.
    std::string path = ChooserStartPath(text.empty() ? text : ResolvePatchPath(settings_, text));
    XIFileDialog chooser(Window(), path, caption);
    // Setting the field is enough to store the path, since its textChanged handler writes it to
    // the record. Cancelling changes neither.
    if (chooser.exec() == QDialog::Accepted) Window()->SetControlText(field, QString::fromStdString(path));
}

// Works on the file that the field names and leaves the field itself as it was; with an empty
// field no editor opens.
void PatchesDialog::EditDrumXI()
{
    const std::string path = Window()->ControlText(kDrumXIFile).toStdString();
    if (path.empty()) return;
    DrumXIDialog editor(Window(), ResolvePatchPath(settings_, path), DrumXIOwner(settings_, DrumKit()));
    editor.exec();
}

// Asks for the WAV, then the key, then converts. Cancelling either dialog ends it before the wait
// panel goes up. The XI made is not entered into a field of the page.
void PatchesDialog::CreateXI()
{
    std::string wav = WAVChooserStartPath();
    WAVFileDialog chooser(Window(), wav, Text(kChooseWAVCaption));
    if (chooser.exec() != QDialog::Accepted || wav.empty()) return;
    NoteWAVChosen(wav);
    // Only keys the WAV's rate can be tuned on; with none the conversion
    // below says why.
    const SampleKeys offered = KeysForWAV(wav);
    // Remains the key for the conversion when no keys are offered and the key dialog is skipped.
    int key = kDefaultSampleKey;
    if (!offered.keys.empty()) {
        NoteDialog note(Window(), Text(kChooseKeyCaption), key, offered);
        if (note.exec() != QDialog::Accepted) return;
    }

    // Put up only once all choices are made, because it takes the main dialog's place while the
    // conversion runs.
    WaitPanel wait(frame_, mainDialog_);
    const WAVToXIResult made = ConvertWAVToXI(wav, chooser.Options(), key);
    if (!made.ok) {
        // The message comes while the panel still stands in.
        ShowErrorDialog(wait.Panel(), Text(made.errorText), Text(made.errorCaption), true);
        return;
    }
    // The main dialog comes back before the report opens, which is why the report's parent is the
    // frame window and not the panel.
    wait.Restore();
    if (ConversionInfoDue(chooser.Options())) {
        SampleConvInfoDialog report(frame_.FrameWindow(), made.info);
        report.exec();
    }
}

} // namespace sevrak::ui
