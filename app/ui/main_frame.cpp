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

QString FirstLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
    return {};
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
        if (!Busy()) dialog_->CanClose();
    });
}

void MainFrame::SetClient(QWidget* client)
{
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
    if (!Busy() && !FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event)
{
    const QString file = FirstLocalFile(event->mimeData());
    if (Busy() || file.isEmpty()) return;
    dialog_->OpenMIDIFile(file.toStdString());
    event->acceptProposedAction();
}

int sevrakApp::Run(const QStringList& files)
{
    ApplyLook(*qApp);
    InstallMessagePump();
    MainFrame frame;
    if (!files.isEmpty()) frame.Dialog().OpenMIDIFile(files.first().toStdString());
    frame.show();
    return QApplication::exec();
}

} // namespace sevrak::ui
