// sevrak-install: installs the converter from the folder it is started from.
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "install/installer.h"
#include "install/ui/install_dialog.h"
#include "platform/file_search.h"
#include "platform/temp_file.h"

int main(int argc, char** argv)
{
    sevrak::RemoveTempFilesOnSignals();  // a stopped run leaves no half-written copy beside a file
    QApplication app(argc, argv);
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
