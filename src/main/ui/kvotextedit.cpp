#include "kvotextedit.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionFrame>

KvoTextEdit::KvoTextEdit(QWidget* parent)
    : QTextEdit(parent)
    , KvoWidget(this)
{
}

QSize KvoTextEdit::sizeHint() const
{
    return QSize(0, 0);
}

bool KvoTextEdit::event(QEvent* e)
{
    const bool result = QTextEdit::event(e);
    // The frames go around the scroll area itself, not into its viewport,
    // whose paint events never reach this function.
    if (e->type() == QEvent::Paint) {
        QStyleOptionFrame option;
        initStyleOption(&option);
        QPainter painter(this);
        paintFocus(&painter, &option);
        paintBorder(&painter, kvo::inputBorderColor());
    }
    return result;
}
