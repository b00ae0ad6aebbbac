#pragma once

#include <QLineEdit>

#include "kvowidget.h"

// A single-line text field with the grey frame.
class KvoLineEdit : public QLineEdit, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoLineEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
