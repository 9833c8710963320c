// sevrak-install: installs the converter from the folder it is started from.
#include <QApplication>
#include <QCommandLineParser>
#include <QPalette>
#include <QStyleFactory>

#include "install/installer.h"
#include "install/ui/install_dialog.h"
#include "platform/file_search.h"
#include "platform/program_arguments.h"
#include "platform/temp_file.h"
#include "platform/version.h"

int main(int argc, char** argv)
{
    sevrak::RemoveTempFilesOnSignals();  // a stopped run leaves no half-written copy beside a file
    // --help and --version print and end, with or without a display, before any window.
    if (sevrak::AsksOnlyForHelpOrVersion(argc, argv)) qputenv("QT_QPA_PLATFORM", sevrak::kPrintingPlatform);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sevrak-install"));
    QApplication::setApplicationVersion(QLatin1String(sevrak::kVersion.data(), sevrak::kVersion.size()));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString::fromUtf8(sevrak::kInstallerDescription.data(), sevrak::kInstallerDescription.size()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor(192, 192, 192));
    palette.setColor(QPalette::Button, QColor(192, 192, 192));
    app.setPalette(palette);

    sevrak::DesktopMenu menu;
    sevrak::ui::InstallDialog dialog(sevrak::ProgramDirectory(), menu);
    dialog.exec();
    return 0;
}
