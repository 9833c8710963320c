// A group frame: an etched rectangle whose top line runs through the middle
// of its title, as the dialog templates place their groups.
#pragma once

#include <QWidget>

namespace sevrak::ui {

class GroupBox : public QWidget {
    Q_OBJECT
public:
    GroupBox(const QString& title, QWidget* parent);

    QString title() const { return title_; }
    // True when the title fits between the frame's corners.
    bool Fits() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int TitleLeft() const;

    QString title_;
};

} // namespace sevrak::ui
