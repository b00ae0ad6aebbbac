#pragma once

#include <QToolButton>

#include "kvowidget.h"

// A grey button, usually with a drop-down menu.
class KvoToolButton : public QToolButton, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoToolButton(QWidget* parent = nullptr);

protected slots:
    void paintEvent(QPaintEvent* e) override;
};
