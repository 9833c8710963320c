// Helpers of the desktop tests: answering modal dialogs as a user would,
// saving screenshots, and a program started over a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/module_player.h"
#include "tests/support/temp_dir.h"

// Failures print Qt's texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace sevrak::test {

// Makes the line `name` of `list` current (the last of that name), as the
// arrow keys would, and presses `key` on it.
inline void PressOnLine(QListWidget* list, const QString& name, Qt::Key key)
{
    const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << name.toStdString();
    list->setCurrentItem(found.back());
    QTest::keyClick(list, key);
}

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

// Where the tests' modules play: SDL's "disk" driver into a file per process,
// in real time, so that a play goes on until the test stops it.
inline std::string ModuleSoundFile()
{
    return (std::filesystem::temp_directory_path() / ("sevrak-module-" + std::to_string(getpid()) + ".raw")).string();
}
inline ModuleAudio TestModuleAudio(int diskDelayMs = -1)
{
    return {.driver = "disk", .file = ModuleSoundFile(), .diskDelayMs = diskDelayMs};
}

// The texts of a list's items, in order.
inline QStringList ListTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Double-clicks the last item of the list with this text, as a user does:
// a click and then the double click itself.
inline void DoubleClickItem(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    list->setCurrentItem(found.back());
    list->scrollToItem(found.back());
    const QPoint at = list->visualItemRect(found.back()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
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
