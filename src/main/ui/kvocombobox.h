#pragma once

#include <QComboBox>

#include "kvowidget.h"

// A drop-down list with the grey frame.
class KvoComboBox : public QComboBox, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoComboBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
