#pragma once

#include <QDialog>
#include <QHash>
#include <QList>

#include "launch/launchcontroller.h"

class QLabel;
class QRadioButton;

namespace Ui {
class LaunchConfirmationDialog;
}

// Asks which of the launch candidates to start and how: run, run offline,
// install and run, or cancel; and whether to remember the choice. A
// remembered choice that is still possible is taken in the constructor, and
// exec() then returns Accepted without showing anything (the form is then
// never built).
class LaunchConfirmationDialog : public QDialog
{
    Q_OBJECT

public:
    LaunchConfirmationDialog(const QList<LaunchController::LaunchInfo>& launchInfos, QWidget* parent);
    ~LaunchConfirmationDialog() override;

    // Meaningful after exec() returned Accepted.
    LaunchController::ConfirmationResponse response() const;
    LaunchController::AutoConfirmation autoConfirmation() const;
    // The selected candidate; index -1 when none was selected.
    LaunchController::LaunchInfo launchInfo() const;
    // Whether a remembered choice was taken without showing the dialog
    // (and with it the candidate's message).
    bool tookRememberedChoice() const { return acceptedAtConstruction; }

public slots:
    int exec() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_toggleDetails_linkActivated(QString link);
    void on_btnInstallAndRun_clicked();
    void on_btnRunOffline_clicked();
    void on_btnRun_clicked();
    void on_btnCancel_clicked();
    void on_btnLog_clicked();

private:
    QString candidateLabel(const LaunchController::LaunchInfo& candidate, int index, int sameNameCount) const;
    // The label that shows the candidate's name beside its radio button,
    // and names the button to assistive technology.
    QLabel* candidateName(QRadioButton* radioButton, const QString& text);
    // Takes the first candidate whose remembered choice still holds, without
    // asking; true when one did.
    bool takeRememberedChoice();
    // Shows the first candidate with a remembered choice selected.
    void preselectRemembered(QRadioButton* radioButton, const LaunchController::LaunchInfo& candidate);
    void selectCandidate(QRadioButton* radioButton, const LaunchController::LaunchInfo& candidate, int page,
                         bool checked);
    // Adds the candidate's page to the details; returns the widget that is
    // then last in the tab order.
    QWidget* buildDetailsPage(LaunchController::LaunchInfo candidate, QWidget* previousInTabOrder);
    void showLocation(const LaunchController::ProductInfo& product);
    void updateButtons();
    void finish(LaunchController::ConfirmationResponse answer, LaunchController::AutoConfirmation remember);

    // Built only for a dialog that is shown.
    Ui::LaunchConfirmationDialog* ui = nullptr;
    QList<LaunchController::LaunchInfo> candidates;
    LaunchController::ConfirmationResponse response_ = LaunchController::Cancel;
    LaunchController::AutoConfirmation autoConfirmation_ = LaunchController::None;
    LaunchController::LaunchInfo selected;
    int selectedPage = -1;
    // Each candidate's name and its radio button.
    QHash<QLabel*, QRadioButton*> nameButtons;
    bool acceptedAtConstruction = false;
};
