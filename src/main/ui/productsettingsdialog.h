#pragma once

#include <QFrame>
#include <QString>
#include <QVersionNumber>
#include <QWidget>

class QGridLayout;
class QMouseEvent;

namespace Ui {
class ProductSettingsDialog;
}

// One cell of a product row. A click selects the row (a light grey
// background for every cell named like it), expands its detail row and
// collapses every other.
class CellWidget : public QFrame
{
    Q_OBJECT

public:
    explicit CellWidget(QWidget* parent = nullptr);

    // Expands or collapses the row as its arrow link's checked state says.
    void toggle();

protected:
    // Without an event (toggle) the arrow link's state decides.
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The "Produkty" page of the settings window: every installed version of the
// product store and every pre-registered product in one table, each with a
// detail row to run one of its actions or uninstall it; below the table,
// revoking every remembered launch choice and uninstalling everything. The
// uninstallations run on a worker thread under a progress dialog.
class ProductSettingsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit ProductSettingsDialog(QWidget* parent = nullptr);
    ~ProductSettingsDialog() override;

    // Called each time the settings window shows the page.
    void activate();
    // Builds the table anew, keeping the expanded row (by position) and the
    // scroll position.
    void refresh();

    // Starts a new launcher process for the local product URI of the action;
    // false when it could not be started.
    static bool runProduct(const QString& productId, const QVersionNumber& version, const QString& actionId);
    void uninstallProduct(const QString& productId, const QVersionNumber& version);

    static CellWidget* addRow(int n, QWidget* content, int row, int column, QGridLayout* grid);
    static QFrame* addCell(int n, int row, int column, int columnSpan, QGridLayout* grid);

signals:
    void closed(bool success);

private slots:
    void on_btnCancel_clicked();
    void on_btnUninstallAll_clicked();
    void onRunClicked();
    void on_btnRevokeAutorun_clicked();

private:
    Ui::ProductSettingsDialog* ui;
};
