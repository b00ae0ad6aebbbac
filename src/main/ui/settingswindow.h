#pragma once

#include <QMainWindow>

// The window of a start without URIs. For now it names the launcher and the
// user data directory; closing it ends the launcher.
class SettingsWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent);
};
