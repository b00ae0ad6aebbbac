/*
 * Paints the dialogs' main push button. Qt draws it first, then the focus frame and a state border
 * go on top. Whether the button is the default one decides which colour set the border comes from.
 */
#include "kvopushbutton.h"

#include <QPainter>
#include <QStyleOptionButton>

KvoPushButton::KvoPushButton(QWidget* parent)
    : QPushButton(parent)
    , KvoWidget(this)
{
}

void KvoPushButton::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
    static const kvo::ButtonColors defaultColors{QColor(185, 183, 214), QColor(57, 55, 87),
                                                 QColor(80, 78, 121), QColor(115, 111, 173)};
    static const kvo::ButtonColors plainColors{QColor(246, 246, 246), QColor(166, 166, 166),
                                               QColor(201, 201, 201), QColor(237, 237, 237)};
    // Default status picks the colour set, and the button's state then picks one colour from it.
    paintBorder(&painter, kvo::buttonBorderColor(option, isDefault() ? defaultColors : plainColors));
}
