#pragma once

#include <QScrollArea>

// Holds a part of a window whose texts come from descriptors, servers or
// file names and may be of any length. It asks for the whole size of that
// part, so that the window around it looks as it would without it; only
// when the window is bounded by the screen (fitToScreen) does the part
// scroll, sideways for a line that has nowhere to wrap.
class ScrollPanel : public QScrollArea
{
    Q_OBJECT

public:
    // Puts the panel into a new ScrollPanel in its place in its parent's
    // layout. The panel's widgets then come last in the tab order: the
    // window puts its order right again.
    static ScrollPanel* wrap(QWidget* panel);
    // Tells the window's layout that the content of its panels may have
    // changed size; its size hint is then current again at once.
    static void updateAll(QWidget* window);
    // Lets the window's panels give up height when the window is too low
    // for them: a layout holds a part that has a height for its width
    // rigidly at that height, which would squeeze the rest of the window
    // below its own minimum. Off again, the panels ask for their whole
    // height, which is how fitToScreen measures the window.
    static void setShrinkable(QWidget* window, bool shrinkable);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // Passes a change of the content's size on to the window's layout.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScrollPanel(QWidget* parent);

    bool shrinkable = false;
};
