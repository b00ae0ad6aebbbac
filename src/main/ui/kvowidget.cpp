/*
 * Holds the frame painting shared by the styled widgets. Each widget paints its base first, then
 * calls paintFocus and paintBorder here. The kvo helpers give the border colour, picked from the
 * widget's state or fixed.
 */
#include "kvowidget.h"

#include <QPainter>
#include <QPen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

KvoWidget::KvoWidget(QWidget* widget)
    : widget(widget)
{
}

KvoWidget::~KvoWidget() = default;

void KvoWidget::paintBorder(QPainter* painter, QColor color)
{
    painter->setPen(QPen(QBrush(color, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // For a 100x30 widget the rect is (5,5,90,20), and the 2px pen centred on it covers 4 to 6px
    // from each edge.
    painter->drawRoundedRect(QRectF(5, 5, widget->width() - 10, widget->height() - 10), 2.0, 2.0,
                             Qt::AbsoluteSize);
}

void KvoWidget::paintFocus(QPainter* painter, const QStyleOption* option)
{
    if (!(option->state & QStyle::State_HasFocus))
        return;
    const QColor focusColor(255, 191, 71, 255);
    painter->setPen(QPen(QBrush(focusColor, Qt::SolidPattern), 5.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The 5px pen centred 2px in reaches 4.5px from the edge, so it meets the state border, which
    // starts at 4px.
    painter->drawRoundedRect(QRectF(2, 2, widget->width() - 4, widget->height() - 4), 4.0, 4.0,
                             Qt::AbsoluteSize);
}

namespace kvo {

QColor buttonBorderColor(const QStyleOption& option, const ButtonColors& colors)
{
    // The checks run in order, so a disabled button keeps its disabled colour even when pressed or
    // hovered, and pressed beats hovered.
    if (!(option.state & QStyle::State_Enabled))
        return colors.disabled;
    if (option.state & QStyle::State_Sunken)
        return colors.pressed;
    if (option.state & QStyle::State_MouseOver)
        return colors.hovered;
    return colors.normal;
}

const ButtonColors& smallButtonColors()
{
    static const ButtonColors colors{QColor(234, 234, 234), QColor(166, 166, 166), QColor(201, 201, 201),
                                     QColor(212, 212, 212)};
    return colors;
}

QColor inputBorderColor()
{
    return QColor(141, 141, 141);
}

void ensureVisibleInScrollArea(QWidget* widget)
{
    // Only the nearest scroll area is asked; outer ones are left alone.
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
            scrollArea->ensureWidgetVisible(widget, 50, 50);
            return;
        }
    }
}

} // namespace kvo
