// A tab of the main dialog: a grey (cyan while focused) face with its
// title, a triangle in its corner that is bright while its page is shown.
// The tab of the page shown has a white face, so that it stands out from
// the others at a glance.
#pragma once

#include <QPolygon>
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
    // Where the corner triangle and the title are drawn.
    QPolygon Corner() const;
    QRect TitleRect() const;

    bool selected_ = false;
};

} // namespace sevrak::ui
