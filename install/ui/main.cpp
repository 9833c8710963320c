// sevrak-install: installs the converter from the folder it is started from.
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "install/installer.h"
#include "install/ui/install_dialog.h"
#include "platform/file_search.h"

int main(int argc, char** argv)
{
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
