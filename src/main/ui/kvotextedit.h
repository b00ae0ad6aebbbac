#pragma once

#include <QTextEdit>

#include "kvowidget.h"

// A multi-line text field with the grey frame. It asks for no room of its
// own, so it takes only what its layout gives it.
class KvoTextEdit : public QTextEdit, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoTextEdit(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override;
};
