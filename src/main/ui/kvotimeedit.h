#pragma once

#include <QTimeEdit>

#include "kvowidget.h"

// A time field with the grey frame.
class KvoTimeEdit : public QTimeEdit, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoTimeEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
