#include "ui/settingswindow.h"

#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include "installationfilemanager.h"

SettingsWindow::SettingsWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Movanta 2"));
    setWindowIcon(QIcon(QStringLiteral(":/pixmaps/Movanta_2_ikona_v_kruhu.svg")));

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(48, 24, 40, 24);
    layout->setSpacing(20);
    auto* icon = new QLabel(central);
    icon->setObjectName(QStringLiteral("lblIcon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/pixmaps/Movanta_2_ikona_v_kruhu.svg")));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(icon);
    auto* text = new QLabel(central);
    text->setObjectName(QStringLiteral("lblUserDataDir"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setText(tr("Používateľský priečinok: %1")
                      .arg(QDir::toNativeSeparators(InstallationFileManager::userDataDir())));
    layout->addWidget(text);
    setCentralWidget(central);
}
