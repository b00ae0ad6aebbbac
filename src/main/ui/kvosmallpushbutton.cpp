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
    static const kvo::ButtonColors colors{QColor(234, 234, 234), QColor(166, 166, 166),
                                          QColor(201, 201, 201), QColor(212, 212, 212)};
    paintBorder(&painter, kvo::buttonBorderColor(option, colors));
}
