/*
 * Overlays the focus frame and the grey input border on a time field once the date-time edit has
 * painted itself.
 */
#include "kvotimeedit.h"

#include <QPainter>
#include <QStyleOption>

KvoTimeEdit::KvoTimeEdit(QWidget* parent)
    : QTimeEdit(parent)
    , KvoWidget(this)
{
}

void KvoTimeEdit::paintEvent(QPaintEvent* e)
{
    QDateTimeEdit::paintEvent(e);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    paintBorder(&painter, kvo::inputBorderColor());
}
