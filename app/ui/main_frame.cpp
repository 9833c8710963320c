/*
 * Builds the fixed-size window around the main dialog and passes closing, session end and dropped
 * files on to it. The central widget doubles as state: while it is something other than the main
 * dialog, Busy() is true, and closing and drops are refused. Closing by EXIT and closing by the
 * window both end in closeEvent, which lets the dialog save its settings unless EXIT has set
 * exiting_ first.
 */
#include "app/ui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSessionManager>
#include <QStatusBar>

#include "app/ui/progress_gadget.h"
#include "controls/bitmaps.h"
#include "controls/look.h"
#include "platform/version.h"

namespace sevrak::ui {

namespace {

QString Title() { return QStringLiteral("Sevrak v") + QLatin1String(kVersion.data(), kVersion.size()); }
QString IdleNotice() { return Title() + QStringLiteral(" - MIDI files to XM modules"); }

// The files among what is dropped, in its order: one to open, several for a batch.
std::vector<std::string> LocalFiles(const QMimeData* data)
{
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    // Keeps the order of the drop, which matters later: the first path becomes the file whose
    // tracks are shown. Folders and remote URLs are passed over.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

} // namespace

MainFrame::MainFrame()
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(Title());
    setWindowIcon(ProgramIcon());
    dialog_ = new sevrakDialog(this, *this);
    setCentralWidget(dialog_);
    connect(dialog_, &sevrakDialog::exitRequested, this, [this] {
        // Must be set before close(), which runs closeEvent at once and reads the flag there.
        exiting_ = true;
        close();
    });

    auto* statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);
    statusBar->setFixedHeight(kStatusBarHeight);
    gadget_ = new ProgressGadget(IdleNotice(), statusBar);
    QFont bold = DialogFont(dialog_->Template());
    bold.setBold(true);
    gadget_->setFont(bold);
    statusBar->addWidget(gadget_, 1);
    setStatusBar(statusBar);

    setFixedSize(dialog_->width(), dialog_->height() + kStatusBarHeight);
    setAcceptDrops(true);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        // The session may end without a closeEvent, so the settings are saved here too, except
        // while a job has the frame.
        if (!Busy()) dialog_->CanClose();
    });
}

void MainFrame::SetClient(QWidget* client)
{
    // setCentralWidget alone would delete the widget it replaces. Taking the old one out first and
    // making it a hidden child of the frame keeps the main dialog alive for its return.
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->setParent(this);
    }
    setCentralWidget(client);
    client->show();
}

void MainFrame::ShowStatus(std::string_view text)
{
    gadget_->SetIdleText(text.empty() ? IdleNotice().toStdString() : std::string(text));
}

void MainFrame::ShowNormal()
{
    if (isMinimized()) showNormal();
    show();
    raise();
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    // The wait panel refuses: a job is running.
    if (Busy()) {
        event->ignore();
        return;
    }
    if (!exiting_) dialog_->CanClose();
    event->accept();
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (!Busy() && !LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> files = LocalFiles(event->mimeData());
    if (Busy() || files.empty()) return;
    dialog_->OpenMIDIFiles(files);
    event->acceptProposedAction();
}

int sevrakApp::Run(const QStringList& files)
{
    ApplyLook(*qApp);
    InstallMessagePump();
    MainFrame frame;
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    // The files are chosen before the frame is shown, so the window first appears with them in
    // place.
    if (!paths.empty()) frame.Dialog().OpenMIDIFiles(paths);
    frame.show();
    return QApplication::exec();
}

} // namespace sevrak::ui
