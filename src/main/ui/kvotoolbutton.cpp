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
    // The disabled border is a shade darker than the sheet's disabled face.
    static const kvo::ButtonColors colors{QColor(234, 234, 234), QColor(166, 166, 166),
                                          QColor(201, 201, 201), QColor(212, 212, 212)};
    paintBorder(&painter, kvo::buttonBorderColor(option, colors));
}
