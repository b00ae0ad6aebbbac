/*
 * Paints a small push button as the main button is painted, but with the shared grey set whether
 * or not it is the default.
 */
#include "kvosmallpushbutton.h"

#include <QPainter>
#include <QStyleOptionButton>

KvoSmallPushButton::KvoSmallPushButton(QWidget* parent)
    : QPushButton(parent)
    , KvoWidget(this)
{
}

KvoSmallPushButton::KvoSmallPushButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
    , KvoWidget(this)
{
}

void KvoSmallPushButton::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    // Default status plays no part in the colour here.
    paintBorder(&painter, kvo::buttonBorderColor(option, kvo::smallButtonColors()));
}
