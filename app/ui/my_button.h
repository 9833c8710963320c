// A tab of the main dialog: a grey (cyan while focused) face with its
// title, a triangle in its corner that is bright while its page is shown.
#pragma once

#include <QPushButton>

namespace sevrak::ui {

class MyButton : public QPushButton {
    Q_OBJECT
public:
    MyButton(const QString& title, QWidget* parent);

    bool Selected() const { return selected_; }
    void SetSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

} // namespace sevrak::ui
