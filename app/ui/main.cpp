// sevrak: the desktop converter.
#include <QApplication>
#include <QCommandLineParser>

#include "app/ui/main_frame.h"
#include "platform/program_arguments.h"
#include "platform/temp_file.h"
#include "platform/version.h"

int main(int argc, char** argv)
{
    sevrak::RemoveTempFilesOnSignals();  // a stopped run leaves no half-written copy beside a file
    // --help and --version print and end, with or without a display.
    if (sevrak::AsksOnlyForHelpOrVersion(argc, argv)) qputenv("QT_QPA_PLATFORM", sevrak::kPrintingPlatform);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sevrak"));
    QApplication::setDesktopFileName(QStringLiteral("sevrak"));
    QApplication::setApplicationVersion(QLatin1String(sevrak::kVersion.data(), sevrak::kVersion.size()));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Converts Standard MIDI Files into XM modules."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("MIDI files to open on the MIDI File page; several are converted as one batch."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    sevrak::ui::sevrakApp program;
    return program.Run(parser.positionalArguments());
}
