/*
 * Qt Test cases for four dialogs: the launch confirmation, the product detail, the credentials and
 * the update confirmation dialogs. Each is found through its child widgets by object name. Helpers
 * in the anonymous namespace build LaunchInfo and ProductInfo values, look up widgets, read
 * layouts, and watch child dialogs that open modally. Most tests build a dialog from those values
 * and either inspect it unshown or run it through dialogdriver::execWith. There, a lambda clicks,
 * types and closes while exec() runs, and the test then compares exec()'s result with the dialog's
 * getters. Data-driven slots pair an X_data function that adds columns and rows with an X function
 * that fetches the columns by the same names. The application clipboard and focus are shared by
 * every case, so tests that read the clipboard first put known text into it.
 */
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "launch/launchcontroller.h"
#include "ui/logsdialog.h"
#include "dialogdriver.h"
#include "testenvironment.h"
#include "ui/credentialsdialog.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/launchconfirmationdialog.h"
#include "ui/productdetaildialog.h"
#include "ui/updateconfirmationdialog.h"
#include "utils/urlutils.h"

using LaunchInfo = LaunchController::LaunchInfo;
using ProductInfo = LaunchController::ProductInfo;

namespace {

// What a candidate offers, as the launch worker reports it.
enum Chains { NoChain = 0, Online = 1, Offline = 2, Both = Online | Offline };

// Builds a ProductInfo whose id is the lowercased name and whose version is parsed with
// QVersionNumber::fromString. The change-log URL is left empty, and the registered flag goes in as
// the sixth constructor argument. Tests pass only the name and version unless the location, notes
// or registered flag matter to the case.
ProductInfo product(const QString& name, const QString& version, const QString& url = QString(),
                    const QString& notes = QString(), bool registered = false)
{
    // An empty url falls back to a descriptor address named after the product, so product("Dane",
    // ...) gets .../apps/Dane.xml. Callers that need a file URL or a percent-encoded one pass it
    // explicitly.
    return ProductInfo(name.toLower(), name, QStringLiteral("Torvi, a.s."), QVersionNumber::fromString(version),
                       QUrl(url.isEmpty() ? QStringLiteral("https://repo.example.invalid/apps/%1.xml").arg(name)
                                          : url),
                       registered, QUrl(), notes);
}

// Fills every LaunchInfo field the dialogs read. The chains argument is a bitmask of the Chains
// values: Both sets both availability flags and NoChain sets neither. The remembered argument
// becomes autoConfirmation, the choice the dialog may take without asking.
LaunchInfo candidate(int index, const QString& name, bool upToDate, int chains,
                     LaunchController::AutoConfirmation remembered = LaunchController::None,
                     QList<ProductInfo> products = {}, const QString& message = QString())
{
    LaunchInfo info;
    info.index = index;
    info.productName = name;
    // The candidate's own url is derived from its index, not its name, so candidate 7 points at
    // .../apps/7.xml. candidateLabels overwrites it when a label is meant to come from the URL.
    info.url = QUrl(QStringLiteral("https://repo.example.invalid/apps/%1.xml").arg(index));
    info.productId = name.toLower();
    info.autoConfirmation = remembered;
    // An empty products argument is replaced by one product of version 1.0.0, named "app" when the
    // candidate's name is empty. A candidate without products must therefore have its list cleared
    // after this call, as rememberedChoice and detailsPages do.
    info.products = products.isEmpty() ? QList<ProductInfo>{product(name.isEmpty() ? QStringLiteral("app") : name,
                                                                     QStringLiteral("1.0.0"))}
                                       : products;
    info.installedUpToDate = upToDate;
    // Each flag is its own bit of chains, so Online gives onlineAvailable true and
    // offlineAvailable false.
    info.onlineAvailable = chains & Online;
    info.offlineAvailable = chains & Offline;
    // The message text is wrapped with a fixed second argument. An empty message is the default
    // and shows no message panel.
    info.message = UserMessage(message, QStringLiteral("rada"));
    return info;
}

// findChild returns nullptr when no child has that name, and callers dereference the result
// directly. Every name passed here must therefore exist in the dialog's form.
QPushButton* button(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QPushButton*>(name);
}

QLabel* label(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(QLatin1String(name));
}

QCheckBox* rememberBox(QWidget* dialog)
{
    // The lookup name must match the form's object name character for character; any other
    // spelling returns nullptr.
    return dialog->findChild<QCheckBox*>(QStringLiteral("cbRemeber"));
}

// The tests both static_cast the result to QLabel and qobject_cast QLabel pointers to it, so the
// hyperlink button is used as a QLabel subclass throughout.
KvoHyperlinkButton* link(QWidget* dialog, const char* name)
{
    return dialog->findChild<KvoHyperlinkButton*>(QLatin1String(name));
}

// The next widget that the Tab key can reach, enabled or not.
QWidget* nextTabStop(QWidget* widget)
{
    // Walks QWidget's focus chain from the widget and stops at the first widget whose policy
    // includes Qt::TabFocus. Enabled state is not checked, which is why detailsPages finds the
    // disabled location link in the chain even though a real Tab press skips it.
    QWidget* next = widget->nextInFocusChain();
    // When no other widget takes Tab focus, the loop comes back round to the widget itself and
    // returns it.
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

QList<QRadioButton*> radioButtons(QWidget* dialog)
{
    // The candidates' radio buttons all live under the container named "applications". Tests index
    // the returned list as if its order matched the candidates' order, so at(1) is taken to be the
    // second candidate.
    return dialog->findChild<QWidget*>(QStringLiteral("applications"))->findChildren<QRadioButton*>();
}

// The label that shows the name of the radio button's candidate: the one in
// the button's row.
QLabel* candidateName(QRadioButton* radio)
{
    // The name label sits in the same grid row as its radio button, one column to the right. A
    // radio at (row 1, column 0) therefore yields the label at (1, 1).
    const auto* grid = qobject_cast<QGridLayout*>(radio->parentWidget()->layout());
    const int index = grid ? grid->indexOf(radio) : -1;
    // A parent without a grid layout, or a radio that is not in that grid, gives -1 here and the
    // function returns nullptr.
    if (index < 0)
        return nullptr;
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    QLayoutItem* item = grid->itemAtPosition(row, column + 1);
    // An empty cell, or a widget that is not a QLabel, also gives nullptr; callers QVERIFY the
    // result before using it.
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

// The scroll areas of the window that scroll sideways.
QStringList sidewaysScrolling(const QWidget* window)
{
    // A scroll bar's maximum is how many pixels the content is wider than the viewport. A fault is
    // recorded only for areas that are visible within the window and whose horizontal bar is
    // visible and non-zero, for example "panel scrolls sideways by 40 pixels".
    QStringList faults;
    const auto areas = window->findChildren<QAbstractScrollArea*>();
    for (const QAbstractScrollArea* area : areas) {
        const QScrollBar* bar = area->horizontalScrollBar();
        // isVisibleTo(window) judges visibility against the window rather than the screen, so the
        // check also gives the same answer before the window itself is shown.
        if (area->isVisibleTo(window) && bar->isVisibleTo(window) && bar->maximum() > 0)
            faults << QStringLiteral("%1 scrolls sideways by %2 pixels").arg(area->objectName()).arg(bar->maximum());
    }
    return faults;
}

// The order of these names fixes the order of the lists that visibleActionButtons and
// defaultButtons return. Expected lists in the tests are written install, offline, run, cancel to
// match. btnLog is left out because it is not one of the answers.
const QStringList actionButtons = {QStringLiteral("btnInstallAndRun"), QStringLiteral("btnRunOffline"),
                                   QStringLiteral("btnRun"), QStringLiteral("btnCancel")};

QStringList visibleActionButtons(QWidget* dialog)
{
    QStringList shown;
    for (const QString& name : actionButtons) {
        // isVisibleTo(dialog) rather than isVisible(), so the buttons can be checked on a dialog
        // that was constructed but never shown.
        if (button(dialog, name)->isVisibleTo(dialog))
            shown << name;
    }
    return shown;
}

// Returns a list rather than one name so that a comparison with a one-element list fails both when
// no button is default and when several are.
QStringList defaultButtons(QWidget* dialog)
{
    QStringList defaults;
    for (const QString& name : actionButtons) {
        if (button(dialog, name)->isDefault())
            defaults << name;
    }
    return defaults;
}

using dialogdriver::shownText;

// What a child dialog showed while it was open.
struct ChildCheck
{
    // Set by openDetailDialog only when the watcher's classes() equals a one-element list naming
    // ProductDetailDialog; a second dialog of any class makes it false.
    bool opened = false;
    // True only when the child was modal and visible at the moment the watcher's handler ran.
    bool modal = false;
    // The child's parent widget, compared with the dialog whose link opened it.
    QWidget* parent = nullptr;
    // What the child's name label showed, read through shownText.
    QString name;
    // What the child's location label showed, read through shownText.
    QString location;
};

// A dialog that shows `text` where a descriptor's text goes: `place` names
// the dialog and the field.
std::unique_ptr<QDialog> dialogShowing(const QString& place, const QString& text)
{
    // Builds, unshown, the dialog named by the part of place before the colon, with text put in
    // the field named after it. Callers own the result alone, since every dialog is created
    // without a parent. Any place not listed below returns nullptr, which
    // descriptorTextsShownAsWritten catches with QVERIFY.
    const QUrl location(QStringLiteral("https://repo.example.invalid/apps/dane.xml"));
    // Every product made here shares the id, version 2.1 and location; it is unregistered and has
    // no change-log URL. Only name, vendor and notes vary, so exactly one field carries the text
    // under test.
    const auto info = [&](const QString& name, const QString& vendor, const QString& notes) {
        return ProductInfo(QStringLiteral("sk.torvi.dane"), name, vendor, QVersionNumber(2, 1), location, false,
                           QUrl(), notes);
    };
    const QString name = QStringLiteral("Dane");
    const QString vendor = QStringLiteral("Torvi, a.s.");
    // Any "choice: ..." place builds the confirmation dialog. A suffix other than the four handled
    // leaves the candidate untouched, so no label would show the text.
    if (place.startsWith(QLatin1String("choice"))) {
        LaunchInfo offered = candidate(0, name, false, Online);
        if (place == QLatin1String("choice: name"))
            offered.products = {info(text, vendor, QString())};
        else if (place == QLatin1String("choice: vendor"))
            offered.products = {info(name, text, QString())};
        else if (place == QLatin1String("choice: notes"))
            offered.products = {info(name, vendor, text)};
        else if (place == QLatin1String("choice: message"))
            offered.message = UserMessage(text, QString());
        auto dialog = std::make_unique<LaunchConfirmationDialog>(QList<LaunchInfo>{offered}, nullptr);
        // The details as the user opens them.
        emit static_cast<QLabel*>(link(dialog.get(), "toggleDetails"))->linkActivated(QString());
        // The details toggle has been activated before the dialog is returned, so the per-product
        // labels that hold name, vendor and notes belong to an opened details panel.
        return dialog;
    }
    // ProductDetailDialog takes the product name first and the location second; here the text is
    // the name.
    if (place == QLatin1String("location: name"))
        return std::make_unique<ProductDetailDialog>(text, location, nullptr);
    if (place == QLatin1String("update: name"))
        return std::make_unique<UpdateConfirmationDialog>(info(text, vendor, QString()), nullptr);
    // The realm is CredentialsDialog's second argument. proxy is false, so the server wording of
    // the prompt is used.
    if (place == QLatin1String("credentials: realm"))
        return std::make_unique<CredentialsDialog>(QStringLiteral("repo.example.invalid"), text, false, QString(),
                                                   nullptr);
    return nullptr;
}

// Runs `trigger`, which opens a ProductDetailDialog modally; looks at it from
// inside its event loop and closes it.
ChildCheck openDetailDialog(const std::function<void()>& trigger)
{
    // The watcher's handler is registered before trigger() runs. The trigger opens the child
    // modally, and the handler records the child's state from inside the child's event loop.
    // Because the handler rejects the child, trigger() returns once the child has closed, and the
    // caller gets the record by value. If no child opened, the record keeps its defaults: not
    // opened, not modal, no parent and empty texts.
    ChildCheck check;
    dialogdriver::DialogWatcher watcher;
    watcher.on(QStringLiteral("ProductDetailDialog"), [&check](QDialog* child) {
        check.modal = child->isModal() && child->isVisible();
        check.parent = child->parentWidget();
        check.name = shownText(label(child, "lblProductName"));
        check.location = shownText(label(child, "lblProductUrl"));
        // Rejecting ends the child's modal loop; without it trigger() would not return until
        // something else closed the child.
        child->reject();
    });
    trigger();
    // The whole list is compared, so a second dialog, or a dialog of another class, counts as not
    // opened.
    check.opened = watcher.classes() == QStringList{QStringLiteral("ProductDetailDialog")};
    return check;
}

// The dialog's response, autoConfirmation and the index of launchInfo().
struct Answer
{
    // -1 and -2 mark fields that were never filled; answerOf fills all four at once after exec()
    // has returned.
    int result = -1;
    LaunchController::ConfirmationResponse response = LaunchController::Cancel;
    LaunchController::AutoConfirmation autoConfirmation = LaunchController::None;
    int index = -2;
};

Answer answerOf(LaunchConfirmationDialog& dialog, int result)
{
    // getIndex() is the index field of the candidate the dialog ended on, the value candidate()
    // set, not its position in the list.
    return Answer{result, dialog.response(), dialog.autoConfirmation(), dialog.launchInfo().getIndex()};
}

// exec() of a dialog that must answer without being shown: an action queued
// before exec() would run only once the dialog is open.
bool answersWithoutShowing(LaunchConfirmationDialog& dialog, int* result)
{
    // A zero-length single-shot timer fires only when an event loop processes events. If exec()
    // returns without running its loop, because a remembered choice answered at once, the timer
    // never fires and shown stays false. If the dialog does open, the timer rejects it, so exec()
    // returns Rejected and the function returns false.
    bool shown = false;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        shown = true;
        dialog.reject();
    });
    // Started before exec() so that its timeout is already pending when the dialog's loop begins.
    // The timer is destroyed at the end of the function, so a timeout that never fired cannot
    // reach a later test.
    probe.start(0);
    *result = dialog.exec();
    // Both conditions are required: the timer never fired, and the dialog is not left visible.
    return !shown && !dialog.isVisible();
}

} // namespace

// Registers the two enums with the meta-type system so that QTest::addColumn and QFETCH can carry
// them as column types.
Q_DECLARE_METATYPE(LaunchController::AutoConfirmation)
Q_DECLARE_METATYPE(LaunchController::ConfirmationResponse)

class TestLaunchDialogs : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these private slots in the order they are declared. A slot whose name ends in
    // _data supplies the rows for the slot without that suffix, which then runs once per row.
    void confirmationButtons_data();
    void confirmationButtons();
    void confirmationAnswers_data();
    void confirmationAnswers();
    void rememberedChoice_data();
    void rememberedChoice();
    void rememberedChoiceAmongSeveral();
    void candidateLabels_data();
    void candidateLabels();
    void longNameWraps_data();
    void longNameWraps();
    void selectingAnotherCandidate();
    void userMessage();
    void detailsPages();
    void detailsLocationOpensDetailDialog();
    void detailsWidenForLongNotes();
    void detailsToggleKeepsRememberBox_data();
    void detailsToggleKeepsRememberBox();
    void confirmationForm();
    void keyboardFromOpening_data();
    void keyboardFromOpening();
    void logButtonOpensViewer();

    void productDetailTexts_data();
    void productDetailTexts();
    void productDetailCopiesAndCloses();

    void credentialsMessage_data();
    void credentialsMessage();
    void credentialsPromptTakesTheRoom_data();
    void credentialsPromptTakesTheRoom();
    void credentialsShowServerTextsLiterally_data();
    void credentialsShowServerTextsLiterally();
    void credentialsAnswers_data();
    void credentialsAnswers();

    void updateDialogTexts_data();
    void updateDialogTexts();
    void updateDialogAnswers_data();
    void updateDialogAnswers();
    void updateDialogLocationOpensDetailDialog_data();
    void updateDialogLocationOpensDetailDialog();

    void descriptorTextsShownAsWritten_data();
    void descriptorTextsShownAsWritten();
    void namesWithAmpersandsShownAsWritten_data();
    void namesWithAmpersandsShownAsWritten();
    void longTextsKeepDialogsOnTheScreen_data();
    void longTextsKeepDialogsOnTheScreen();
    void messageAndLocationCanBeCopied_data();
    void messageAndLocationCanBeCopied();
};

// --- Launch confirmation: which buttons each situation offers ---

void TestLaunchDialogs::confirmationButtons_data()
{
    // The columns are fetched by these names in confirmationButtons, so a renamed column must be
    // renamed in both places.
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<int>("chains");
    QTest::addColumn<LaunchController::AutoConfirmation>("remembered");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<bool>("rememberChecked");

    // Local aliases keep the rows short. Note that run is the Remember auto-confirmation, not the
    // Run response.
    const auto none = LaunchController::None;
    const auto run = LaunchController::Remember;
    const auto offline = LaunchController::RememberOffline;
    const QString cancel = QStringLiteral("btnCancel");
    const QString install = QStringLiteral("btnInstallAndRun");
    const QString runOffline = QStringLiteral("btnRunOffline");
    const QString runNow = QStringLiteral("btnRun");

    // The rows show the rules. An up-to-date candidate offers only run and cancel, whatever its
    // chains. Otherwise each available chain adds its own button, and install is the default
    // whenever it is offered. A remembered choice checks the remember box only in the rows where
    // install is offered; with offline only, or nothing to run, the box stays clear.
    QTest::addRow("installed up to date") << true << int(Both) << none << QStringList{runNow, cancel} << runNow
                                          << false;
    QTest::addRow("installed up to date, online only")
        << true << int(Online) << none << QStringList{runNow, cancel} << runNow << false;
    QTest::addRow("online only") << false << int(Online) << none << QStringList{install, cancel} << install << false;
    QTest::addRow("offline only") << false << int(Offline) << none << QStringList{runOffline, cancel} << runOffline
                                  << false;
    QTest::addRow("both chains") << false << int(Both) << none << QStringList{install, runOffline, cancel} << install
                                 << false;
    // With no chain and not up to date, cancel is the only button and therefore the default.
    QTest::addRow("nothing to run") << false << int(NoChain) << none << QStringList{cancel} << cancel << false;
    QTest::addRow("online only, remembered run")
        << false << int(Online) << run << QStringList{install, cancel} << install << true;
    QTest::addRow("online only, remembered offline")
        << false << int(Online) << offline << QStringList{install, cancel} << install << true;
    QTest::addRow("offline only, remembered run")
        << false << int(Offline) << run << QStringList{runOffline, cancel} << runOffline << false;
    QTest::addRow("both chains, remembered run")
        << false << int(Both) << run << QStringList{install, runOffline, cancel} << install << true;
    QTest::addRow("both chains, remembered offline")
        << false << int(Both) << offline << QStringList{install, runOffline, cancel} << install << true;
    QTest::addRow("nothing to run, remembered run")
        << false << int(NoChain) << run << QStringList{cancel} << cancel << false;
}

// Checks the buttons and the remember box on the unshown dialog, then presses Enter in the open
// dialog and checks that the default button's answer is what exec() and response() report.
void TestLaunchDialogs::confirmationButtons()
{
    QFETCH(bool, upToDate);
    QFETCH(int, chains);
    QFETCH(LaunchController::AutoConfirmation, remembered);
    QFETCH(QStringList, shown);
    QFETCH(QString, defaultButton);
    QFETCH(bool, rememberChecked);

    // Index 7 rather than 0 shows that launchInfo() reports the candidate's own index field and
    // not its position in the list.
    LaunchConfirmationDialog dialog({candidate(7, QStringLiteral("Dane"), upToDate, chains, remembered)}, nullptr);
    QCOMPARE(visibleActionButtons(&dialog), shown);
    QCOMPARE(defaultButtons(&dialog), QStringList{defaultButton});
    QCOMPARE(rememberBox(&dialog)->isChecked(), rememberChecked);
    QVERIFY(rememberBox(&dialog)->isVisibleTo(&dialog));
    // No action button may be autoDefault. Otherwise a focused button would take Enter instead of
    // the dialog's default button.
    for (const QString& name : actionButtons)
        QVERIFY2(!button(&dialog, name)->autoDefault(), qPrintable(name));
    QCOMPARE(dialog.launchInfo().getIndex(), 7);

    // Enter presses the default button of the open dialog.
    const int result = dialogdriver::execWith(&dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    // exec() has returned, so the dialog has hidden itself.
    QVERIFY(!dialog.isVisible());
    const QHash<QString, LaunchController::ConfirmationResponse> responses = {
        {QStringLiteral("btnRun"), LaunchController::Run},
        {QStringLiteral("btnRunOffline"), LaunchController::RunOffline},
        {QStringLiteral("btnInstallAndRun"), LaunchController::InstallAndRun},
        {QStringLiteral("btnCancel"), LaunchController::Cancel}};
    // Cancel is the only default that rejects; every other default button accepts the dialog.
    QCOMPARE(result, defaultButton == QStringLiteral("btnCancel") ? int(QDialog::Rejected) : int(QDialog::Accepted));
    QCOMPARE(dialog.response(), responses.value(defaultButton));
    // Answering does not change the selected candidate.
    QCOMPARE(dialog.launchInfo().getIndex(), 7);
}

// --- Launch confirmation: what each button answers ---

void TestLaunchDialogs::confirmationAnswers_data()
{
    // The columns are fetched by these names in confirmationAnswers.
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<int>("chains");
    QTest::addColumn<QString>("press"); // a button's name, or "Esc" / "close"
    QTest::addColumn<bool>("remember");
    QTest::addColumn<int>("result");
    QTest::addColumn<LaunchController::ConfirmationResponse>("response");
    QTest::addColumn<LaunchController::AutoConfirmation>("autoConfirmation");

    // For rejected rows, the autoConfirmation column is not compared, because confirmationAnswers
    // checks it only when the dialog was accepted. The None in the "cancel, remember" and "Esc"
    // rows is therefore not asserted.
    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    QTest::addRow("run") << true << int(Both) << QStringLiteral("btnRun") << false << accepted
                         << LaunchController::Run << LaunchController::None;
    QTest::addRow("run, remember") << true << int(Both) << QStringLiteral("btnRun") << true << accepted
                                   << LaunchController::Run << LaunchController::Remember;
    QTest::addRow("run offline") << false << int(Both) << QStringLiteral("btnRunOffline") << false << accepted
                                 << LaunchController::RunOffline << LaunchController::None;
    // Remembering together with run offline yields RememberOffline, while remembering together
    // with run or install-and-run yields Remember.
    QTest::addRow("run offline, remember") << false << int(Both) << QStringLiteral("btnRunOffline") << true
                                           << accepted << LaunchController::RunOffline
                                           << LaunchController::RememberOffline;
    QTest::addRow("install and run") << false << int(Both) << QStringLiteral("btnInstallAndRun") << false << accepted
                                     << LaunchController::InstallAndRun << LaunchController::None;
    QTest::addRow("install and run, remember") << false << int(Online) << QStringLiteral("btnInstallAndRun") << true
                                               << accepted << LaunchController::InstallAndRun
                                               << LaunchController::Remember;
    QTest::addRow("cancel") << true << int(Both) << QStringLiteral("btnCancel") << false << rejected
                            << LaunchController::Cancel << LaunchController::None;
    QTest::addRow("cancel, remember") << false << int(Online) << QStringLiteral("btnCancel") << true << rejected
                                      << LaunchController::Cancel << LaunchController::None;
    QTest::addRow("Esc") << true << int(Both) << QStringLiteral("Esc") << true << rejected << LaunchController::Cancel
                         << LaunchController::None;
    QTest::addRow("close") << false << int(Offline) << QStringLiteral("close") << false << rejected
                           << LaunchController::Cancel << LaunchController::None;
}

// Runs a two-candidate dialog, optionally ticks the remember box, answers by a button, Esc or
// close(), and compares the result, response and auto-confirmation.
void TestLaunchDialogs::confirmationAnswers()
{
    QFETCH(bool, upToDate);
    QFETCH(int, chains);
    QFETCH(QString, press);
    QFETCH(bool, remember);
    QFETCH(int, result);
    QFETCH(LaunchController::ConfirmationResponse, response);
    QFETCH(LaunchController::AutoConfirmation, autoConfirmation);

    // Neither candidate has a remembered choice, so the first is pre-selected. The selection is
    // never changed, which is why index 0 is expected after every way of answering.
    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), upToDate, chains),
                                     candidate(1, QStringLiteral("Mzdy"), true, Both)},
                                    nullptr);
    const int got = dialogdriver::execWith(&dialog, [&] {
        // The box is set while the dialog is open, just before the answer is given.
        rememberBox(&dialog)->setChecked(remember);
        if (press == QLatin1String("Esc"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else if (press == QLatin1String("close"))
            dialog.close();
        else
            QTest::mouseClick(button(&dialog, press), Qt::LeftButton);
    });
    QCOMPARE(got, result);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.response(), response);
    // A rejected dialog is not required to report any particular auto-confirmation.
    if (result == QDialog::Accepted)
        QCOMPARE(dialog.autoConfirmation(), autoConfirmation);
    // The main window passes the selection whatever exec() returned.
    QCOMPARE(dialog.launchInfo().getIndex(), 0);
    QCOMPARE(dialog.launchInfo().getProductName(), QStringLiteral("Dane"));
}

// --- Launch confirmation: remembered choices ---

void TestLaunchDialogs::rememberedChoice_data()
{
    // The rows show when a remembered choice answers at once. An up-to-date candidate is run
    // whichever choice was remembered, and a remembered offline run is taken when offline is the
    // only chain. A remembered run with only one chain that needs no install is not taken, nor is
    // a remembered offline run when both chains exist, nor is any choice when the candidate has no
    // products.
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<int>("chains");
    QTest::addColumn<LaunchController::AutoConfirmation>("remembered");
    QTest::addColumn<bool>("withProducts");
    QTest::addColumn<bool>("acceptedAtOnce");
    QTest::addColumn<LaunchController::ConfirmationResponse>("response");

    const auto run = LaunchController::Remember;
    const auto offline = LaunchController::RememberOffline;
    QTest::addRow("remembered run, up to date") << true << int(Both) << run << true << true << LaunchController::Run;
    QTest::addRow("remembered offline, up to date")
        << true << int(Online) << offline << true << true << LaunchController::Run;
    QTest::addRow("remembered offline, offline only")
        << false << int(Offline) << offline << true << true << LaunchController::RunOffline;
    QTest::addRow("remembered run, offline only")
        << false << int(Offline) << run << true << false << LaunchController::Cancel;
    QTest::addRow("remembered offline, both chains")
        << false << int(Both) << offline << true << false << LaunchController::Cancel;
    QTest::addRow("remembered run, online only")
        << false << int(Online) << run << true << false << LaunchController::Cancel;
    QTest::addRow("remembered run, up to date, no products")
        << true << int(Both) << run << false << false << LaunchController::Cancel;
}

// Puts the remembered candidate second, behind one without a remembered choice, and checks that it
// is either taken without showing anything or pre-selected when the dialog has to ask.
void TestLaunchDialogs::rememberedChoice()
{
    QFETCH(bool, upToDate);
    QFETCH(int, chains);
    QFETCH(LaunchController::AutoConfirmation, remembered);
    QFETCH(bool, withProducts);
    QFETCH(bool, acceptedAtOnce);
    QFETCH(LaunchController::ConfirmationResponse, response);

    LaunchInfo first = candidate(0, QStringLiteral("Mzdy"), false, Online);
    LaunchInfo remembers = candidate(1, QStringLiteral("Dane"), upToDate, chains, remembered);
    // Cleared after candidate() returns, because an empty products argument to candidate() would
    // be replaced by a default product.
    if (!withProducts)
        remembers.products.clear();
    LaunchConfirmationDialog dialog({first, remembers}, nullptr);

    int result = -1;
    QCOMPARE(answersWithoutShowing(dialog, &result), acceptedAtOnce);
    if (acceptedAtOnce) {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(dialog.response(), response);
        QCOMPARE(dialog.autoConfirmation(), remembered);
        // The accepted answer belongs to the second candidate, whose index is 1.
        QCOMPARE(dialog.launchInfo().getIndex(), 1);
        // Nothing was built for a dialog that is never shown: not even its form.
        QCOMPARE(dialog.findChild<QStackedWidget*>(QStringLiteral("products")), nullptr);
        QVERIFY(dialog.findChildren<QWidget*>().isEmpty());
        return;
    }
    // The timer in answersWithoutShowing rejected the dialog once it opened.
    QCOMPARE(result, int(QDialog::Rejected));
    // Asked again: the remembered candidate is pre-selected, unless it has no
    // products, in which case its remembered choice counts for nothing.
    const QList<QRadioButton*> radios = radioButtons(&dialog);
    QCOMPARE(radios.size(), 2);
    // With products, the remembered second candidate is checked and launchInfo() follows it.
    // Without products, the first candidate keeps the default selection.
    QCOMPARE(radios.at(1)->isChecked(), withProducts);
    QCOMPARE(radios.at(0)->isChecked(), !withProducts);
    QCOMPARE(dialog.launchInfo().getIndex(), withProducts ? 1 : 0);
}

// Two dialogs with several candidates. The first checks that the first candidate whose remembered
// choice can be taken wins. The second checks that a remembered choice that cannot be taken still
// pre-selects its candidate.
void TestLaunchDialogs::rememberedChoiceAmongSeveral()
{
    // The same Remember value is given to candidates 0 and 1 of the first dialog; only the
    // up-to-date one can be taken.
    const auto run = LaunchController::Remember;
    {
        // The first carrier cannot be taken as remembered, the second can.
        LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), false, Online, run),
                                         candidate(1, QStringLiteral("Dane"), true, Both, run),
                                         candidate(2, QStringLiteral("Mzdy"), true, Both)},
                                        nullptr);
        int result = -1;
        QVERIFY(answersWithoutShowing(dialog, &result));
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(dialog.response(), LaunchController::Run);
        QCOMPARE(dialog.autoConfirmation(), run);
        QCOMPARE(dialog.launchInfo().getIndex(), 1);
    }
    {
        // Pre-selects the second of three without accepting.
        QList<ProductInfo> chain = {product(QStringLiteral("Dane"), QStringLiteral("3.0.0")),
                                    product(QStringLiteral("Runtime"), QStringLiteral("17.0.2"))};
        // Candidate 1 is online-only and not up to date, so by the rules in rememberedChoice_data
        // its remembered run is not taken at once.
        LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Mzdy"), true, Both),
                                         candidate(1, QStringLiteral("Dane"), false, Online, run, chain),
                                         candidate(2, QStringLiteral("Účtovníctvo"), false, Offline)},
                                        nullptr);
        const QList<QRadioButton*> radios = radioButtons(&dialog);
        QCOMPARE(radios.size(), 3);
        QVERIFY(radios.at(1)->isChecked());
        // The selected candidate's radio button is bold and the others are normal weight.
        QCOMPARE(radios.at(1)->font().weight(), QFont::Bold);
        QCOMPARE(radios.at(0)->font().weight(), QFont::Normal);
        QCOMPARE(radios.at(2)->font().weight(), QFont::Normal);
        QCOMPARE(dialog.launchInfo().getIndex(), 1);
        // Online only means install and cancel; install is offered, so the remembered choice
        // checks the box.
        QCOMPARE(visibleActionButtons(&dialog), (QStringList{QStringLiteral("btnInstallAndRun"),
                                                             QStringLiteral("btnCancel")}));
        QVERIFY(rememberBox(&dialog)->isChecked());

        dialogdriver::execWith(&dialog, [&] {
            // The toggle is clicked by mouse here, where other tests emit linkActivated directly;
            // the click point is 40 pixels in from its left edge, halfway down.
            QTest::mouseClick(link(&dialog, "toggleDetails"), Qt::LeftButton, {},
                              QPoint(40, link(&dialog, "toggleDetails")->height() / 2));
            auto* products = dialog.findChild<QStackedWidget*>(QStringLiteral("products"));
            QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("pnlDetails"))->isVisible());
            // The details stack shows the page of the selected candidate, so page 1 belongs to
            // candidate 1.
            QCOMPARE(products->currentIndex(), 1);
            const auto labels = products->currentWidget()->findChildren<QLabel*>();
            QStringList texts;
            for (QLabel* l : labels)
                texts << l->text();
            // On failure the message lists every label text on the page, joined by '|'.
            QVERIFY2(texts.contains(QStringLiteral("Runtime")), qPrintable(texts.join(u'|')));
            // Rejecting ends exec(), so execWith returns.
            dialog.reject();
        });
    }
}

// --- Launch confirmation: labels of the candidates ---

void TestLaunchDialogs::candidateLabels_data()
{
    // The rows show how candidate labels are made. The first candidate gets the recommendation
    // suffix only when there are two or more. A version is added only where names are equal,
    // compared case-sensitively, and with trailing zero segments dropped: 2.1.0 becomes 2.1 and
    // 2.0.0 becomes 2. A blank name falls back to the product id, the descriptor's file name, or a
    // placeholder.
    QTest::addColumn<QList<LaunchInfo>>("candidates");
    QTest::addColumn<QStringList>("labels");

    // Each candidate gets exactly one product, which carries the version shown in the label.
    auto withVersion = [](int index, const QString& name, const QString& version) {
        return candidate(index, name, false, Online, LaunchController::None, {product(name, version)});
    };
    // Keeps index 0 and replaces only the url, which is where a blank name's fallback label comes
    // from.
    auto withUrl = [](const QString& name, const QUrl& url) {
        LaunchInfo info = candidate(0, name, false, Online);
        info.url = url;
        return info;
    };

    QTest::addRow("same names, versions")
        << QList<LaunchInfo>{withVersion(0, QStringLiteral("Dane"), QStringLiteral("2.1.0")),
                             withVersion(1, QStringLiteral("Dane"), QStringLiteral("2.0.0"))}
        << QStringList{QStringLiteral("Dane (2.1, odporúčané)"), QStringLiteral("Dane (2)")};
    QTest::addRow("different names")
        << QList<LaunchInfo>{withVersion(0, QStringLiteral("Dane"), QStringLiteral("2.1.0")),
                             withVersion(1, QStringLiteral("Mzdy"), QStringLiteral("2.0.0"))}
        << QStringList{QStringLiteral("Dane (odporúčané)"), QStringLiteral("Mzdy")};
    QTest::addRow("names differ in case")
        << QList<LaunchInfo>{withVersion(0, QStringLiteral("Dane"), QStringLiteral("2.1.0")),
                             withVersion(1, QStringLiteral("dane"), QStringLiteral("2.0.0"))}
        << QStringList{QStringLiteral("Dane (odporúčané)"), QStringLiteral("dane")};
    QTest::addRow("one candidate") << QList<LaunchInfo>{withVersion(0, QStringLiteral("Dane"), QStringLiteral("2.1"))}
                                   << QStringList{QStringLiteral("Dane")};
    // The candidate without products has no version to show, so its label is the bare name while
    // its namesake still shows 1.2.3.
    LaunchInfo noProducts = candidate(1, QStringLiteral("Dane"), false, Online);
    noProducts.products.clear();
    QTest::addRow("same names, one without products")
        << QList<LaunchInfo>{withVersion(0, QStringLiteral("Dane"), QStringLiteral("1.2.3")), noProducts}
        << QStringList{QStringLiteral("Dane (1.2.3, odporúčané)"), QStringLiteral("Dane")};
    QTest::addRow("three, two alike")
        << QList<LaunchInfo>{withVersion(0, QStringLiteral("Mzdy"), QStringLiteral("5.0")),
                             withVersion(1, QStringLiteral("Dane"), QStringLiteral("3.0.1")),
                             withVersion(2, QStringLiteral("Dane"), QStringLiteral("3.0.0"))}
        << QStringList{QStringLiteral("Mzdy (odporúčané)"), QStringLiteral("Dane (3.0.1)"), QStringLiteral("Dane (3)")};
    // Whitespace-only names count as blank. For a URL built by makeProductUrl, the label is the
    // product id passed to it.
    QTest::addRow("blank name, local product URL")
        << QList<LaunchInfo>{withUrl(QStringLiteral("  "), makeProductUrl(QStringLiteral("sk.torvi.dane"),
                                                                          QVersionNumber(2, 1), QString()))}
        << QStringList{QStringLiteral("sk.torvi.dane")};
    // A descriptor URL ending in .xml gives the file name without its extension: dane.xml becomes
    // dane.
    QTest::addRow("empty name, descriptor file")
        << QList<LaunchInfo>{withUrl(QString(), QUrl(QStringLiteral("https://repo.example.invalid/apps/dane.xml")))}
        << QStringList{QStringLiteral("dane")};
    // The extension is matched case-sensitively, so DANE.XML gives no file name and the
    // placeholder is shown.
    QTest::addRow("blank name, capital extension")
        << QList<LaunchInfo>{withUrl(QStringLiteral("\t"), QUrl(QStringLiteral("https://repo.example.invalid/DANE.XML")))}
        << QStringList{QStringLiteral("<Neznáme>")};
    QTest::addRow("blank name, no file name")
        << QList<LaunchInfo>{withUrl(QStringLiteral(" "), QUrl(QStringLiteral("https://repo.example.invalid/")))}
        << QStringList{QStringLiteral("<Neznáme>")};
}

// Reads each radio button's neighbouring name label and compares the texts with the row's labels.
// It also checks that the radio's accessible name and font weight match its label.
void TestLaunchDialogs::candidateLabels()
{
    QFETCH(QList<LaunchInfo>, candidates);
    QFETCH(QStringList, labels);

    LaunchConfirmationDialog dialog(candidates, nullptr);
    QStringList shown;
    const QList<QRadioButton*> radios = radioButtons(&dialog);
    for (QRadioButton* radio : radios) {
        QLabel* name = candidateName(radio);
        QVERIFY(name);
        shown << name->text();
        // The radio button carries the shown name as its accessible name, so assistive tools read
        // the same text that the label shows.
        QCOMPARE(radio->accessibleName(), name->text());
        QCOMPARE(name->font().weight(), radio->font().weight());
    }
    QCOMPARE(shown, labels);
    // With no remembered choice the first candidate is selected and bold.
    QVERIFY(radios.first()->isChecked());
    QCOMPARE(radios.first()->font().weight(), QFont::Bold);

    // The prompt and the remember box's text have one wording for a single candidate and another
    // for several.
    const bool one = candidates.size() == 1;
    QCOMPARE(label(&dialog, "lblPrompt")->text(), one ? QStringLiteral("Chcete spustiť nasledovnú aplikáciu?")
                                                      : QStringLiteral("Vyberte vami preferovanú aplikáciu na spustenie"));
    QCOMPARE(rememberBox(&dialog)->text(),
             one ? QStringLiteral("Viac sa nepýtať") : QStringLiteral("Zapamätať voľbu aplikácie"));
}

void TestLaunchDialogs::longNameWraps_data()
{
    // The prefix of the first row's word is 62 characters long, so 23 'd' characters are appended
    // to make 85, a word with no space where it could wrap.
    QTest::addColumn<QString>("name");

    // A word of 85 characters.
    const QString word = QStringLiteral("https://repo.example.invalid/apps/dane.xml?param=hodnota&data=");
    QTest::addRow("85-character word") << QStringLiteral("Dane ") + word + QString(85 - word.size(), u'd');
    QTest::addRow("long sentence") << QStringLiteral("Evidencia daňových priznaní a mzdových listov ").repeated(4);
}

// A long candidate name wraps inside the dialog, as every other long text
// does: nothing scrolls sideways and every line of it is shown. Its radio
// button keeps the keyboard and bears the name for assistive technology;
// a click on the name chooses the candidate.
void TestLaunchDialogs::longNameWraps()
{
    // Runs a two-candidate dialog whose first name is long and checks, inside exec(), that the
    // name wraps, scrolls nowhere, stays on screen and that a click on it selects its candidate.
    QFETCH(QString, name);

    // Two candidates, so the first label carries the recommendation suffix appended after the
    // name.
    LaunchConfirmationDialog dialog({candidate(0, name, false, Both), candidate(1, QStringLiteral("Mzdy"), false, Both)},
                                    nullptr);
    const QString expected = name + QStringLiteral(" (odporúčané)");
    const QList<QRadioButton*> radios = radioButtons(&dialog);
    QCOMPARE(radios.size(), 2);
    QLabel* shown = candidateName(radios.at(0));
    QVERIFY(shown);
    QCOMPARE(shown->text(), expected);
    // PlainText, so markup or ampersands in the name are never interpreted.
    QCOMPARE(shown->textFormat(), Qt::PlainText);
    QCOMPARE(radios.at(0)->accessibleName(), expected);
    // The name label must not take Tab; the radio button in its row remains the keyboard stop.
    QVERIFY2(!(shown->focusPolicy() & Qt::TabFocus), "the name is a stop of Tab");

    QStringList faults;
    int lines = 0;
    dialogdriver::execWith(&dialog, [&] {
        // The layout is activated and pending events processed, so the geometry is final before it
        // is measured.
        dialog.layout()->activate();
        QCoreApplication::processEvents();
        faults = sidewaysScrolling(&dialog);
        const QString offScreen = dialogdriver::offScreenParts(&dialog);
        if (!offScreen.isEmpty())
            faults << offScreen;
        // A label shorter than heightForWidth at its own width cuts off the last lines of the
        // wrapped name.
        if (shown->height() < shown->heightForWidth(shown->width()))
            faults << QStringLiteral("the name shows %1 of %2 pixels")
                          .arg(shown->height())
                          .arg(shown->heightForWidth(shown->width()));
        // Within the width that its panel shows.
        const auto* panel = qobject_cast<QAbstractScrollArea*>(
            dialog.findChild<QWidget*>(QStringLiteral("verticalWidget"))->parentWidget()->parentWidget());
        // The label's right edge is mapped into viewport coordinates; a value beyond the
        // viewport's width means part of the name lies out of view.
        const int right = shown->mapTo(panel->viewport(), QPoint(shown->width(), 0)).x();
        if (right > panel->viewport()->width())
            faults << QStringLiteral("the name ends at %1 in a panel %2 wide").arg(right).arg(panel->viewport()->width());
        // Integer division by the line spacing: a label 40 pixels tall with 17-pixel lines counts
        // as 2 lines.
        lines = shown->height() / shown->fontMetrics().lineSpacing();

        // The other candidate, then a click on the name.
        QTest::mouseClick(radios.at(1), Qt::LeftButton, {}, QPoint(10, radios.at(1)->height() / 2));
        if (!radios.at(1)->isChecked())
            faults << QStringLiteral("the second button takes no click");
        QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(shown->width() / 2, shown->height() / 2));
        // A click on the name must both check the first radio and give it the focus. The report
        // shows which radio (0 or 1) is checked and which widget has the focus.
        if (!radios.at(0)->isChecked() || dialog.focusWidget() != radios.at(0))
            faults << QStringLiteral("a click on the name leaves the choice on %1, the focus on %2")
                          .arg(radios.at(0)->isChecked() ? 0 : 1)
                          .arg(dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString());
        dialog.reject();
    });
    // Faults are gathered in a list and checked after exec() returns, because a QVERIFY inside the
    // lambda would return only from the lambda, before dialog.reject() had run.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY2(lines >= 2, qPrintable(QString::number(lines)));
    QCOMPARE(dialog.launchInfo().getIndex(), 0);
    // Reading fonts after exec() shows that the selection ended back on the first candidate.
    QCOMPARE(shown->font().weight(), QFont::Bold);
    QCOMPARE(candidateName(radios.at(1))->font().weight(), QFont::Normal);
}

// Switches between three candidates in an open dialog and checks that the buttons, default,
// remember box, details page and launch info follow each selection, then answers with run offline.
void TestLaunchDialogs::selectingAnotherCandidate()
{
    // Candidate 1 remembers an offline run but has both chains, so it is pre-selected rather than
    // taken at once. Candidate 2 has no chain, so only cancel can be offered for it.
    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), true, Both),
                                     candidate(1, QStringLiteral("Mzdy"), false, Both,
                                               LaunchController::RememberOffline),
                                     candidate(2, QStringLiteral("Kataster"), false, NoChain)},
                                    nullptr);
    const QList<QRadioButton*> radios = radioButtons(&dialog);
    // The remembered candidate is pre-selected.
    QVERIFY(radios.at(1)->isChecked());
    QCOMPARE(dialog.launchInfo().getIndex(), 1);
    auto* products = dialog.findChild<QStackedWidget*>(QStringLiteral("products"));
    // The stack's page index equals the selected candidate's position.
    QCOMPARE(products->currentIndex(), 1);

    const int result = dialogdriver::execWith(&dialog, [&] {
        // Candidate 0 is up to date, so only run is offered. It has no remembered choice, so the
        // box is cleared.
        QTest::mouseClick(radios.at(0), Qt::LeftButton, {}, QPoint(10, radios.at(0)->height() / 2));
        QVERIFY(radios.at(0)->isChecked());
        QCOMPARE(radios.at(0)->font().weight(), QFont::Bold);
        QCOMPARE(radios.at(1)->font().weight(), QFont::Normal);
        QCOMPARE(dialog.launchInfo().getIndex(), 0);
        QCOMPARE(products->currentIndex(), 0);
        QCOMPARE(visibleActionButtons(&dialog), (QStringList{QStringLiteral("btnRun"), QStringLiteral("btnCancel")}));
        QCOMPARE(defaultButtons(&dialog), QStringList{QStringLiteral("btnRun")});
        QVERIFY(!rememberBox(&dialog)->isChecked());

        // setChecked without a click changes the selection too, so the dialog follows the radio
        // buttons' checked state rather than mouse clicks.
        radios.at(2)->setChecked(true);
        QCOMPARE(dialog.launchInfo().getIndex(), 2);
        QCOMPARE(visibleActionButtons(&dialog), QStringList{QStringLiteral("btnCancel")});
        QCOMPARE(defaultButtons(&dialog), QStringList{QStringLiteral("btnCancel")});

        // Returning to candidate 1 ticks the box again from its remembered choice.
        radios.at(1)->setChecked(true);
        QCOMPARE(visibleActionButtons(&dialog), (QStringList{QStringLiteral("btnInstallAndRun"),
                                                             QStringLiteral("btnRunOffline"),
                                                             QStringLiteral("btnCancel")}));
        QCOMPARE(defaultButtons(&dialog), QStringList{QStringLiteral("btnInstallAndRun")});
        QVERIFY(rememberBox(&dialog)->isChecked());
        // Run offline with the box ticked yields RememberOffline, checked below through answerOf.
        QTest::mouseClick(button(&dialog, QStringLiteral("btnRunOffline")), Qt::LeftButton);
    });
    const Answer answer = answerOf(dialog, result);
    QCOMPARE(answer.result, int(QDialog::Accepted));
    QCOMPARE(answer.response, LaunchController::RunOffline);
    QCOMPARE(answer.autoConfirmation, LaunchController::RememberOffline);
    QCOMPARE(answer.index, 1);
}

// Candidate 0 carries a message and has nothing to run; candidate 1's message is only whitespace.
void TestLaunchDialogs::userMessage()
{
    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), false, NoChain, LaunchController::None, {},
                                               QStringLiteral("Aplikácia nie je dostupná pre tento systém.")),
                                     candidate(1, QStringLiteral("Mzdy"), true, Both, LaunchController::None, {},
                                               QStringLiteral(" \n\t"))},
                                    nullptr);
    auto* panel = dialog.findChild<QFrame*>(QStringLiteral("pnlMsg"));
    QLabel* message = label(&dialog, "lblMsg");
    QVERIFY(panel->isVisibleTo(&dialog));
    // The text is shown, the advice is not.
    QCOMPARE(message->text(), QStringLiteral("Aplikácia nie je dostupná pre tento systém."));
    // The message's text colour is set in both the label's and the panel's palettes; both
    // notations give the same red.
    QCOMPARE(message->palette().color(QPalette::Active, QPalette::WindowText), QColor(0xd0, 0x19, 0x0f));
    QCOMPARE(panel->palette().color(QPalette::Active, QPalette::WindowText), QColor(208, 25, 15));
    // While a message is shown, the remember box is hidden and cancel is the only answer.
    QVERIFY(!rememberBox(&dialog)->isVisibleTo(&dialog));
    QCOMPARE(visibleActionButtons(&dialog), QStringList{QStringLiteral("btnCancel")});

    // A blank message counts as none.
    radioButtons(&dialog).at(1)->setChecked(true);
    QVERIFY(!panel->isVisibleTo(&dialog));
    QCOMPARE(message->text(), QString());
    QVERIFY(rememberBox(&dialog)->isVisibleTo(&dialog));

    // A hidden remember box still counts.
    radioButtons(&dialog).at(0)->setChecked(true);
    // A single up-to-date candidate with a message hides the remember box. Ticking it
    // programmatically and running still yields Remember.
    LaunchConfirmationDialog hidden({candidate(0, QStringLiteral("Dane"), true, Both, LaunchController::None, {},
                                               QStringLiteral("Nová verzia je dostupná."))},
                                    nullptr);
    QVERIFY(!rememberBox(&hidden)->isVisibleTo(&hidden));
    const int result = dialogdriver::execWith(&hidden, [&] {
        rememberBox(&hidden)->setChecked(true);
        button(&hidden, QStringLiteral("btnRun"))->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(hidden.autoConfirmation(), LaunchController::Remember);
}

// --- Launch confirmation: the details ---

void TestLaunchDialogs::detailsPages()
{
    // The notes hold an HTML link, so the notes label must show rich text and open links
    // externally.
    const QString notes = QStringLiteral("Nová verzia. <a href=\"https://www.example.invalid/dane\">Viac</a>");
    // Three products with three kinds of location: a percent-encoded https URL, a registered file
    // URL and an unregistered file URL. The second candidate has no products at all.
    LaunchInfo first = candidate(0, QStringLiteral("Dane"), false, Online, LaunchController::None,
                                 {product(QStringLiteral("Dane"), QStringLiteral("2.1.0"),
                                          QStringLiteral("https://repo.example.invalid/apps/d%C3%A1ne.xml"), notes),
                                  product(QStringLiteral("Runtime"), QStringLiteral("17.0.0"),
                                          QStringLiteral("file:///opt/runtime.xml"), QString(), true),
                                  product(QStringLiteral("Podpis"), QStringLiteral("1.0.0"),
                                          QStringLiteral("file:///srv/podpis.xml"))});
    LaunchInfo empty = candidate(1, QStringLiteral("Mzdy"), false, Online);
    empty.products.clear();
    LaunchConfirmationDialog dialog({first, empty}, nullptr);

    auto* products = dialog.findChild<QStackedWidget*>(QStringLiteral("products"));
    // One stack page per candidate, and the page of the selected candidate is current.
    QCOMPARE(products->count(), 2);
    QCOMPARE(products->currentIndex(), 0);
    QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("pnlDetails"))->isVisibleTo(&dialog));

    auto* scroll = qobject_cast<QScrollArea*>(products->widget(0));
    QVERIFY(scroll);
    QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->focusPolicy(), Qt::NoFocus);
    auto* grid = qobject_cast<QGridLayout*>(scroll->widget()->layout());
    QVERIFY(grid);
    // Five columns: the notes span all five, while the headers fill the first four.
    QCOMPARE(grid->columnCount(), 5);
    auto textAt = [](QGridLayout* g, int row, int column) {
        QLayoutItem* item = g->itemAtPosition(row, column);
        auto* l = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        if (auto* k = qobject_cast<KvoHyperlinkButton*>(l))
            return k->text();
        return l ? l->text() : QStringLiteral("<none>");
    };

    // Notes of the main product across the page, rich text with links.
    auto* notesLabel = scroll->widget()->findChild<QLabel*>(QStringLiteral("notes"));
    QVERIFY(notesLabel);
    QCOMPARE(shownText(notesLabel), notes);
    QVERIFY(notesLabel->openExternalLinks());
    QVERIFY(notesLabel->wordWrap());
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(notesLabel), &row, &column, &rowSpan, &columnSpan);
    // The notes occupy row 0, column 0, with a span of one row and five columns.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 1, 5}));

    // The headers are in row 2 and are styled through the class property rather than through their
    // text.
    const QStringList headers = {QStringLiteral("Názov"), QStringLiteral("Verzia"), QStringLiteral("Umiestnenie"),
                                 QStringLiteral("Vydavateľ")};
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(textAt(grid, 2, column), headers.at(column));
        QCOMPARE(grid->itemAtPosition(2, column)->widget()->property("class").toString(),
                 QStringLiteral("kvo-label-bold"));
    }
    // One row per product, each followed by a separator line; versions not
    // shortened.
    QCOMPARE(textAt(grid, 4, 0), QStringLiteral("Dane"));
    QCOMPARE(textAt(grid, 4, 1), QStringLiteral("2.1.0"));
    QCOMPARE(textAt(grid, 4, 2), QStringLiteral("repo.example.invalid"));
    QCOMPARE(textAt(grid, 4, 3), QStringLiteral("Torvi, a.s."));
    QCOMPARE(textAt(grid, 6, 0), QStringLiteral("Runtime"));
    // A registered product shows the fixed local text instead of a host; the unregistered file URL
    // has no host, so its text is empty.
    QCOMPARE(textAt(grid, 6, 2), QStringLiteral("lokálne"));
    QCOMPARE(textAt(grid, 8, 0), QStringLiteral("Podpis"));
    QCOMPARE(textAt(grid, 8, 2), QString()); // a file URL has no host
    for (int row : {3, 5, 7, 9}) {
        QWidget* line = grid->itemAtPosition(row, 0)->widget();
        QVERIFY2(line && !qobject_cast<QLabel*>(line), qPrintable(QString::number(row)));
        QCOMPARE(line->styleSheet(), QStringLiteral("border-bottom: 1px solid #c3c3c3;"));
    }
    // Ten rows, the last given a stretch factor of 1.
    QCOMPARE(grid->rowCount(), 10);
    QCOMPARE(grid->rowStretch(9), 1);

    auto* online = qobject_cast<KvoHyperlinkButton*>(grid->itemAtPosition(4, 2)->widget());
    auto* local = qobject_cast<KvoHyperlinkButton*>(grid->itemAtPosition(6, 2)->widget());
    auto* noHost = qobject_cast<KvoHyperlinkButton*>(grid->itemAtPosition(8, 2)->widget());
    QVERIFY(online->isEnabled());
    // The href holds the location with its percent-encoding decoded.
    QCOMPARE(online->href(), QStringLiteral("https://repo.example.invalid/apps/dáne.xml"));
    QCOMPARE(online->focusPolicy(), Qt::TabFocus);
    // The registered product's location is disabled and carries no anchor markup in its label
    // text.
    QVERIFY(!local->isEnabled());
    QVERIFY(!static_cast<QLabel*>(local)->text().contains(QStringLiteral("<a ")));
    QCOMPARE(noHost->href(), QStringLiteral("file:///srv/podpis.xml"));

    // Tab order: toggle, the enabled links of the shown page, then "Denník";
    // the disabled "lokálne" is skipped.
    QWidget* toggle = link(&dialog, "toggleDetails");
    // nextTabStop ignores the enabled state, so the disabled local link still appears in the chain
    // between the two enabled links.
    QCOMPARE(nextTabStop(toggle), online);
    QCOMPARE(nextTabStop(online), local);
    QCOMPARE(nextTabStop(local), noHost);
    QCOMPARE(nextTabStop(noHost), button(&dialog, QStringLiteral("btnLog")));
    dialogdriver::execWith(&dialog, [&] {
        static_cast<QLabel*>(link(&dialog, "toggleDetails"))->linkActivated(QString());
        dialog.activateWindow();
        // The window must be active before keyboard focus and Tab presses take effect.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        online->setFocus();
        QTest::keyClick(online, Qt::Key_Tab);
        // A real Tab press skips the disabled link, because Qt's focus navigation passes over
        // disabled widgets, so the focus goes straight from online to noHost.
        QCOMPARE(QApplication::focusWidget(), noHost);
        dialog.reject();
    });

    // A candidate without products: headers and two separators; the stack is
    // hidden while it is selected.
    auto* emptyGrid = qobject_cast<QGridLayout*>(qobject_cast<QScrollArea*>(products->widget(1))->widget()->layout());
    // A candidate without products has no notes label on its page.
    QVERIFY(!qobject_cast<QScrollArea*>(products->widget(1))->widget()->findChild<QLabel*>(QStringLiteral("notes")));
    QCOMPARE(textAt(emptyGrid, 2, 0), QStringLiteral("Názov"));
    // With no products, the page has the header row and two separators in rows 3 and 4, giving
    // five rows.
    QCOMPARE(emptyGrid->rowCount(), 5);
    QVERIFY(emptyGrid->itemAtPosition(4, 0)->widget());
    QVERIFY(products->isVisibleTo(&dialog));
    radioButtons(&dialog).at(1)->setChecked(true);
    QCOMPARE(products->currentIndex(), 1);
    // Selecting the product-less candidate hides the whole stack, not just its page's content.
    QVERIFY(!products->isVisibleTo(&dialog));
}

// Checks that the location link in the details opens the product detail dialog, by mouse and by
// Space, as a modal child showing the product's name and its full address.
void TestLaunchDialogs::detailsLocationOpensDetailDialog()
{
    LaunchInfo info = candidate(0, QStringLiteral("Dane"), false, Online, LaunchController::None,
                                {product(QStringLiteral("Dane"), QStringLiteral("2.1.0"),
                                         QStringLiteral("https://repo.example.invalid/apps/dane.xml?v=2"))});
    LaunchConfirmationDialog dialog({info}, nullptr);
    auto* products = dialog.findChild<QStackedWidget*>(QStringLiteral("products"));
    auto* location = products->widget(0)->findChild<KvoHyperlinkButton*>();
    QVERIFY(location);
    // The link shows only the host; the child dialog is expected to show the whole URL, query
    // included.
    QCOMPARE(location->text(), QStringLiteral("repo.example.invalid"));

    ChildCheck byMouse;
    ChildCheck bySpace;
    dialogdriver::execWith(&dialog, [&] {
        QTest::mouseClick(link(&dialog, "toggleDetails"), Qt::LeftButton, {},
                          QPoint(40, link(&dialog, "toggleDetails")->height() / 2));
        // The location link is visible only once the details are open.
        QVERIFY(location->isVisible());
        byMouse = openDetailDialog(
            [&] { QTest::mouseClick(location, Qt::LeftButton, {}, QPoint(20, location->height() / 2)); });
        // Space activates the link without a target; the record still names
        // the location.
        bySpace = openDetailDialog([&] { QTest::keyClick(location, Qt::Key_Space); });
        // The confirmation dialog is still open after both child dialogs have closed.
        QVERIFY(dialog.isVisible());
        dialog.reject();
    });
    for (const ChildCheck& check : {byMouse, bySpace}) {
        QVERIFY(check.opened);
        QVERIFY(check.modal);
        QCOMPARE(check.parent, &dialog);
        QCOMPARE(check.name, QStringLiteral("Dane"));
        QCOMPARE(check.location, QStringLiteral("https://repo.example.invalid/apps/dane.xml?v=2"));
    }
}

// Compares a dialog whose notes are very long with one whose notes are short, with details closed
// and open.
void TestLaunchDialogs::detailsWidenForLongNotes()
{
    const QString longNotes = QStringLiteral("Táto verzia prináša nové formuláre a opravy chýb. ").repeated(40);
    const QString shortNotes = QStringLiteral("Opravy chýb.");
    auto make = [](const QString& notes) {
        return candidate(0, QStringLiteral("Dane"), false, Online, LaunchController::None,
                         {product(QStringLiteral("Dane"), QStringLiteral("2.1.0"), QString(), notes)});
    };
    LaunchConfirmationDialog longDialog({make(longNotes)}, nullptr);
    LaunchConfirmationDialog shortDialog({make(shortNotes)}, nullptr);

    // Closed details: the layout's size at least 730 × 500, 10 more on each side.
    for (LaunchConfirmationDialog* dialog : {&longDialog, &shortDialog}) {
        // Closed, both dialogs have a fixed size (minimum equals maximum) of at least 750 by 520
        // and less than 1044 wide, whatever the notes.
        QVERIFY(dialog->width() >= 750);
        QVERIFY(dialog->width() < 1044);
        QVERIFY(dialog->height() >= 520);
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    }
    // Kept so that it can be checked that opening and closing the details restores exactly this
    // size.
    const QSize closed = longDialog.size();

    QSize longOpen;
    QSize shortOpen;
    dialogdriver::execWith(&longDialog, [&] {
        // Emitting the toggle's linkActivated opens the details; a second emission closes them.
        static_cast<QLabel*>(link(&longDialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        longOpen = longDialog.size();
        QVERIFY(link(&longDialog, "toggleDetails")->isChecked());
        static_cast<QLabel*>(link(&longDialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        QVERIFY(!longDialog.findChild<QWidget*>(QStringLiteral("pnlDetails"))->isVisible());
        longDialog.reject();
    });
    // 1024 and the margins, as far as the screen has room (the offscreen
    // screen has not).
    const QSize room = longDialog.screen()->availableGeometry().size()
        - (longDialog.frameGeometry().size() - longDialog.size());
    QCOMPARE(longOpen.width(), qMin(1044, room.width()));
    QVERIFY(longOpen.width() > closed.width());
    QVERIFY2(longOpen.height() <= qMin(788, room.height()), qPrintable(QString::number(longOpen.height())));
    // After the details close again, the dialog is back at its closed size.
    QCOMPARE(longDialog.size(), closed);

    dialogdriver::execWith(&shortDialog, [&] {
        static_cast<QLabel*>(link(&shortDialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        shortOpen = shortDialog.size();
        shortDialog.reject();
    });
    // Short notes stay below the width that the long notes reach.
    QVERIFY(shortOpen.width() < 1044);
    QVERIFY(shortOpen.height() <= 788);
}

// One row ticks an empty box; the other clears a box that a remembered choice had ticked.
void TestLaunchDialogs::detailsToggleKeepsRememberBox_data()
{
    QTest::addColumn<LaunchController::AutoConfirmation>("remembered");
    QTest::addColumn<bool>("userChecks");
    QTest::addColumn<LaunchController::AutoConfirmation>("expected");

    QTest::addRow("user checks the box") << LaunchController::None << true << LaunchController::Remember;
    QTest::addRow("user clears the remembered box") << LaunchController::Remember << false << LaunchController::None;
}

// Checks that the user's last setting of the remember box decides the answer even after the
// details have been opened and closed.
void TestLaunchDialogs::detailsToggleKeepsRememberBox()
{
    QFETCH(LaunchController::AutoConfirmation, remembered);
    QFETCH(bool, userChecks);
    QFETCH(LaunchController::AutoConfirmation, expected);

    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), false, Online, remembered)}, nullptr);
    const int result = dialogdriver::execWith(&dialog, [&] {
        rememberBox(&dialog)->setChecked(userChecks);
        // Opening and closing the details is no answer to the remember box.
        static_cast<QLabel*>(link(&dialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        QCOMPARE(rememberBox(&dialog)->isChecked(), userChecks);
        static_cast<QLabel*>(link(&dialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        QCOMPARE(rememberBox(&dialog)->isChecked(), userChecks);
        // Install and run takes the auto-confirmation from the box: ticked gives Remember, cleared
        // gives None.
        QTest::mouseClick(button(&dialog, QStringLiteral("btnInstallAndRun")), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.response(), LaunchController::InstallAndRun);
    QCOMPARE(dialog.autoConfirmation(), expected);
}

// Checks the fixed texts, style classes and tab order of a two-candidate confirmation dialog that
// is never shown.
void TestLaunchDialogs::confirmationForm()
{
    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), true, Both),
                                     candidate(1, QStringLiteral("Mzdy"), true, Both)},
                                    nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("LaunchConfirmationDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Movanta 2"));
    // Not modal before exec() is called.
    QVERIFY(!dialog.isModal());
    QCOMPARE(label(&dialog, "label")->text(), QStringLiteral("Spustenie aplikácie"));
    QCOMPARE(label(&dialog, "label")->property("class").toString(), QStringLiteral("kvo-title-h1_5"));
    // label_4 shows a picture rather than text.
    QVERIFY(!label(&dialog, "label_4")->pixmap().isNull());
    auto* toggle = link(&dialog, "toggleDetails");
    QCOMPARE(toggle->text(), QStringLiteral("Zobraziť viac informácií"));
    // The toggle has separate texts for its closed and open state.
    QCOMPARE(toggle->checkedText(), QStringLiteral("Skryť viac informácií"));
    const QHash<QString, QString> texts = {{QStringLiteral("btnInstallAndRun"), QStringLiteral("Nainštalovať a spustiť")},
                                           {QStringLiteral("btnRunOffline"), QStringLiteral("Spustiť offline")},
                                           {QStringLiteral("btnRun"), QStringLiteral("Spustiť")},
                                           {QStringLiteral("btnCancel"), QStringLiteral("Zrušiť")},
                                           {QStringLiteral("btnLog"), QStringLiteral("Denník")}};
    for (auto it = texts.begin(); it != texts.end(); ++it)
        QCOMPARE(button(&dialog, it.key())->text(), it.value());
    // Both panels share one style class, read through the class property.
    for (const char* panel : {"verticalWidget", "widget"})
        QCOMPARE(dialog.findChild<QWidget*>(QLatin1String(panel))->property("class").toString(),
                 QStringLiteral("kvo-panel"));

    // Tab order: the radio buttons, the remember box, the details link.
    const QList<QRadioButton*> radios = radioButtons(&dialog);
    // Tab passes from the first radio to the second, then to the remember box, then to the details
    // toggle.
    QCOMPARE(nextTabStop(radios.at(0)), radios.at(1));
    QCOMPARE(nextTabStop(radios.at(1)), rememberBox(&dialog));
    QCOMPARE(nextTabStop(rememberBox(&dialog)), toggle);
}

// The check is run with one candidate and with two, since the radio buttons and texts differ
// between them.
void TestLaunchDialogs::keyboardFromOpening_data()
{
    QTest::addColumn<int>("count");
    QTest::addRow("one candidate") << 1;
    QTest::addRow("two candidates") << 2;
}

// The dialog opens on the chosen candidate: Tab reaches the remember box,
// Space ticks it and Enter presses the default button.
void TestLaunchDialogs::keyboardFromOpening()
{
    // Every candidate is online-only and not up to date, so install is the default and the first
    // candidate is the one chosen.
    QFETCH(int, count);
    QList<LaunchInfo> candidates;
    for (int i = 0; i < count; ++i)
        candidates << candidate(i, QStringLiteral("Dane %1").arg(i), false, Online);
    LaunchConfirmationDialog dialog(candidates, nullptr);
    QWidget* opened = nullptr;
    QWidget* afterTab = nullptr;
    const int result = dialogdriver::execWith(&dialog, [&] {
        // The window is activated and awaited first, so focusWidget reports real keyboard focus.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        opened = QApplication::focusWidget();
        // When nothing has the focus, the keys go to the dialog instead, and the comparisons after
        // exec() report the wrong focus.
        QTest::keyClick(opened ? opened : &dialog, Qt::Key_Tab);
        afterTab = QApplication::focusWidget();
        QTest::keyClick(afterTab ? afterTab : &dialog, Qt::Key_Space);
        // Return goes to the default install button, because no action button is autoDefault.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Return);
    });
    // The dialog opens with the first radio button focused, whether there is one candidate or two.
    QCOMPARE(opened, radioButtons(&dialog).at(0));
    QCOMPARE(afterTab, rememberBox(&dialog));
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.response(), LaunchController::InstallAndRun);
    QCOMPARE(dialog.autoConfirmation(), LaunchController::Remember);
}

// Checks that the log button opens a modal log viewer parented to the confirmation dialog, and
// that the confirmation dialog is the active modal window again once the viewer closes.
void TestLaunchDialogs::logButtonOpensViewer()
{
    LaunchConfirmationDialog dialog({candidate(0, QStringLiteral("Dane"), true, Both)}, nullptr);
    bool opened = false;
    bool parentIsDialog = false;
    // The timer is started just before the click. It fires inside the viewer's modal loop, records
    // what it finds and rejects the viewer, so the click returns.
    QTimer inViewer;
    inViewer.setSingleShot(true);
    QObject::connect(&inViewer, &QTimer::timeout, [&] {
        // When the viewer is not the active modal widget, the cast gives nullptr, opened stays
        // false and parentIsDialog stays false.
        auto* viewer = qobject_cast<LogsDialog*>(QApplication::activeModalWidget());
        opened = viewer && viewer->isVisible();
        if (!viewer)
            return;
        parentIsDialog = viewer->parentWidget() == &dialog;
        viewer->reject();
    });
    bool stillOpen = false;
    dialogdriver::execWith(&dialog, [&] {
        static_cast<QLabel*>(link(&dialog, "toggleDetails"))->linkActivated(QStringLiteral("#"));
        inViewer.start(0);
        QTest::mouseClick(button(&dialog, QStringLiteral("btnLog")), Qt::LeftButton);
        // Read after the click returns, that is, after the viewer has closed.
        stillOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        dialog.reject();
    });
    QVERIFY(opened);
    QVERIFY(parentIsDialog);
    QVERIFY(stillOpen);
    // The viewer was the dialog's child while it was open, but none remains as a child after it
    // closed.
    QVERIFY(dialog.findChildren<LogsDialog*>().isEmpty());
}

// --- Product detail dialog ---

void TestLaunchDialogs::productDetailTexts_data()
{
    // The rows show that the location is shown with percent-encoding decoded, that an empty URL
    // shows nothing, and that a long path is shown whole.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QUrl>("location");
    QTest::addColumn<QString>("shown");

    QTest::addRow("plain") << QStringLiteral("Dane") << QUrl(QStringLiteral("https://repo.example.invalid/dane.xml"))
                           << QStringLiteral("https://repo.example.invalid/dane.xml");
    QTest::addRow("percent-encoded")
        << QStringLiteral("Účtovníctvo")
        << QUrl(QStringLiteral("https://repo.example.invalid/%C3%BA%C4%8Dty/moje%20aplik%C3%A1cie.xml"))
        << QStringLiteral("https://repo.example.invalid/účty/moje aplikácie.xml");
    QTest::addRow("empty") << QStringLiteral("Dane") << QUrl() << QString();
    // 29 characters of host part, 60 segments of 8 characters and the 8-character file name: 517
    // characters in all.
    const QString longPath = QStringLiteral("https://repo.example.invalid/") + QStringLiteral("segment/").repeated(60)
        + QStringLiteral("dane.xml");
    QTest::addRow("long") << QStringLiteral("Dane") << QUrl(longPath) << longPath;
}

void TestLaunchDialogs::productDetailTexts()
{
    QFETCH(QString, name);
    QFETCH(QUrl, location);
    QFETCH(QString, shown);

    // Checked unshown: fixed texts, the name and location as shown, and the Close button's default
    // status.
    ProductDetailDialog dialog(name, location, nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("ProductDetailDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Umiestnenie produktu"));
    QCOMPARE(label(&dialog, "label_2")->text(), QStringLiteral("Umiestnenie produktu"));
    QCOMPARE(label(&dialog, "label_3")->text(), QStringLiteral("Názov produktu:"));
    QCOMPARE(label(&dialog, "label_4")->text(), QStringLiteral("Umiestnenie:"));
    QCOMPARE(shownText(label(&dialog, "lblProductName")), name);
    QCOMPARE(shownText(label(&dialog, "lblProductUrl")), shown);
    QVERIFY(label(&dialog, "lblProductUrl")->wordWrap());
    QCOMPARE(button(&dialog, QStringLiteral("btnCopy"))->text(), QStringLiteral("Kopírovať umiestnenie"));
    QCOMPARE(button(&dialog, QStringLiteral("btnCancel"))->text(), QStringLiteral("Zavrieť"));
    // Close is the default button but not autoDefault, so Enter presses it even when the copy
    // button has the focus.
    QVERIFY(button(&dialog, QStringLiteral("btnCancel"))->isDefault());
    QVERIFY(!button(&dialog, QStringLiteral("btnCancel"))->autoDefault());

    // At least 700 wide and fixed; a long location wraps instead of widening.
    QVERIFY(dialog.width() >= 700);
    // Less than 1000 wide even for the 517-character location, which wraps instead.
    QVERIFY(dialog.width() < 1000);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

// Checks that copying puts the decoded location on the clipboard without closing the dialog, that
// an empty location copies empty text, and that Enter and Esc close without copying.
void TestLaunchDialogs::productDetailCopiesAndCloses()
{
    ProductDetailDialog dialog(QStringLiteral("Dane"),
                               QUrl(QStringLiteral("https://repo.example.invalid/a%20b/d%C3%A1ne.xml")), nullptr);
    // Known text is put on the clipboard first, so a copy can be told apart from what was there
    // before.
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
    QStringList copies;
    bool stayedOpen = false;
    const int byButton = dialogdriver::execWith(&dialog, [&] {
        // Copying twice gives the same text both times and leaves the dialog open.
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(button(&dialog, QStringLiteral("btnCopy")), Qt::LeftButton);
            copies << QGuiApplication::clipboard()->text(QClipboard::Clipboard);
        }
        stayedOpen = dialog.isVisible();
        QTest::mouseClick(button(&dialog, QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(byButton, int(QDialog::Rejected));
    const QString decoded = QStringLiteral("https://repo.example.invalid/a b/dáne.xml");
    QCOMPARE(copies, (QStringList{decoded, decoded}));

    // The clipboard still holds the decoded address from the first dialog, so reading an empty
    // string afterwards shows that the copy really replaced it.
    ProductDetailDialog empty(QStringLiteral("Dane"), QUrl(), nullptr);
    dialogdriver::execWith(&empty, [&] {
        QTest::mouseClick(button(&empty, QStringLiteral("btnCopy")), Qt::LeftButton);
        empty.reject();
    });
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());

    // With the focus where the constructor puts it, Enter presses "Zavrieť";
    // Esc closes as well.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ProductDetailDialog fresh(QStringLiteral("Dane"), QUrl(QStringLiteral("https://repo.example.invalid/d.xml")),
                                  nullptr);
        QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
        QCOMPARE(dialogdriver::execWith(&fresh, [&] { QTest::keyClick(&fresh, key); }), int(QDialog::Rejected));
        QVERIFY(!fresh.isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("old clipboard"));
    }
}

// --- Credentials dialog ---

void TestLaunchDialogs::credentialsMessage_data()
{
    // The message is "Proxy server" or "Server", then the host, then the fixed wording; a
    // non-empty realm adds a quoted clause before the final full stop. The line break inside the
    // wording is part of the text.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("message");

    QTest::addRow("proxy, no realm") << QStringLiteral("proxy.example.invalid:3128") << QString() << true
                                     << QStringLiteral("Proxy server proxy.example.invalid:3128 požaduje zadanie "
                                                       "vášho\nprihlasovacieho mena a hesla.");
    QTest::addRow("proxy, realm") << QStringLiteral("proxy.example.invalid:3128") << QStringLiteral("Firma") << true
                                  << QStringLiteral("Proxy server proxy.example.invalid:3128 požaduje zadanie "
                                                    "vášho\nprihlasovacieho mena a hesla pre \"Firma\".");
    QTest::addRow("server, no realm") << QStringLiteral("repo.example.invalid") << QString() << false
                                      << QStringLiteral("Server repo.example.invalid požaduje zadanie vášho\n"
                                                        "prihlasovacieho mena a hesla.");
    QTest::addRow("server, realm") << QStringLiteral("repo.example.invalid") << QStringLiteral("Aplikácie") << false
                                   << QStringLiteral("Server repo.example.invalid požaduje zadanie vášho\n"
                                                     "prihlasovacieho mena a hesla pre \"Aplikácie\".");
    // Placeholders in the values are not filled a second time.
    QTest::addRow("placeholders in values") << QStringLiteral("h%2") << QStringLiteral("r%1") << false
                                            << QStringLiteral("Server h%2 požaduje zadanie vášho\n"
                                                              "prihlasovacieho mena a hesla pre \"r%1\".");
}

void TestLaunchDialogs::credentialsMessage()
{
    QFETCH(QString, host);
    QFETCH(QString, realm);
    QFETCH(bool, proxy);
    QFETCH(QString, message);

    // The arguments are host, realm, proxy flag, offered user name and parent.
    CredentialsDialog dialog(host, realm, proxy, QString(), nullptr);
    QCOMPARE(shownText(label(&dialog, "lblMsg")), message);
    QVERIFY(label(&dialog, "lblMsg")->wordWrap());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Požadované overenie"));
    QCOMPARE(label(&dialog, "label_5")->text(), QStringLiteral("Požadované overenie"));
    QCOMPARE(label(&dialog, "label_2")->text(), QStringLiteral("Prihlasovacie meno"));
    QCOMPARE(label(&dialog, "label_3")->text(), QStringLiteral("Heslo"));
    QCOMPARE(button(&dialog, QStringLiteral("btnOk"))->text(), QStringLiteral("Potvrdiť"));
    QCOMPARE(button(&dialog, QStringLiteral("btnCancel"))->text(), QStringLiteral("Zrušiť"));
    QVERIFY(button(&dialog, QStringLiteral("btnOk"))->isDefault());
    // Fixed size: minimum and maximum are equal.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

void TestLaunchDialogs::credentialsPromptTakesTheRoom_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("proxy");

    // One proxy prompt without a realm and one server prompt with a long host and realm, so the
    // lines differ in length.
    QTest::addRow("proxy, no realm") << QStringLiteral("proxy.example.invalid:3128") << QString() << true;
    QTest::addRow("server, realm") << QStringLiteral("prihlasenie.example.invalid")
                                        << QStringLiteral("Evidencia daňových priznaní") << false;
}

// The server's prompt takes the width that the screen gives the dialog:
// where the screen has the room, each of its two lines is shown whole on a
// line of its own, and nothing of it scrolls.
void TestLaunchDialogs::credentialsPromptTakesTheRoom()
{
    QFETCH(QString, host);
    QFETCH(QString, realm);
    QFETCH(bool, proxy);

    // Shows the dialog for real, because line wrapping depends on the width that the window system
    // gives it.
    CredentialsDialog dialog(host, realm, proxy, QString(), nullptr);
    QLabel* message = label(&dialog, "lblMsg");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The message label sits in a viewport inside a scroll area, its grandparent.
    const auto* panel = qobject_cast<QAbstractScrollArea*>(message->parentWidget()->parentWidget());
    QVERIFY(panel);
    // Laid out once the window system has shown it at its size.
    (void)QTest::qWaitFor([&] { return panel->verticalScrollBar()->maximum() == 0; }, 10000);

    // The prompt's own lines, split at its line break; the widest is measured with the label's
    // font.
    const QStringList written = shownText(message).split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : written)
        widest = qMax(widest, message->fontMetrics().horizontalAdvance(line));
    // A line must fit the screen's available width minus 100 pixels. On a narrower screen the
    // prompt could not be expected to keep its lines whole, and the test fails here.
    QVERIFY2(widest < dialog.screen()->availableGeometry().width() - 100,
             qPrintable(QStringLiteral("a line %1 pixels wide").arg(widest)));

    // The label's text document, found as a child object, holds the layout of what the label
    // actually shows.
    const auto* document = message->findChild<QTextDocument*>();
    QVERIFY(document);
    QStringList shownLines;
    // One block per paragraph and one QTextLine per shown line. Trimming removes the space left at
    // the end of a wrapped line, so a prompt with no wrapping reproduces the written lines
    // exactly.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            shownLines << block.text().mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    // Read before hide(), while the dialog still has its shown geometry.
    const int scrolled = panel->verticalScrollBar()->maximum();
    dialog.hide();
    QVERIFY2(shownLines == written,
             qPrintable(QStringLiteral("a dialog %1 pixels wide shows the lines \"%2\"")
                            .arg(dialog.width())
                            .arg(shownLines.join(QStringLiteral("\" \"")))));
    QCOMPARE(scrolled, 0);
}

void TestLaunchDialogs::credentialsShowServerTextsLiterally_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("proxy");

    // Qt guesses rich text from the first line only, where the Slovak texts
    // put the host; a translation may put the realm there too.
    const QString anchor = QStringLiteral("<a href=\"https://evil.example.invalid/\">Kliknite sem</a>");
    // Markup in the realm, in the host and in both for a proxy; each must reach the user as plain
    // characters.
    QTest::addRow("link in realm") << QStringLiteral("repo.example.invalid") << anchor << false;
    QTest::addRow("bold and entity in realm")
        << QStringLiteral("repo.example.invalid") << QStringLiteral("<b>Banka</b> &amp; spol.") << false;
    QTest::addRow("link in host, no realm") << anchor << QString() << false;
    QTest::addRow("markup in proxy host and realm")
        << QStringLiteral("<b>proxy</b>:3128") << QStringLiteral("&amp; <i>x</i>") << true;
}

// Checks that the prompt shows the host and realm with their markup as written, and that clicking
// on the message activates no link.
void TestLaunchDialogs::credentialsShowServerTextsLiterally()
{
    QFETCH(QString, host);
    QFETCH(QString, realm);
    QFETCH(bool, proxy);

    CredentialsDialog dialog(host, realm, proxy, QString(), nullptr);
    QLabel* message = label(&dialog, "lblMsg");
    // The expected text uses the same template as credentialsMessage, with the raw host and realm
    // inserted.
    const QString expected = QStringLiteral("%1 %2 požaduje zadanie vášho\nprihlasovacieho mena a hesla%3.")
                                 .arg(proxy ? QStringLiteral("Proxy server") : QStringLiteral("Server"), host,
                                      realm.isEmpty() ? QString() : QStringLiteral(" pre \"%1\"").arg(realm));
    QCOMPARE(shownText(message), expected);
    // No link reaches the user through the label.
    QSignalSpy activated(message, &QLabel::linkActivated);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A third of the way across and a quarter of the way down, which lands on the first of the
    // prompt's two lines, where the host and realm are written.
    QTest::mouseClick(message, Qt::LeftButton, {}, QPoint(message->width() / 3, message->height() / 4));
    QCOMPARE(activated.count(), 0);
    dialog.hide();
}

void TestLaunchDialogs::credentialsAnswers_data()
{
    // Each row gives the user name the dialog offers, what is typed, how the dialog is answered,
    // and the user name and password the getters then return.
    QTest::addColumn<QString>("offeredUser");
    QTest::addColumn<QString>("typedUser"); // replaces the offered one when not null
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("how"); // "ok", "enter", "cancel", "esc", "close"
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    const QString jan = QStringLiteral("jan.novak");
    const QString secret = QStringLiteral("tajné heslo");
    // OK and Enter in the password field both accept with what the fields hold, even when both are
    // empty.
    QTest::addRow("offered user, ok") << jan << QString() << secret << QStringLiteral("ok") << accepted << jan
                                      << secret;
    QTest::addRow("typed user, Enter in password")
        << QString() << QStringLiteral("DOMENA\\eva") << secret << QStringLiteral("enter") << accepted
        << QStringLiteral("DOMENA\\eva") << secret;
    QTest::addRow("empty answers") << QString() << QString() << QString() << QStringLiteral("ok") << accepted
                                   << QString() << QString();
    // Cancel, Esc and close all reject, and the getters then return empty strings even though a
    // user name and password were entered.
    QTest::addRow("cancel") << jan << QString() << secret << QStringLiteral("cancel") << rejected << QString()
                            << QString();
    QTest::addRow("Esc") << jan << QString() << secret << QStringLiteral("esc") << rejected << QString() << QString();
    QTest::addRow("close") << jan << QString() << secret << QStringLiteral("close") << rejected << QString()
                           << QString();
}

void TestLaunchDialogs::credentialsAnswers()
{
    QFETCH(QString, offeredUser);
    QFETCH(QString, typedUser);
    QFETCH(QString, typedPassword);
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(QString, user);
    QFETCH(QString, password);

    // A proxy prompt without a realm; only the offered user name varies between rows.
    CredentialsDialog dialog(QStringLiteral("proxy.example.invalid:8080"), QString(), true, offeredUser, nullptr);
    auto* userEdit = dialog.findChild<QLineEdit*>(QStringLiteral("txtUsername"));
    auto* passwordEdit = dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword"));
    QCOMPARE(userEdit->text(), offeredUser);
    QCOMPARE(passwordEdit->text(), QString());
    QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
    // Tab goes from the user field to the password field and then to OK.
    QCOMPARE(nextTabStop(userEdit), passwordEdit);
    QCOMPARE(nextTabStop(passwordEdit), button(&dialog, QStringLiteral("btnOk")));

    // The field that is still empty has the focus as the dialog opens.
    QWidget* focusedAtOpen = nullptr;
    const int got = dialogdriver::execWith(&dialog, [&] {
        focusedAtOpen = dialog.focusWidget();
        // isNull rather than isEmpty: a null QString from the row means keep the offered name,
        // while an empty one would clear it.
        if (!typedUser.isNull()) {
            userEdit->clear();
            userEdit->insert(typedUser);
        }
        passwordEdit->insert(typedPassword);
        if (how == QLatin1String("ok"))
            QTest::mouseClick(button(&dialog, QStringLiteral("btnOk")), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(passwordEdit, Qt::Key_Return);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(button(&dialog, QStringLiteral("btnCancel")), Qt::LeftButton);
        else if (how == QLatin1String("esc"))
            QTest::keyClick(passwordEdit, Qt::Key_Escape);
        else
            dialog.close();
    });
    // The dialog opens on the user field when no name is offered, and on the password field
    // otherwise.
    QCOMPARE(focusedAtOpen, offeredUser.isEmpty() ? userEdit : passwordEdit);
    QCOMPARE(got, result);
    QCOMPARE(dialog.username(), user);
    QCOMPARE(dialog.password(), password);
}

// --- Update confirmation dialog ---

void TestLaunchDialogs::updateDialogTexts_data()
{
    // The host column is what the location link should show: the URL's host, or nothing for a file
    // URL.
    QTest::addColumn<QString>("version");
    QTest::addColumn<QUrl>("location");
    QTest::addColumn<QUrl>("changeLog");
    QTest::addColumn<QString>("host");

    QTest::addRow("newer, with release notes")
        << QStringLiteral("2.1.0") << QUrl(QStringLiteral("https://update1.example.invalid/apps/movanta2.xml"))
        << QUrl(QStringLiteral("https://www.example.invalid/movanta2/2.1")) << QStringLiteral("update1.example.invalid");
    QTest::addRow("no release notes") << QStringLiteral("3.0") << QUrl(QStringLiteral("https://update2.example.invalid/m.xml"))
                                      << QUrl() << QStringLiteral("update2.example.invalid");
    QTest::addRow("file location") << QStringLiteral("2.0.6.1") << QUrl(QStringLiteral("file:///srv/update/m.xml"))
                                   << QUrl() << QString();
}

// Builds the update dialog for an offer and checks its fixed texts, its non-link labels, its
// location link and the optional release-notes row.
void TestLaunchDialogs::updateDialogTexts()
{
    QFETCH(QString, version);
    QFETCH(QUrl, location);
    QFETCH(QUrl, changeLog);
    QFETCH(QString, host);

    const ProductInfo offer(QStringLiteral("sk.torvi.movanta2"), QStringLiteral("Movanta 2 Launcher"),
                            QStringLiteral("Torvi, a.s."), QVersionNumber::fromString(version), location, false,
                            changeLog, QStringLiteral("<b>notes</b>"));
    UpdateConfirmationDialog dialog(offer, nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("UpdateConfirmationDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Movanta 2"));
    QCOMPARE(label(&dialog, "label_2")->text(), QStringLiteral("Chcete nainštalovať novú verziu aplikácie Movanta 2?"));
    QCOMPARE(label(&dialog, "label_3")->text(), QStringLiteral("Názov aplikácie:"));
    QCOMPARE(label(&dialog, "label_5")->text(), QStringLiteral("Umiestnenie:"));
    QCOMPARE(label(&dialog, "label_7")->text(), QStringLiteral("Nainštalovaná verzia:"));
    QCOMPARE(label(&dialog, "label_9")->text(), QStringLiteral("Nová verzia:"));
    QCOMPARE(label(&dialog, "labelLblReleaseNotes")->text(), QStringLiteral("Poznámky k vydaniu:"));

    QCOMPARE(link(&dialog, "lblName")->text(), QStringLiteral("Movanta 2 Launcher"));
    // The installed version is compared both with a literal and with the compile-time version
    // macro, so a build with another version fails here.
    QCOMPARE(link(&dialog, "lblInstalledVersion")->text(), QStringLiteral("2.0.5.0"));
    QCOMPARE(link(&dialog, "lblInstalledVersion")->text(), QStringLiteral(MOVANTA_VERSION));
    QCOMPARE(link(&dialog, "lblNewVersion")->text(), version);
    // Name and versions are plain black text, not links.
    for (const char* name : {"lblName", "lblInstalledVersion", "lblNewVersion"}) {
        QVERIFY2(!link(&dialog, name)->isEnabled(), name);
        QVERIFY2(!static_cast<QLabel*>(link(&dialog, name))->text().contains(QStringLiteral("<a ")), name);
    }
    QCOMPARE(link(&dialog, "lblLocation")->text(), host);
    // The link target is the full location URL, while its text is only the host.
    QCOMPARE(link(&dialog, "lblLocation")->href(), location.toString());
    QVERIFY(link(&dialog, "lblLocation")->isEnabled());
    QCOMPARE(link(&dialog, "lblLocation")->focusPolicy(), Qt::TabFocus);

    const bool notes = !changeLog.isEmpty();
    // The release-notes label and link are shown only when the offer has a change-log URL.
    QCOMPARE(label(&dialog, "labelLblReleaseNotes")->isVisibleTo(&dialog), notes);
    QCOMPARE(link(&dialog, "lblReleaseNotes")->isVisibleTo(&dialog), notes);
    if (notes) {
        QCOMPARE(link(&dialog, "lblReleaseNotes")->text(), QStringLiteral("Podrobnosti o novej verzii aplikácie"));
        QCOMPARE(link(&dialog, "lblReleaseNotes")->href(), changeLog.toString());
        QVERIFY(link(&dialog, "lblReleaseNotes")->openExternalLinks());
    }
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // The fixed size equals the layout's size hint.
    QCOMPARE(dialog.size(), dialog.layout()->sizeHint());

    // Without the release-notes row the dialog is shorter.
    if (notes) {
        // The same offer without change log or notes must give a shorter dialog, because the
        // release-notes row is gone.
        const ProductInfo bare(offer.getId(), offer.getName(), offer.getVendor(), offer.getVersion(), location, false,
                               QUrl(), QString());
        UpdateConfirmationDialog shorter(bare, nullptr);
        QVERIFY(shorter.height() < dialog.height());
    }
}

void TestLaunchDialogs::updateDialogAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");

    // Neither button is autoDefault, so Return is sent to the default update button even when the
    // later button has the focus. Space, however, presses the focused later button and rejects.
    QTest::addRow("update now") << QStringLiteral("now") << int(QDialog::Accepted);
    QTest::addRow("Enter") << QStringLiteral("enter") << int(QDialog::Accepted);
    QTest::addRow("Enter on the later button") << QStringLiteral("enter on later") << int(QDialog::Accepted);
    QTest::addRow("Space on the later button") << QStringLiteral("space on later") << int(QDialog::Rejected);
    QTest::addRow("update later") << QStringLiteral("later") << int(QDialog::Rejected);
    QTest::addRow("Esc") << QStringLiteral("esc") << int(QDialog::Rejected);
    QTest::addRow("close") << QStringLiteral("close") << int(QDialog::Rejected);
}

void TestLaunchDialogs::updateDialogAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, result);

    // An offer without vendor, change log or notes; only the answer varies between rows.
    const ProductInfo offer(QStringLiteral("sk.torvi.movanta2"), QStringLiteral("Movanta 2"), QString(),
                            QVersionNumber(2, 1), QUrl(QStringLiteral("https://update1.example.invalid/m.xml")), false,
                            QUrl(), QString());
    UpdateConfirmationDialog dialog(offer, nullptr);
    QPushButton* now = button(&dialog, QStringLiteral("btnUpdateNow"));
    QPushButton* later = button(&dialog, QStringLiteral("btnUpdateLater"));
    QCOMPARE(now->text(), QStringLiteral("Aktualizovať"));
    QCOMPARE(later->text(), QStringLiteral("Aktualizovať neskôr"));
    QVERIFY(now->isDefault());
    QVERIFY(!now->autoDefault());
    QVERIFY(!later->autoDefault());

    // Each path ends in an answer, so exec() returns and the dialog hides.
    const int got = dialogdriver::execWith(&dialog, [&] {
        if (how == QLatin1String("now")) {
            QTest::mouseClick(now, Qt::LeftButton);
        } else if (how == QLatin1String("enter")) {
            QTest::keyClick(&dialog, Qt::Key_Return);
        } else if (how == QLatin1String("enter on later")) {
            later->setFocus();
            QTest::keyClick(later, Qt::Key_Return);
        } else if (how == QLatin1String("space on later")) {
            later->setFocus();
            QTest::keyClick(later, Qt::Key_Space);
        } else if (how == QLatin1String("later")) {
            QTest::mouseClick(later, Qt::LeftButton);
        } else if (how == QLatin1String("esc")) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            dialog.close();
        }
    });
    QCOMPARE(got, result);
    QVERIFY(!dialog.isVisible());
}

void TestLaunchDialogs::updateDialogLocationOpensDetailDialog_data()
{
    QTest::addColumn<bool>("bySpace");
    QTest::addRow("mouse") << false;
    QTest::addRow("Space") << true;
}

// Opens the product detail dialog from the update dialog's location link, by mouse or by Space,
// then answers later, and checks both dialogs.
void TestLaunchDialogs::updateDialogLocationOpensDetailDialog()
{
    QFETCH(bool, bySpace);

    // The query is percent-encoded; the detail dialog is expected to show QUrl::toString of the
    // same URL.
    const QUrl location(QStringLiteral("https://update1.example.invalid/static/apps/sk.torvi.movanta2.xml?x=%C3%A1"));
    // The offer's name differs from the name the detail dialog is expected to show below, so that
    // dialog's name does not come from the offer's name.
    const ProductInfo offer(QStringLiteral("sk.torvi.movanta2"), QStringLiteral("Movanta 2 (nový)"), QString(),
                            QVersionNumber(2, 1), location, false, QUrl(), QString());
    UpdateConfirmationDialog dialog(offer, nullptr);
    KvoHyperlinkButton* locationLink = link(&dialog, "lblLocation");

    ChildCheck check;
    bool stillOpen = false;
    const int result = dialogdriver::execWith(&dialog, [&] {
        check = openDetailDialog([&] {
            if (bySpace)
                QTest::keyClick(locationLink, Qt::Key_Space);
            else
                QTest::mouseClick(locationLink, Qt::LeftButton, {}, QPoint(20, locationLink->height() / 2));
        });
        // Closing the detail dialog returns to the pending question.
        stillOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        // Answering later rejects, so the update question ends with Rejected.
        QTest::mouseClick(button(&dialog, QStringLiteral("btnUpdateLater")), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(stillOpen);
    QVERIFY(check.opened);
    QVERIFY(check.modal);
    QCOMPARE(check.parent, &dialog);
    QCOMPARE(check.name, QStringLiteral("Movanta 2"));
    QCOMPARE(check.location, location.toString());
}

// --- Texts of descriptors and servers ---

void TestLaunchDialogs::descriptorTextsShownAsWritten_data()
{
    // Seven places by three markup texts give twenty-one rows, named by place and markup number.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    // A location never shows markup: its address keeps "<" and ">"
    // percent-encoded.
    const QStringList places = {QStringLiteral("choice: name"),   QStringLiteral("choice: vendor"),
                                QStringLiteral("choice: notes"),  QStringLiteral("choice: message"),
                                QStringLiteral("location: name"), QStringLiteral("update: name"),
                                QStringLiteral("credentials: realm")};
    const QStringList texts = {QStringLiteral("<h1><font color=red>Demo</font></h1>"),
                               QStringLiteral("<a href=\"https://evil.example.invalid/\">Kliknite sem</a>"),
                               QStringLiteral("<b>Dane</b> &amp; <i>Mzdy</i>")};
    for (const QString& place : places) {
        for (int i = 0; i < texts.size(); ++i)
            QTest::addRow("%s, markup %d", qPrintable(place), i + 1) << place << texts.at(i);
    }
}

// Markup in a text that a descriptor or a server supplies is shown as the
// characters it is written with: every label holding the text shows it
// literally, and at least one label shows it.
void TestLaunchDialogs::descriptorTextsShownAsWritten()
{
    // Builds the dialog unshown and sorts each label containing the text as showing it literally
    // or as having interpreted it as markup.
    QFETCH(QString, place);
    QFETCH(QString, text);

    const std::unique_ptr<QDialog> dialog = dialogShowing(place, text);
    QVERIFY(dialog);
    QStringList literal;
    QStringList rendered;
    const auto labels = dialog->findChildren<QLabel*>();
    for (const QLabel* each : labels) {
        // Labels without an object name are reported by class name.
        const QString name = each->objectName().isEmpty() ? QString::fromLatin1(each->metaObject()->className())
                                                           : each->objectName();
        // A label whose shown text contains the text shows it literally. One whose raw text
        // contains it but whose shown text does not has rendered it as markup. Labels with neither
        // are not counted.
        if (shownText(each).contains(text))
            literal << name;
        else if (each->text().contains(text))
            rendered << name;
    }
    QVERIFY2(!literal.isEmpty(), "no label shows the text");
    QVERIFY2(rendered.isEmpty(), qPrintable(rendered.join(QStringLiteral(", "))));
}

void TestLaunchDialogs::namesWithAmpersandsShownAsWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("candidates");

    // Four names, each tried as the only candidate and as the first of two, giving eight rows.
    const QStringList names = {QStringLiteral("Tom & Jerry R&D"), QStringLiteral("&lt;tag&gt;"),
                               QStringLiteral("Dane && Mzdy"), QStringLiteral("Koniec &")};
    for (const QString& name : names) {
        QTest::addRow("%s, alone", qPrintable(name)) << name << 1;
        QTest::addRow("%s, recommended of two", qPrintable(name)) << name << 2;
    }
}

// A name with "&" in a radio button is no keyboard shortcut: the button
// shows, and reads out, the name as written, and what the user selects of
// it with the mouse and copies with Ctrl+C is the name as written too.
void TestLaunchDialogs::namesWithAmpersandsShownAsWritten()
{
    // Checks the first radio button's accessible name, the name label's text and format, and, in
    // the open dialog, what the mouse selects and what Ctrl+C copies.
    QFETCH(QString, name);
    QFETCH(int, candidates);

    QList<LaunchInfo> offered{candidate(0, name, false, Online)};
    if (candidates > 1)
        offered.append(candidate(1, QStringLiteral("Iná"), false, Online));
    LaunchConfirmationDialog dialog(offered, nullptr);
    const QList<QRadioButton*> buttons = radioButtons(&dialog);
    QCOMPARE(buttons.size(), candidates);
    const QString expected = candidates > 1 ? name + QStringLiteral(" (odporúčané)") : name;
    // The name that the button shows: its text with the shortcut marks taken
    // out as the button's own drawing takes them out.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(buttons.first());
    QVERIFY(shown);
    // The accessible name is the button text with its shortcut marks removed, so it must equal the
    // name exactly.
    QCOMPARE(shown->text(QAccessible::Name), expected);
    QLabel* shownName = candidateName(buttons.first());
    QVERIFY(shownName);
    QCOMPARE(shownName->text(), expected);
    QCOMPARE(shownName->textFormat(), Qt::PlainText);
    QCOMPARE(shownText(shownName), expected);

    QString selected;
    QString copied;
    QString focused;
    dialogdriver::execWith(&dialog, [&] {
        (void)QTest::qWaitForWindowActive(&dialog);
        selected = dialogdriver::selectedByMouse(shownName);
        // The clipboard is reset after the mouse selection, so only the Ctrl+C copy can change it.
        QApplication::clipboard()->setText(QStringLiteral("old clipboard"));
        QWidget* focus = QApplication::focusWidget();
        // Class name and object name together, so both the kind of widget that has the focus and
        // which one it is are reported.
        focused = focus ? focus->metaObject()->className() + QStringLiteral(" ") + focus->objectName() : QString();
        if (focus)
            QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
        copied = QApplication::clipboard()->text();
        dialog.reject();
    });
    QCOMPARE(selected, expected);
    // After the mouse selection, the focus is on the name label, which is the widget that receives
    // Ctrl+C.
    QCOMPARE(focused, QStringLiteral("QLabel ") + shownName->objectName());
    QCOMPARE(copied, expected);
}

void TestLaunchDialogs::longTextsKeepDialogsOnTheScreen_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    // A 43-character address followed by 400 'q' characters, 443 in all. The file row has 34 + 300
    // + 4 = 338 characters, and the word row is 300 characters with no space.
    const QString query = QStringLiteral("https://repo.example.invalid/apps/dane.xml?") + QString(400, QLatin1Char('q'));
    const QString file = QStringLiteral("https://repo.example.invalid/apps/") + QString(300, QLatin1Char('f'))
        + QStringLiteral(".xml");
    const QString word = QString(300, QLatin1Char('W'));
    // "location: url" is handled only in longTextsKeepDialogsOnTheScreen, not in dialogShowing.
    QTest::addRow("location: 400-character query") << "location: url" << query;
    QTest::addRow("location: 300-character file name") << "location: url" << file;
    QTest::addRow("location: name without spaces") << "location: name" << word;
    QTest::addRow("choice: name without spaces") << "choice: name" << word;
    QTest::addRow("choice: product name in the details") << "choice: product" << word;
    QTest::addRow("choice: message with an address") << "choice: message" << query;
    QTest::addRow("choice: notes without spaces") << "choice: notes" << word;
}

// However long a text without a place to wrap, the dialog stays within the
// screen's available area, every button can be pressed and the text can be
// scrolled to.
void TestLaunchDialogs::longTextsKeepDialogsOnTheScreen()
{
    // Builds the dialog with the long text in the named place and passes it to
    // offScreenPartsWhenShown, which reports in a string what lies outside the screen; an empty
    // string means nothing does.
    QFETCH(QString, place);
    QFETCH(QString, text);

    std::unique_ptr<QDialog> dialog;
    if (place == QLatin1String("location: url")) {
        dialog = std::make_unique<ProductDetailDialog>(QStringLiteral("Dane"), QUrl(text), nullptr);
    } else if (place == QLatin1String("location: name")) {
        dialog = std::make_unique<ProductDetailDialog>(
            text, QUrl(QStringLiteral("https://repo.example.invalid/apps/dane.xml")), nullptr);
    } else {
        LaunchInfo offered = candidate(0, QStringLiteral("Dane"), false, Both);
        if (place == QLatin1String("choice: name"))
            offered.productName = text;
        else if (place == QLatin1String("choice: product"))
            offered.products = {product(text, QStringLiteral("2.0"))};
        else if (place == QLatin1String("choice: message"))
            offered.message = UserMessage(text, QString());
        else
            offered.products = {product(QStringLiteral("Dane"), QStringLiteral("2.0"), QString(), text)};
        dialog = std::make_unique<LaunchConfirmationDialog>(QList<LaunchInfo>{offered}, nullptr);
        // Opens the details, so the product page with the long name or notes is part of what is
        // measured.
        emit static_cast<QLabel*>(link(dialog.get(), "toggleDetails"))->linkActivated(QString());
    }

    const QString faults = dialogdriver::offScreenPartsWhenShown(dialog.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void TestLaunchDialogs::messageAndLocationCanBeCopied_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    const QString address = QStringLiteral("https://repo.example.invalid/apps/dane.xml?user=jan&x=1");
    // A message ending in an address whose query contains '&'.
    QTest::addRow("choice: message") << "choice: message" << QStringLiteral("Podpis nesedí: ") + address;
    QTest::addRow("location: address") << "location: url" << address;
    // 421 characters, wrapped inside the dialog: copied as written.
    QTest::addRow("location: long address")
        << "location: url" << QStringLiteral("https://repo.example.invalid/apps/dane.xml?") + QString(378, QLatin1Char('q'));
    QTest::addRow("location: name") << "location: name" << QStringLiteral("Dane & Mzdy 2024");
    // Its own zero-width spaces and characters of several code units are
    // part of the text.
    QTest::addRow("location: name with its own zero-width spaces")
        << "location: name"
        << QStringLiteral("Dane\u200BMzdy ") + QString(90, u'x') + QStringLiteral(" नमस्ते\U0001F600 ภาษาไทย\U0001F680");
    QTest::addRow("choice: message with its own zero-width spaces")
        << "choice: message" << QStringLiteral("Podpis\u200Bnesedí: https://repo.example.invalid/") + QString(120, u'a');
}

// The texts of the choice dialog's message and of the location dialog can
// be selected with the mouse and with the keyboard and copied as written.
void TestLaunchDialogs::messageAndLocationCanBeCopied()
{
    // Builds the dialog whose label holds the text and checks that a mouse selection copies part
    // of it and a keyboard selection copies all of it.
    QFETCH(QString, place);
    QFETCH(QString, text);

    std::unique_ptr<QDialog> dialog;
    // lblMsg for the message; the two location places switch to the detail dialog's URL or name
    // label.
    const char* name = "lblMsg";
    if (place == QLatin1String("choice: message")) {
        // With no chain to run, the message is what the dialog shows.
        LaunchInfo offered = candidate(0, QStringLiteral("Dane"), false, NoChain);
        offered.message = UserMessage(text, QString());
        dialog = std::make_unique<LaunchConfirmationDialog>(QList<LaunchInfo>{offered}, nullptr);
    } else if (place == QLatin1String("location: url")) {
        dialog = std::make_unique<ProductDetailDialog>(QStringLiteral("Dane"), QUrl(text), nullptr);
        name = "lblProductUrl";
    } else {
        dialog = std::make_unique<ProductDetailDialog>(
            text, QUrl(QStringLiteral("https://repo.example.invalid/apps/dane.xml")), nullptr);
        name = "lblProductName";
    }
    QLabel* message = label(dialog.get(), name);
    QVERIFY(message);
    // The label first has to show the text exactly as written.
    QCOMPARE(shownText(message), text);

    const dialogdriver::CopiedTexts copied = dialogdriver::copiedFrom(dialog.get(), message);
    // The mouse copy need not cover the whole text, but it must be non-empty and a piece of the
    // text. The keyboard copy must equal the whole text.
    QVERIFY2(!copied.byMouse.isEmpty() && text.contains(copied.byMouse), qPrintable(copied.byMouse));
    QCOMPARE(copied.byKeyboard, text);
}

MOVANTA_TEST_MAIN_GUI(TestLaunchDialogs)

#include "tst_launchdialogs.moc"
