// Helpers of the desktop tests: answering modal dialogs as a user would,
// saving screenshots, and a program started over a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Failures print Qt's texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace sevrak::test {

// Calls `answer` for each modal dialog that comes up while it lives, in
// order; the answer must close the dialog.
class ModalAnswers {
public:
    using Answer = std::function<void(QWidget* dialog)>;
    explicit ModalAnswers(std::vector<Answer> answers) : answers_(std::move(answers))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~ModalAnswers() { timer_.stop(); }
    size_t Answered() const { return next_; }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_ || next_ >= answers_.size()) return;
        if (!modal->isVisible()) return;
        last_ = modal;
        answers_[next_++](modal);
    }

    std::vector<Answer> answers_;
    size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// Where the tests' previews render their sound, one file per process.
inline std::string PreviewSoundFile()
{
    return (std::filesystem::temp_directory_path() / ("sevrak-preview-" + std::to_string(getpid()) + ".wav")).string();
}

// Saves a picture of the widget into the build folder's screenshots.
inline void SaveScreenshot(QWidget& widget, const std::string& name)
{
    QDir().mkpath(QStringLiteral(SEVRAK_SCREENSHOT_DIR));
    widget.grab().save(QStringLiteral(SEVRAK_SCREENSHOT_DIR "/%1.png").arg(QString::fromStdString(name)));
}

// A program start from an empty folder of its own, with its own config home.
class ProgramFolder {
public:
    ProgramFolder() : inside_(dir_.path())
    {
        std::filesystem::create_directories(dir_.path() / "config");
        setenv("XDG_CONFIG_HOME", dir_.Path("config").c_str(), 1);
    }
    ~ProgramFolder() { unsetenv("XDG_CONFIG_HOME"); }

    TempDir& dir() { return dir_; }
    // A settings file in the start-up folder.
    void WriteSettings(const std::string& lines) { dir_.Write("SEVRAK.INI", "[Config]\n" + lines); }

private:
    TempDir dir_;
    InDirectory inside_;
};

} // namespace sevrak::test
