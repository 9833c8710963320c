// Writes the program's icon as PNGs of the freedesktop sizes:
// make-icon FOLDER puts FOLDER/hicolor/NxN/apps/sevrak.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "controls/bitmaps.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icon FOLDER\n");
        return 2;
    }
    // Qt picks its platform plugin while the application object is built, so the variable has to
    // be set first. The offscreen plugin lets the program run on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const int size : {16, 32, 48, 64, 128}) {
        // The size fills both places of %2, so 16 gives FOLDER/hicolor/16x16/apps.
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) ||
            !sevrak::ui::ProgramIconImage(size).save(folder + QStringLiteral("/sevrak.png"))) {
            std::fprintf(stderr, "make-icon: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
