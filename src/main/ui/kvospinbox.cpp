/*
 * Draws the focus frame and the fixed grey input border over a spin box after its own painting, so
 * both lie on top.
 */
#include "kvospinbox.h"

#include <QPainter>
#include <QStyleOption>

KvoSpinBox::KvoSpinBox(QWidget* parent)
    : QSpinBox(parent)
    , KvoWidget(this)
{
}

void KvoSpinBox::paintEvent(QPaintEvent* e)
{
    QAbstractSpinBox::paintEvent(e);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    paintBorder(&painter, kvo::inputBorderColor());
}
