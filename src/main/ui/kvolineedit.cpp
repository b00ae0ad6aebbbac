/*
 * Paints the Qt line edit first, then lets KvoWidget draw its focus mark and the input border over
 * it.
 */
#include "kvolineedit.h"

#include <QPainter>
#include <QStyleOption>

KvoLineEdit::KvoLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , KvoWidget(this)
{
}

void KvoLineEdit::paintEvent(QPaintEvent* e)
{
    QLineEdit::paintEvent(e);
    QStyleOptionFrame option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    paintBorder(&painter, kvo::inputBorderColor());
}
