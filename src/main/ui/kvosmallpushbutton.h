#pragma once

#include <QPushButton>

#include "kvowidget.h"

// A lower, darker grey button for secondary actions.
class KvoSmallPushButton : public QPushButton, private KvoWidget
{
    Q_OBJECT

public:
    explicit KvoSmallPushButton(QWidget* parent = nullptr);
    KvoSmallPushButton(const QString& text, QWidget* parent = nullptr);

protected slots:
    void paintEvent(QPaintEvent* e) override;
};
