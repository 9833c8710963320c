/*
 * Shows help in one reusable window per top-level window. ShowHelp finds or makes the HelpWindow
 * that is a direct child of the caller's window, and ShowContext loads the file at the context's
 * anchor or writes a message in its place. The path is shared by every window through
 * HelpFilePath, so SetHelpFile has to run before ShowHelp; until then the path is empty and the
 * message appears.
 */
#include "controls/help_window.h"

#include <QFileInfo>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/help.h"

namespace sevrak::ui {

// Qt::Window makes this a top-level window although it has a parent, and the parent still deletes
// it. Closing only hides it, so the next ShowHelp finds the same object.
HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window), browser_(new QTextBrowser(this))
{
    setWindowTitle(tr("Sevrak Help"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->setOpenExternalLinks(true);
    // It closes as a document window does.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    resize(560, 480);
}

void HelpWindow::ShowContext(const std::string& helpFile, int context)
{
    context_ = context;
    const QString path = QString::fromStdString(helpFile);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        browser_->setPlainText(tr("The help file %1 was not found beside the program's data.")
                                   .arg(QString::fromUtf8(kHelpFileName.data(), kHelpFileName.size())));
    } else {
        QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        url.setFragment(QString::fromStdString(HelpAnchor(context)));
        browser_->setSource(url);
    }
    // An already open window may be hidden or behind others, so all three calls are needed.
    show();
    raise();
    activateWindow();
}

QString HelpWindow::Document() const
{
    return browser_->toPlainText();
}

namespace {
std::string& HelpFilePath()
{
    static std::string path;
    return path;
}
} // namespace

void SetHelpFile(const std::string& path)
{
    HelpFilePath() = path;
}

const std::string& HelpFile()
{
    return HelpFilePath();
}

HelpWindow* ShowHelp(QWidget* from, int context)
{
    QWidget* owner = from->window();
    // Searching direct children only keeps the help window of a nested dialog from being taken for
    // this window's own.
    auto* help = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!help) help = new HelpWindow(owner);
    help->ShowContext(HelpFile(), context);
    return help;
}

} // namespace sevrak::ui
