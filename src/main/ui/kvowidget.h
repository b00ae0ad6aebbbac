#pragma once

#include <QColor>

class QPainter;
class QStyleOption;
class QWidget;

// Paints what the style sheet cannot: a thin rounded border in a state colour
// and the rounded keyboard-focus frame. The sheet reserves a transparent
// border around each styled widget; these frames are drawn into it.
class KvoWidget
{
public:
    explicit KvoWidget(QWidget* widget);
    virtual ~KvoWidget();

protected:
    // The 2px state border, just inside the focus frame.
    void paintBorder(QPainter* painter, QColor color);
    // The focus frame along the widget's edge; nothing without focus.
    void paintFocus(QPainter* painter, const QStyleOption* option);

    QWidget* widget; // not owned
};

// Border colours of the buttons, which match the sheet's background of the
// same state, so the visible face reaches 4px from the widget's edge.
namespace kvo {
struct ButtonColors
{
    QColor disabled;
    QColor pressed;
    QColor hovered;
    QColor normal;
};
QColor buttonBorderColor(const QStyleOption& option, const ButtonColors& colors);
// The grey set of the small push buttons and tool buttons; its disabled
// border is a shade darker than the sheet's disabled face.
const ButtonColors& smallButtonColors();
// The grey frame of the inputs.
QColor inputBorderColor();
// Lets the nearest scroll area among the widget's ancestors show the widget
// with 50 pixels to spare on each axis; nothing without one.
void ensureVisibleInScrollArea(QWidget* widget);
} // namespace kvo
