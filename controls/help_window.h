// Context help: the help file shown at the anchor of a context number, in
// a window of its own that belongs to the window it was asked from.
#pragma once

#include <QWidget>
#include <string>

class QTextBrowser;

namespace sevrak::ui {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* owner);

    void ShowContext(const std::string& helpFile, int context);
    int Context() const { return context_; }
    QString Document() const;  // what the window shows, as plain text

private:
    QTextBrowser* browser_;
    int context_ = 0;
};

// The program's help file, set while the main dialog is built.
void SetHelpFile(const std::string& path);
const std::string& HelpFile();

// Opens (or brings up) the help window of `from`'s window at `context`.
// A missing help file is said in the window itself.
HelpWindow* ShowHelp(QWidget* from, int context);

} // namespace sevrak::ui
