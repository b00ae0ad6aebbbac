#pragma once

#include <QPushButton>

#include "kvowidget.h"

// The dialogs' main button; purple when it is the default button, else grey.
class KvoPushButton : public QPushButton, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoPushButton(QWidget* parent = nullptr);

protected slots:
    void paintEvent(QPaintEvent* e) override;
};
