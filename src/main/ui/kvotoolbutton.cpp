/*
 * Paints a tool button, then overlays the focus frame and a border coloured from the small
 * buttons' grey set by the button's state.
 */
#include "kvotoolbutton.h"

#include <QPainter>
#include <QStyleOptionToolButton>

KvoToolButton::KvoToolButton(QWidget* parent)
    : QToolButton(parent)
    , KvoWidget(this)
{
}

void KvoToolButton::paintEvent(QPaintEvent* e)
{
    QToolButton::paintEvent(e);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    paintBorder(&painter, kvo::buttonBorderColor(option, kvo::smallButtonColors()));
}
