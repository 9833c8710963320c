// A static text as the templates mean it: tabs to stops of eight average
// characters, words wrapped, nothing drawn behind it, cut at its edges.
#pragma once

#include <QWidget>

namespace sevrak::ui {

class StaticText : public QWidget {
    Q_OBJECT
public:
    StaticText(const QString& text, Qt::Alignment alignment, int tabStop, QWidget* parent);

    QString text() const { return text_; }
    void setText(const QString& text);
    // True when the text fits its rectangle without being cut.
    bool Fits() const;
    // A word wider than a line, such as a path, breaks where the line ends
    // instead of being cut; the others still wrap at their spaces.
    void SetBreakLongWords(bool breakLongWords);
    // The height the text takes at the control's width.
    int TextHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF TextBounds() const;

    QString text_;
    Qt::Alignment alignment_;
    int tabStop_;  // pixels
    bool breakLongWords_ = false;
};

} // namespace sevrak::ui
