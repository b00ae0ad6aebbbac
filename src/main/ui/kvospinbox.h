#pragma once

#include <QSpinBox>

#include "kvowidget.h"

// A number field with the grey frame.
class KvoSpinBox : public QSpinBox, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoSpinBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
