/*
 * Paints the Qt combo box first, then lets KvoWidget draw its focus mark and the input border over
 * it.
 */
#include "kvocombobox.h"

#include <QPainter>
#include <QStyleOption>

KvoComboBox::KvoComboBox(QWidget* parent)
    : QComboBox(parent)
    , KvoWidget(this)
{
}

void KvoComboBox::paintEvent(QPaintEvent* e)
{
    QComboBox::paintEvent(e);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    paintBorder(&painter, kvo::inputBorderColor());
}
