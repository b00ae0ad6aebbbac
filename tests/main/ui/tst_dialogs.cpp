/*
 * Checks the behaviour of the launcher's dialogs (error, information, log viewer, cancel question,
 * progress and waiting) and of the text wrapping helpers they use. Widgets are found by their
 * object names from the forms. Modal dialogs are driven through dialogdriver::execWith, which runs
 * a lambda while the dialog's own loop is running. A question that opens in a nested loop is
 * answered through a DialogWatcher in answerModal. initTestCase must run first: it routes every
 * non-critical Qt message into the launcher's in-memory log, which the log tests read back through
 * Logger::logText. ProgressView takes snapshots of a progress dialog so that a state before a call
 * can be compared with the state after it.
 */
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "utils/logger.h"
#include "ui/logsdialog.h"
#include "dialogdriver.h"
#include "testenvironment.h"
#include "ui/cancelconfirmationdialog.h"
#include "ui/progressdialog.h"
#include "ui/uisupport.h"
#include "ui/waitingdialog.h"
#include "ui/wordwraplayout.h"
#include "utils/utils.h"

namespace {

// Holds QtTest's own handler, taken in initTestCase. Until then it is null, and forwardingHandler
// sends every message to the launcher's logger. cleanupTestCase installs it again.
QtMessageHandler testHandler = nullptr;

// The launcher's handler, except that a critical message goes to QtTest: the
// launcher would show its fatal dialog and wait for a user forever.
void forwardingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only critical and fatal messages reach QtTest, where they fail the test. Debug, info and
    // warning lines go into the launcher's log, which is where the viewer and dev-message tests
    // look for them.
    if ((type == QtCriticalMsg || type == QtFatalMsg) && testHandler)
        testHandler(type, context, message);
    else
        Logger::messageHandler(type, context, message);
}

// The ways a test ends a modal dialog. In the cancel question tests, ClickOk and ClickCancel stand
// for that dialog's btnYes and btnNo.
enum class Action { Enter, Escape, ClickOk, ClickCancel, Close };

// findChild searches all descendants, so buttons inside nested layouts are found too. The result
// is null when no push button has that name.
QPushButton* button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

QLabel* label(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(QLatin1String(name));
}

// The spacer item right above the widget in its layout.
QSpacerItem* spacerAbove(QWidget* widget)
{
    // Looks only in the parent widget's own layout, so this works only for a widget placed
    // directly in it.
    QLayout* layout = widget->parentWidget()->layout();
    const int index = layout->indexOf(widget);
    // An index of -1 means the widget is not in that layout, and 0 means it is the first item; in
    // both cases nothing lies above it.
    if (index < 1)
        return nullptr;
    // spacerItem() gives null when the item above is a widget or a layout, so a caller gets null
    // rather than some other item.
    return layout->itemAt(index - 1)->spacerItem();
}

QString lastLogLine()
{
    // The log text is newest first, as logsDialogShowsNewestFirst checks, so section 0 is the
    // latest line. With an empty log the result is an empty string.
    return Logger::logText().section(QLatin1Char('\n'), 0, 0);
}

// The findings of openViewerFrom. Some are filled inside the viewer's loop and dialogModalAgain
// after the viewer has closed. Every flag stays false and the text empty when no viewer opened.
struct ViewerCheck
{
    bool opened = false;
    bool modal = false;
    bool parentIsDialog = false;
    bool dialogVisibleBehind = false;
    bool dialogModalAgain = false;
    QString viewerText;
};

// Clicks "Denník" on the open dialog, looks at the log viewer that opens,
// closes it and then closes the dialog.
ViewerCheck openViewerFrom(QDialog* dialog)
{
    ViewerCheck check;
    // Fires inside the viewer's own event loop, while "Denník" is still busy.
    QTimer inViewer;
    inViewer.setSingleShot(true);
    QObject::connect(&inViewer, &QTimer::timeout, [&] {
        // By the time this runs, the click on "Denník" has opened the viewer and is blocked in its
        // exec, so the viewer is the active modal widget.
        auto* viewer = qobject_cast<LogsDialog*>(QApplication::activeModalWidget());
        check.opened = viewer != nullptr;
        if (!viewer)
            return;
        check.modal = viewer->isModal() && viewer->isVisible();
        check.parentIsDialog = viewer->parentWidget() == dialog;
        check.dialogVisibleBehind = dialog->isVisible();
        check.viewerText = viewer->findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText();
        // Closing the viewer ends its loop, so the click returns and the outer lambda goes on.
        button(viewer, "btnCancel")->click();
    });
    dialogdriver::execWith(dialog, [&] {
        // Started before the click because the click blocks inside the viewer's loop; only a zero
        // timer queued beforehand can run in there.
        inViewer.start(0);
        button(dialog, "btnLog")->click();
        // Read after the click returns, that is after the viewer closed: the dialog must be the
        // modal window again and still shown.
        check.dialogModalAgain = QApplication::activeModalWidget() == dialog && dialog->isVisible();
        // Ends the dialog's own loop so that execWith returns.
        dialog->reject();
    });
    return check;
}

// Runs `trigger`, which may open a modal dialog of the class `className` in a
// nested event loop; that one gets `answer`, any other is rejected. Returns
// whether one opened.
bool answerModal(const char* className, const std::function<void(QDialog*)>& answer,
                 const std::function<void()>& trigger)
{
    dialogdriver::DialogWatcher watcher;
    // Only className gets the answer; per the comment above, a dialog of any other class is
    // rejected.
    watcher.on(QLatin1String(className), answer);
    trigger();
    // The result comes from the class names the watcher recorded, not from whether answer ran.
    return watcher.classes().contains(QLatin1String(className));
}

// What a progress dialog shows: both lines and both bars.
struct ProgressView
{
    // Each field is set once by the constructor, so a ProgressView does not follow later changes
    // to the dialog.
    QString main;
    QString sub;
    int overallMin, overallMax, overallValue;
    int currentMin, currentMax, currentValue;

    // Reads both labels and both bars by object name at construction. Tests build one before and
    // one after a call and compare them.
    explicit ProgressView(QWidget* dialog)
    {
        main = label(dialog, "mainText")->text();
        sub = label(dialog, "subText")->text();
        auto* overall = dialog->findChild<QProgressBar*>(QStringLiteral("overallProgress"));
        auto* current = dialog->findChild<QProgressBar*>(QStringLiteral("currentProgress"));
        overallMin = overall->minimum();
        overallMax = overall->maximum();
        overallValue = overall->value();
        currentMin = current->minimum();
        currentMax = current->maximum();
        currentValue = current->value();
    }

    bool operator==(const ProgressView& o) const
    {
        return main == o.main && sub == o.sub && overallMin == o.overallMin && overallMax == o.overallMax
            && overallValue == o.overallValue && currentMin == o.currentMin && currentMax == o.currentMax
            && currentValue == o.currentValue;
    }

    // Used in failure messages. For a dialog set up by feedProgress it gives: main 'Inštalácia
    // produktu' sub 'Sťahovanie súborov' overall 0..100=30 current 0..100=60.
    QString describe() const
    {
        return QStringLiteral("main '%1' sub '%2' overall %3..%4=%5 current %6..%7=%8")
            .arg(main, sub)
            .arg(overallMin)
            .arg(overallMax)
            .arg(overallValue)
            .arg(currentMin)
            .arg(currentMax)
            .arg(currentValue);
    }

    // Both lines and bars as a confirmed cancel leaves them.
    bool isCancelling() const
    {
        // Both bars have the range 0..0, which QProgressBar shows as a busy indicator. The
        // secondary line is empty, and the main line holds the text of a cancel under way.
        return main == QStringLiteral("Prebieha rušenie operácie...") && sub.isEmpty() && overallMin == 0
            && overallMax == 0 && overallValue == 0 && currentMin == 0 && currentMax == 0 && currentValue == 0;
    }
};

// Puts a progress dialog into a known running state.
void feedProgress(ProgressDialog* dialog)
{
    // progressDialogSetProgress relies on these values. For example, its -2 row expects the
    // overall bar to keep 30, and its -5 row expects the current bar to keep 60.
    dialog->setProgress(true, QStringLiteral("Inštalácia produktu"), 30);
    dialog->setProgress(false, QStringLiteral("Sťahovanie súborov"), 60);
}

enum class Trigger { Click, Escape, Close };

// Click presses the dialog's own cancel button. Escape and Close reach the same cancel by the
// keyboard and by closing the window.
void cancelBy(ProgressDialog* dialog, Trigger trigger)
{
    switch (trigger) {
    case Trigger::Click: QTest::mouseClick(button(dialog, "lblCancel"), Qt::LeftButton); break;
    case Trigger::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
    case Trigger::Close: dialog->close(); break;
    }
}

// Maps a class name from a data row to a new dialog without a parent; the caller owns it. The
// result is null for any other name, so the data rows use only these six. The error dialog gets
// "Opakovať" and the info dialog a dev message, so both show their extra button.
QDialog* makeDialog(const QString& kind)
{
    if (kind == QLatin1String("ErrorDialog"))
        return new ErrorDialog(QStringLiteral("Titul"), QStringLiteral("Text"), QStringLiteral("Opakovať"), nullptr);
    if (kind == QLatin1String("InfoDialog"))
        return new InfoDialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Text"), QString()), UserMessage(),
                              QStringLiteral("dev"), nullptr);
    if (kind == QLatin1String("LogsDialog"))
        return new LogsDialog(nullptr);
    if (kind == QLatin1String("CancelConfirmationDialog"))
        return new CancelConfirmationDialog(QStringLiteral("Titul"), QStringLiteral("Otázka?"), nullptr);
    if (kind == QLatin1String("ProgressDialog"))
        return new ProgressDialog(nullptr);
    if (kind == QLatin1String("WaitingDialog"))
        return new WaitingDialog(nullptr);
    return nullptr;
}

// A message dialog of `dialogClass` (ErrorDialog or InfoDialog) with
// `text` on its label `line`; with `extras`, an error dialog has a second
// button and an information dialog a detail.
std::unique_ptr<QDialog> messageWithLine(const QString& dialogClass, const QString& line, const QString& text,
                                         bool extras)
{
    // For lblText the text goes to the constructor. For the other lines the dialog gets a fixed
    // main text, and the text is set on its line afterwards.
    const bool main = line == QLatin1String("lblText");
    if (dialogClass == QLatin1String("ErrorDialog")) {
        const QString mainText = main ? text : QStringLiteral("Chyba");
        // With extras, the constructor that takes an accept-button text is used, which shows the
        // second button.
        auto error = extras ? std::make_unique<ErrorDialog>(QStringLiteral("Titul"), mainText,
                                                            QStringLiteral("Skúsiť znova"), nullptr)
                            : std::make_unique<ErrorDialog>(QStringLiteral("Titul"), mainText, nullptr);
        // lblText needs no setter because the text is already the main text. A line name not
        // handled here leaves the text unused.
        if (line == QLatin1String("lblInformativeText"))
            error->setInformativeText(text);
        else if (line == QLatin1String("lblAdvice"))
            error->setAdvice(text);
        else if (line == QLatin1String("lblFooter"))
            error->setFooter(text);
        return error;
    }
    // An information dialog has only two lines: lblText gets the first message, and any other line
    // goes into the second, informative message. With extras, the dev message "detail" is set, and
    // infoDialogLines shows that this makes the log button visible.
    return std::make_unique<InfoDialog>(QStringLiteral("Titul"),
                                        UserMessage(main ? text : QStringLiteral("Hotovo"), QString()),
                                        UserMessage(main ? QString() : text, QString()),
                                        extras ? QStringLiteral("detail") : QString(), nullptr);
}

} // namespace

// Registers both enums so that they can be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Trigger)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs private slots in the order they are declared, so initTestCase comes first and
    // its message handler applies to every test below.
    void initTestCase();
    void cleanupTestCase();

    void emptyTitleGivesChyba();
    void formsShowTheLauncherIcon();

    void errorDialogWithOnlyText();
    void errorDialogLinesAndGaps();
    void errorDialogResult_data();
    void errorDialogResult();
    void errorDialogWidth_data();
    void errorDialogWidth();
    void errorDialogDevMessageIsLogged();
    void errorDialogShowsOutsideTextsAsWritten_data();
    void errorDialogShowsOutsideTextsAsWritten();

    void infoDialogLines_data();
    void infoDialogLines();
    void infoDialogDevMessageIsLogged();
    void infoDialogCloses();
    void infoDialogRendersLauncherMarkup();
    void infoDialogLinksStayClickable();

    void messageTextsCanBeCopied_data();
    void messageTextsCanBeCopied();
    void longTextsKeepMessagesOnTheScreen_data();
    void longTextsKeepMessagesOnTheScreen();

    void logsDialogShowsNewestFirst();
    void logsDialogDoesNotWrap();
    void logsDialogCopiesToClipboard();

    void logButtonOpensViewer_data();
    void logButtonOpensViewer();

    void buttonsAreKvoWidgets_data();
    void buttonsAreKvoWidgets();
    void styleClasses_data();
    void styleClasses();

    void cancelQuestionTexts();
    void cancelQuestionWarningIcon();
    void cancelQuestionAnswer_data();
    void cancelQuestionAnswer();
    void cancelQuestionWraps_data();
    void cancelQuestionWraps();
    void wrapsInsideWordsOnlyWhereNeeded_data();
    void wrapsInsideWordsOnlyWhereNeeded();
    void breaksOnlyBetweenWholeCharacters_data();
    void breaksOnlyBetweenWholeCharacters();

    void progressDialogForm();
    void progressDialogSetProgress_data();
    void progressDialogSetProgress();
    void progressDialogShowsTextsAsWritten_data();
    void progressDialogShowsTextsAsWritten();
    void progressDialogCancel_data();
    void progressDialogCancel();
    void progressDialogCancelQuestion_data();
    void progressDialogCancelQuestion();
    void progressDialogCancelsAgain();
    void progressDialogNewRunAfterCancel();

    void waitingDialogForm();
    void waitingDialogEndsOnlyByAccept_data();
    void waitingDialogEndsOnlyByAccept();

    void giveFocusFocusesTheWidget();
    void showInfoDialogRunsModallyUntilClosed();
};

void TestDialogs::initTestCase()
{
    // Before the launcher's handler is installed nothing is in the in-memory
    // log: the viewer is empty and copies an empty text.
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
    {
        // Scoped so that this viewer is built and destroyed before the launcher's handler is
        // installed, while the in-memory log is still empty.
        LogsDialog viewer(nullptr);
        QCOMPARE(viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText(), QString());
        // The clipboard was filled beforehand, so this shows that the copy overwrites it even when
        // the text is empty.
        button(&viewer, "btnCopy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // Installing null returns the handler that was active, QtTest's own, and puts Qt's default
    // back. It is taken before Logger::init runs and kept for critical messages and for cleanup.
    testHandler = qInstallMessageHandler(nullptr);
    Logger::init();
    // Installed last, so it replaces whatever handler was active before it.
    qInstallMessageHandler(forwardingHandler);
}

void TestDialogs::cleanupTestCase()
{
    // Gives messages emitted after the last test back to QtTest.
    qInstallMessageHandler(testHandler);
}

void TestDialogs::emptyTitleGivesChyba()
{
    // An empty title falls back to "Chyba" for both the title label and the window title, in the
    // error dialog and in the information dialog alike.
    ErrorDialog error(QString(), QStringLiteral("Text"), nullptr);
    QCOMPARE(label(&error, "lblTitle")->text(), QStringLiteral("Chyba"));
    QCOMPARE(error.windowTitle(), QStringLiteral("Chyba"));

    InfoDialog info(QString(), UserMessage(QStringLiteral("Text"), QString()), UserMessage(), QString(), nullptr);
    QCOMPARE(label(&info, "lblTitle")->text(), QStringLiteral("Chyba"));
    QCOMPARE(info.windowTitle(), QStringLiteral("Chyba"));

    // A given title is used as it stands, in both places.
    ErrorDialog titled(QStringLiteral("Spustenie produktu"), QStringLiteral("Text"), nullptr);
    QCOMPARE(label(&titled, "lblTitle")->text(), QStringLiteral("Spustenie produktu"));
    QCOMPARE(titled.windowTitle(), QStringLiteral("Spustenie produktu"));
}

void TestDialogs::formsShowTheLauncherIcon()
{
    ErrorDialog error(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    InfoDialog info(QStringLiteral("Titul"), UserMessage(QStringLiteral("Text"), QString()), UserMessage(), QString(),
                    nullptr);
    LogsDialog viewer(nullptr);
    // The class name passed to QVERIFY2 tells which dialog failed.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&error, &info, &viewer})
        QVERIFY2(!label(dialog, "label_2")->pixmap().isNull(), dialog->metaObject()->className());
    ProgressDialog progress(nullptr);
    // The progress form's icon label has another object name, so it is checked on its own.
    QVERIFY(!label(&progress, "label_4")->pixmap().isNull());
}

void TestDialogs::errorDialogWithOnlyText()
{
    ErrorDialog dialog(QStringLiteral("Aktualizácia"), QStringLiteral("Aktualizácia zlyhala."), nullptr);

    QCOMPARE(label(&dialog, "lblText")->text(), QStringLiteral("Aktualizácia zlyhala."));
    QVERIFY(label(&dialog, "lblText")->isVisibleTo(&dialog));
    for (const char* name : {"lblInformativeText", "lblAdvice", "lblFooter"}) {
        QLabel* line = label(&dialog, name);
        QVERIFY2(!line->isVisibleTo(&dialog), name);
        // Each optional line has a spacer right above it in the layout.
        QSpacerItem* gap = spacerAbove(line);
        QVERIFY2(gap, name);
        // A hidden line's gap shrinks to nothing, so no empty band is left where the line would
        // be.
        QCOMPARE(gap->sizeHint(), QSize(0, 0));
    }

    QPushButton* log = button(&dialog, "btnLog");
    QPushButton* ok = button(&dialog, "btnOk");
    QPushButton* cancel = button(&dialog, "btnCancel");
    QVERIFY(log->isVisibleTo(&dialog));
    QCOMPARE(log->text(), QStringLiteral("Denník"));
    // With no accept text, btnOk is hidden and "Zrušiť" is the default button, so Enter rejects;
    // errorDialogResult checks this in its "no ok" rows.
    QVERIFY(!ok->isVisibleTo(&dialog));
    QVERIFY(cancel->isVisibleTo(&dialog));
    QCOMPARE(cancel->text(), QStringLiteral("Zrušiť"));
    QVERIFY(cancel->isDefault());
    QVERIFY(!log->isDefault());
    // With autoDefault off, moving the keyboard focus to a button never makes it the default, so
    // Enter always goes to the one default button.
    for (QPushButton* b : {log, ok, cancel})
        QVERIFY(!b->autoDefault());

    // The error text is framed in red.
    auto* frame = dialog.findChild<QFrame*>(QStringLiteral("frame"));
    QCOMPARE(frame->palette().color(QPalette::Active, QPalette::WindowText), QColor(0xd0, 0x19, 0x0f));
}

void TestDialogs::errorDialogLinesAndGaps()
{
    // The height a dialog with only a text gets.
    ErrorDialog plain(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    // The size is read after a full run, because the dialog settles its size when it is shown. It
    // serves as the reference for a dialog with only a text.
    dialogdriver::execWith(&plain, [&] { plain.reject(); });
    const QSize plainSize = plain.size();

    ErrorDialog dialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    dialog.setInformativeText(QStringLiteral("Súbor sa nepodarilo zapísať."));
    dialog.setAdvice(QStringLiteral("Skontrolujte voľné miesto na disku."));
    dialog.setFooter(QStringLiteral("Kontaktujte podporu."));
    for (const char* name : {"lblInformativeText", "lblAdvice", "lblFooter"}) {
        QLabel* line = label(&dialog, name);
        QVERIFY2(line->isVisibleTo(&dialog), name);
        // Every visible line has a gap of 20 pixels above it.
        QCOMPARE(spacerAbove(line)->sizeHint(), QSize(0, 20));
    }
    QCOMPARE(label(&dialog, "lblInformativeText")->text(), QStringLiteral("Súbor sa nepodarilo zapísať."));
    QCOMPARE(label(&dialog, "lblAdvice")->text(), QStringLiteral("Skontrolujte voľné miesto na disku."));
    QCOMPARE(label(&dialog, "lblFooter")->text(), QStringLiteral("Kontaktujte podporu."));
    dialogdriver::execWith(&dialog, [&] { dialog.reject(); });
    // Three extra lines, each with a gap of 20, add at least 60 pixels. For example, if the plain
    // dialog is 180 high, this one must be at least 240.
    QVERIFY(dialog.height() >= plainSize.height() + 3 * 20);

    // A later call replaces the earlier one; an empty text hides the line
    // and its gap again, so the dialog is as high as one that never had them.
    ErrorDialog cleared(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    cleared.setAdvice(QStringLiteral("Prvá rada"));
    cleared.setAdvice(QStringLiteral("Druhá rada"));
    QCOMPARE(label(&cleared, "lblAdvice")->text(), QStringLiteral("Druhá rada"));
    cleared.setInformativeText(QStringLiteral("Informácia"));
    cleared.setAdvice(QString());
    cleared.setInformativeText(QString());
    QVERIFY(!label(&cleared, "lblAdvice")->isVisibleTo(&cleared));
    QCOMPARE(spacerAbove(label(&cleared, "lblAdvice"))->sizeHint(), QSize(0, 0));
    QVERIFY(!label(&cleared, "lblInformativeText")->isVisibleTo(&cleared));
    QCOMPARE(spacerAbove(label(&cleared, "lblInformativeText"))->sizeHint(), QSize(0, 0));
    dialogdriver::execWith(&cleared, [&] { cleared.reject(); });
    // Equal sizes show that the hidden lines and gaps take no room at all.
    QCOMPARE(cleared.size(), plainSize);
}

void TestDialogs::errorDialogResult_data()
{
    QTest::addColumn<QString>("okText");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("expected");

    const QString retry = QStringLiteral("Skúsiť znova");
    // With an accept text, Enter and a click on it accept; Escape, "Zrušiť" and closing the window
    // reject.
    QTest::newRow("ok: Enter") << retry << Action::Enter << int(QDialog::Accepted);
    QTest::newRow("ok: click ok") << retry << Action::ClickOk << int(QDialog::Accepted);
    QTest::newRow("ok: Esc") << retry << Action::Escape << int(QDialog::Rejected);
    QTest::newRow("ok: click cancel") << retry << Action::ClickCancel << int(QDialog::Rejected);
    QTest::newRow("ok: close") << retry << Action::Close << int(QDialog::Rejected);
    // Without an accept text, Enter rejects, because "Zrušiť" is then the default button.
    QTest::newRow("no ok: Enter") << QString() << Action::Enter << int(QDialog::Rejected);
    QTest::newRow("no ok: Esc") << QString() << Action::Escape << int(QDialog::Rejected);
    QTest::newRow("no ok: click cancel") << QString() << Action::ClickCancel << int(QDialog::Rejected);
    QTest::newRow("no ok: close") << QString() << Action::Close << int(QDialog::Rejected);
}

void TestDialogs::errorDialogResult()
{
    QFETCH(QString, okText);
    QFETCH(Action, action);
    QFETCH(int, expected);

    ErrorDialog dialog(QStringLiteral("Titul"), QStringLiteral("Text"), okText, nullptr);
    QPushButton* ok = button(&dialog, "btnOk");
    QPushButton* cancel = button(&dialog, "btnCancel");
    if (!okText.isEmpty()) {
        QVERIFY(ok->isVisibleTo(&dialog));
        QCOMPARE(ok->text(), okText);
        QVERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
        // Order on screen: "Denník", the accept button, "Zrušiť".
        QLayout* row = ok->parentWidget()->layout()->findChild<QLayout*>(QStringLiteral("horizontalLayout_2"));
        QVERIFY(row);
        QVERIFY(row->indexOf(button(&dialog, "btnLog")) < row->indexOf(ok));
        QVERIFY(row->indexOf(ok) < row->indexOf(cancel));
    }

    bool wasOpen = false;
    const int result = dialogdriver::execWith(&dialog, [&] {
        // Checked inside the loop, where the dialog must be shown and be the active modal widget.
        wasOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        switch (action) {
        case Action::Enter: QTest::keyClick(&dialog, Qt::Key_Return); break;
        case Action::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Action::ClickOk: QTest::mouseClick(ok, Qt::LeftButton); break;
        case Action::ClickCancel: QTest::mouseClick(cancel, Qt::LeftButton); break;
        // Closing a visible QDialog rejects it, which is why this row expects Rejected.
        case Action::Close: dialog.close(); break;
        }
    });
    QVERIFY(wasOpen);
    QCOMPARE(result, expected);
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::errorDialogWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<bool>("wraps");

    // 200 letters without a space, so a label cannot wrap this word at a space.
    const QString longWord = QString(200, QLatin1Char('X'));
    // An address with a run of 300 letters and no place to wrap at a space.
    const QString address = QStringLiteral("https://repo.example.invalid/archivy/") + QString(300, QLatin1Char('a'))
        + QStringLiteral(".zip");
    // Only this row keeps the width at exactly 500.
    QTest::newRow("short text") << QStringLiteral("Chyba pri spustení.") << QString() << false;
    QTest::newRow("long text") << longWord << QString() << true;
    QTest::newRow("long advice") << QStringLiteral("Chyba") << longWord << true;
    QTest::newRow("long address") << QStringLiteral("Chyba") << QStringLiteral("Súbor %1 chýba.").arg(address) << true;
}

// A short message keeps the dialog 500 pixels wide. A long word or address
// wraps inside the dialog's width instead of widening it past the screen:
// no line is wider than its label, every line is shown, and nothing
// scrolls sideways.
void TestDialogs::errorDialogWidth()
{
    QFETCH(QString, text);
    QFETCH(QString, advice);
    QFETCH(bool, wraps);

    ErrorDialog dialog(QStringLiteral("Titul"), text, nullptr);
    dialog.setAdvice(advice);
    QSize shown;
    QStringList faults;
    dialogdriver::execWith(&dialog, [&] {
        // Forces the layout to set the children's geometry before any width or height is read.
        dialog.layout()->activate();
        shown = dialog.size();
        for (const char* name : {"lblText", "lblAdvice"}) {
            QLabel* line = label(&dialog, name);
            if (!line->isVisibleTo(&dialog))
                continue;
            // The minimum size hint of a wrapping label is as wide as its widest piece that cannot
            // be broken, so a larger value than the label's width means a line is cut off at the
            // side.
            if (line->minimumSizeHint().width() > line->width())
                faults << QStringLiteral("%1: a line of %2 pixels in %3")
                              .arg(QLatin1String(name))
                              .arg(line->minimumSizeHint().width())
                              .arg(line->width());
            // heightForWidth is the height all lines need at the label's width, so anything less
            // hides lines at the bottom.
            if (line->height() < line->heightForWidth(line->width()))
                faults << QStringLiteral("%1: %2 of %3 pixels high")
                              .arg(QLatin1String(name))
                              .arg(line->height())
                              .arg(line->heightForWidth(line->width()));
        }
        const auto bars = dialog.findChildren<QScrollBar*>();
        for (const QScrollBar* bar : bars) {
            // A visible horizontal bar with a maximum above 0 means some content is wider than its
            // view.
            if (bar->orientation() == Qt::Horizontal && bar->isVisibleTo(&dialog) && bar->maximum() > 0)
                faults << QStringLiteral("scrolls sideways by %1 pixels").arg(bar->maximum());
        }
        dialog.reject();
    });
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    const int room = dialog.screen()->availableGeometry().width();
    QVERIFY2(shown.width() >= 500 && shown.width() <= room,
             qPrintable(QStringLiteral("%1 wide on a screen of %2").arg(shown.width()).arg(room)));
    if (!wraps)
        QCOMPARE(shown.width(), 500);
    // The size is fixed: the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), shown);
    QCOMPARE(dialog.maximumSize(), shown);
}

void TestDialogs::errorDialogDevMessageIsLogged()
{
    ErrorDialog dialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    const QString pid = QString::number(QCoreApplication::applicationPid());

    dialog.setDevMessage(QStringLiteral("write failed: disk full"));
    // Setting a dev message writes it to the log at once, on a line marked with the process id.
    QVERIFY2(lastLogLine().contains(QStringLiteral("[W%1] write failed: disk full (").arg(pid)),
             qPrintable(lastLogLine()));
    // Nothing on screen shows it.
    const auto labels = dialog.findChildren<QLabel*>();
    // No label text contains it, so the dev message is never shown to the user.
    for (QLabel* l : labels)
        QVERIFY(!l->text().contains(QStringLiteral("disk full")));

    const QString before = Logger::logText();
    // An empty dev message leaves the log exactly as it was.
    dialog.setDevMessage(QString());
    QCOMPARE(Logger::logText(), before);
}

void TestDialogs::errorDialogShowsOutsideTextsAsWritten_data()
{
    QTest::addColumn<QString>("line"); // the label that shows the text
    QTest::addColumn<QString>("text");

    const QString vendor = QStringLiteral("<h1><font color=red>Torvi</font></h1>");
    QTest::addRow("vendor in the informative line")
        << "lblInformativeText" << QStringLiteral("Súbor nepodpísal jeho vydavateľ \"%1\".").arg(vendor);
    QTest::addRow("vendor in the advice")
        << "lblAdvice" << QStringLiteral("Vydavateľ \"%1\" nemá dovolené vydať tento produkt.").arg(vendor);
    QTest::addRow("product name in the text") << "lblText" << QStringLiteral("<b>Účtovníctvo</b> sa nespustilo.");
    QTest::addRow("reason on a second line")
        << "lblInformativeText"
        << QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.\nDôvod: <i>502</i> &amp; viac");
    QTest::addRow("URL with an entity")
        << "lblInformativeText" << QStringLiteral("Nepodarilo sa otvoriť súbor \"http://a.test/<br>?x=1&amp;y\".");
    QTest::addRow("file path") << "lblAdvice" << QStringLiteral("/tmp/<img src=x>/app.xml");
}

void TestDialogs::errorDialogShowsOutsideTextsAsWritten()
{
    QFETCH(QString, line);
    QFETCH(QString, text);

    ErrorDialog dialog(QStringLiteral("Spustenie aplikácie"),
                       line == QLatin1String("lblText") ? text : QStringLiteral("Text"), nullptr);
    // The first text of the UserMessage shows in lblInformativeText and its second text in
    // lblAdvice, as the rows expect. So the error dialog does show a message's advice.
    if (line == QLatin1String("lblInformativeText"))
        dialog.setDetails(UserMessage(text, QString()), QString());
    else if (line == QLatin1String("lblAdvice"))
        dialog.setDetails(UserMessage(QStringLiteral("Čo sa stalo."), text), QString());

    // What the user reads is the text itself, markup characters included.
    QCOMPARE(dialogdriver::shownText(label(&dialog, qPrintable(line))), text);
    QVERIFY(label(&dialog, qPrintable(line))->isVisibleTo(&dialog));
}

void TestDialogs::infoDialogLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("devMessage");

    QTest::newRow("text only") << QStringLiteral("Nastavenia boli uložené.") << QString() << QString();
    QTest::newRow("informative only") << QString() << QStringLiteral("Zmeny sa prejavia po reštarte.") << QString();
    QTest::newRow("both, dev message")
        << QStringLiteral("Produkt bol odinštalovaný.") << QStringLiteral("Súbory boli odstránené.")
        << QStringLiteral("removed 12 files");
    // 30 words of 40 letters each, separated by spaces, 1230 characters in all; only wrapping at
    // the spaces keeps the dialog under 1000 pixels wide.
    QTest::newRow("long text") << QString(40, QLatin1Char('a')).append(QLatin1Char(' ')).repeated(30)
                               << QString() << QString();
}

void TestDialogs::infoDialogLines()
{
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(QString, devMessage);

    InfoDialog dialog(QStringLiteral("Nastavenia"), UserMessage(text, QStringLiteral("rada k textu")),
                      UserMessage(informative, QStringLiteral("rada k informácii")), devMessage, nullptr);

    QCOMPARE(label(&dialog, "lblTitle")->text(), QStringLiteral("Nastavenia"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Nastavenia"));
    // A line is visible exactly when its text is not empty. For example, the "informative only"
    // row hides lblText.
    QCOMPARE(label(&dialog, "lblText")->isVisibleTo(&dialog), !text.isEmpty());
    QCOMPARE(label(&dialog, "lblInformativeText")->isVisibleTo(&dialog), !informative.isEmpty());
    if (!text.isEmpty())
        QCOMPARE(dialogdriver::shownText(label(&dialog, "lblText")), text);
    if (!informative.isEmpty())
        QCOMPARE(dialogdriver::shownText(label(&dialog, "lblInformativeText")), informative);
    // The advice of the messages is never shown.
    const auto labels = dialog.findChildren<QLabel*>();
    // "rada" occurs only in the advice handed to both UserMessages, so any label containing it
    // would be showing advice.
    for (QLabel* l : labels)
        QVERIFY(!l->text().contains(QStringLiteral("rada")));

    QPushButton* close = button(&dialog, "btnCancel");
    QCOMPARE(close->text(), QStringLiteral("Zavrieť"));
    QVERIFY(close->isDefault());
    // The log button shows only with a dev message.
    QCOMPARE(button(&dialog, "btnLog")->isVisibleTo(&dialog), !devMessage.isEmpty());

    // Sized by the constructor, at least 500 wide, and fixed.
    QVERIFY(dialog.width() >= 500);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // Wrapping texts never widen the dialog beyond its layout's needs.
    QVERIFY(dialog.width() < 1000);
}

// The launcher's own messages in the information dialog keep their markup.
void TestDialogs::infoDialogRendersLauncherMarkup()
{
    InfoDialog dialog(QStringLiteral("Kontrola aktualizácie"),
                      UserMessage(QStringLiteral("<div>Máte nainštalovanú <b>najnovšiu verziu</b> aplikácie Movanta 2.</div>"),
                                  QString()),
                      UserMessage(), QString(), nullptr);
    // Unlike the error dialog's texts, this one is rendered as markup, so the displayed text has
    // no tags.
    QCOMPARE(dialogdriver::shownText(label(&dialog, "lblText")),
             QStringLiteral("Máte nainštalovanú najnovšiu verziu aplikácie Movanta 2."));
}

// Selectable texts keep their links: a click on one still activates it.
void TestDialogs::infoDialogLinksStayClickable()
{
    InfoDialog dialog(QStringLiteral("Titul"),
                      UserMessage(QStringLiteral("<a href=\"https://www.example.invalid/pomoc\">Pomoc</a>"), QString()),
                      UserMessage(), QString(), nullptr);
    QLabel* text = label(&dialog, "lblText");
    QSignalSpy activated(text, &QLabel::linkActivated);
    dialogdriver::execWith(&dialog, [&] {
        // The point is one average character in from the left and halfway down, which lies on the
        // link, since the link is the whole text.
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(text->fontMetrics().averageCharWidth(), text->height() / 2));
        dialog.reject();
    });
    // Exactly one activation: making the label selectable must neither swallow the click nor add a
    // second signal.
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().first().toString(), QStringLiteral("https://www.example.invalid/pomoc"));
}

void TestDialogs::messageTextsCanBeCopied_data()
{
    QTest::addColumn<QString>("dialogClass");
    QTest::addColumn<QString>("line");

    // An error dialog has four lines and an information dialog only two, so only lines that exist
    // are tested.
    for (const char* line : {"lblText", "lblInformativeText", "lblAdvice", "lblFooter"})
        QTest::addRow("ErrorDialog %s", line) << "ErrorDialog" << line;
    for (const char* line : {"lblText", "lblInformativeText"})
        QTest::addRow("InfoDialog %s", line) << "InfoDialog" << line;
}

// Every line of a message can be selected with the mouse and with the
// keyboard and copied as written: an address the user is told to open in
// a browser among them.
void TestDialogs::messageTextsCanBeCopied()
{
    QFETCH(QString, dialogClass);
    QFETCH(QString, line);

    const QString address = QStringLiteral("https://www.example.invalid/download/zuz/Licence.sk-sk.pdf?a=1&b=%C3%A1");
    const QString text = QStringLiteral("Otvorte adresu %1 v prehliadači.").arg(address);
    const std::unique_ptr<QDialog> dialog = messageWithLine(dialogClass, line, text, false);
    QLabel* shown = label(dialog.get(), qPrintable(line));
    QCOMPARE(dialogdriver::shownText(shown), text);

    const dialogdriver::CopiedTexts copied = dialogdriver::copiedFrom(dialog.get(), shown);
    // A mouse drag may select only part of the text, so it must merely be a non-empty piece of it.
    // The keyboard copy must give the whole text, including "&" and the percent escapes.
    QVERIFY2(!copied.byMouse.isEmpty() && text.contains(copied.byMouse), qPrintable(copied.byMouse));
    QCOMPARE(copied.byKeyboard, text);
}

void TestDialogs::longTextsKeepMessagesOnTheScreen_data()
{
    QTest::addColumn<QString>("dialogClass");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");

    // 400 letters after the "?" leave nowhere to wrap at a space.
    const QString query = QStringLiteral("https://repo.example.invalid/apps/dane.xml?") + QString(400, QLatin1Char('q'));
    // The sentence has 41 characters, so 30 copies make 1230 characters that wrap at spaces into
    // many lines.
    const QString sentence = QStringLiteral("Súbor sa nepodarilo stiahnuť zo servera. ").repeated(30);
    for (const char* line : {"lblText", "lblInformativeText", "lblAdvice", "lblFooter"}) {
        QTest::addRow("ErrorDialog %s, address", line) << "ErrorDialog" << line << query;
        QTest::addRow("ErrorDialog %s, long sentence", line) << "ErrorDialog" << line << sentence;
    }
    for (const char* line : {"lblText", "lblInformativeText"})
        QTest::addRow("InfoDialog %s, address", line) << "InfoDialog" << line << query;
}

// However long a line without a place to wrap, a message dialog stays within
// the screen's available area, its buttons can be pressed and the line can
// be scrolled to.
void TestDialogs::longTextsKeepMessagesOnTheScreen()
{
    QFETCH(QString, dialogClass);
    QFETCH(QString, line);
    QFETCH(QString, text);

    // A second button and a detail make the dialog as wide as it gets.
    const std::unique_ptr<QDialog> dialog = messageWithLine(dialogClass, line, text, true);
    // The helper reports the parts of the shown dialog that fall outside the screen; an empty
    // report is the pass condition.
    const QString faults = dialogdriver::offScreenPartsWhenShown(dialog.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void TestDialogs::infoDialogDevMessageIsLogged()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    InfoDialog dialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QStringLiteral("copied 3 files"), nullptr);
    // The constructor logs the dev message right away, before the dialog is shown.
    QVERIFY2(lastLogLine().contains(QStringLiteral("[W%1] copied 3 files (").arg(pid)), qPrintable(lastLogLine()));

    const QString before = Logger::logText();
    // This dialog is never used afterwards; only its construction matters, and with an empty dev
    // message it must add no log line.
    InfoDialog silent(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QString(), nullptr);
    QCOMPARE(Logger::logText(), before);
}

void TestDialogs::infoDialogCloses()
{
    InfoDialog dialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QString(), nullptr);
    // The only button, "Zavrieť", ends the dialog by rejecting it.
    const int byButton = dialogdriver::execWith(&dialog, [&] { QTest::mouseClick(button(&dialog, "btnCancel"), Qt::LeftButton); });
    QCOMPARE(byButton, int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    // The same dialog is run a second time. Enter goes to "Zavrieť" as the default button, so it
    // too rejects.
    const int byEnter = dialogdriver::execWith(&dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    QCOMPARE(byEnter, int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::logsDialogShowsNewestFirst()
{
    qDebug("log line A");
    qInfo("log line B");
    qDebug("log line C");
    // Taken before the viewer is built: the viewer must show exactly this text, with nothing added
    // or removed.
    const QString expected = Logger::logText();

    LogsDialog viewer(nullptr);
    const QString shown = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText();
    QCOMPARE(shown, expected);
    const QStringList lines = shown.split(QLatin1Char('\n'));
    // C was logged last and comes first, so the viewer lists the lines in reverse order of
    // logging.
    QVERIFY2(lines.first().contains(QStringLiteral("log line C")), qPrintable(lines.first()));
    QVERIFY(lines.at(1).contains(QStringLiteral("log line B")));
    QVERIFY(lines.at(2).contains(QStringLiteral("log line A")));
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Denník"));

    // A snapshot: later lines show up only when the viewer opens again.
    qDebug("log line D");
    QVERIFY(!viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText().contains(
        QStringLiteral("log line D")));
    // A viewer built after D was logged starts with D's line, the newest one.
    LogsDialog again(nullptr);
    QVERIFY(again.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText().startsWith(
        lastLogLine()));
}

void TestDialogs::logsDialogDoesNotWrap()
{
    const QString longLine = QStringLiteral("long ") + QString(3000, QLatin1Char('y'));
    // Passed as a %s argument, so the text is printed as it is rather than read as a format.
    qDebug("%s", qPrintable(longLine));

    LogsDialog viewer(nullptr);
    // At least 730 by 500 pixels, with minimum and maximum equal, so the user cannot resize the
    // viewer.
    QVERIFY(viewer.width() >= 730);
    QVERIFY(viewer.height() >= 500);
    QCOMPARE(viewer.minimumSize(), viewer.maximumSize());

    auto* text = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    viewer.show();
    // The scroll bar's range is set only once the viewer is laid out on screen, so the test waits
    // for exposure first.
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // One block per log line and the long one scrolls sideways.
    QCOMPARE(text->document()->blockCount(), Logger::logText().count(QLatin1Char('\n')) + 1);
    // A positive maximum means the long line stays one wide line that scrolls, instead of
    // wrapping.
    QVERIFY(text->horizontalScrollBar()->maximum() > 0);
    viewer.hide();
}

void TestDialogs::logsDialogCopiesToClipboard()
{
    qDebug("line for the clipboard");
    LogsDialog viewer(nullptr);
    const QString shown = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText();
    QVERIFY(shown.startsWith(lastLogLine()));
    QCOMPARE(button(&viewer, "btnCopy")->text(), QStringLiteral("Kopírovať do schránky"));
    // With autoDefault on, the copy button answers Enter whenever it has the focus, as checked
    // below.
    QVERIFY(button(&viewer, "btnCopy")->autoDefault());
    QCOMPARE(button(&viewer, "btnCancel")->text(), QStringLiteral("Zavrieť"));
    QVERIFY(button(&viewer, "btnCancel")->isDefault());
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));

    bool stayedOpen = false;
    const int result = dialogdriver::execWith(&viewer, [&] {
        QTest::mouseClick(button(&viewer, "btnCopy"), Qt::LeftButton);
        // Copying does not close the viewer.
        stayedOpen = viewer.isVisible();
        QTest::mouseClick(button(&viewer, "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), shown);

    // Enter copies while the copy button has the focus; elsewhere it closes.
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
    QString afterEnter;
    const int byEnter = dialogdriver::execWith(&viewer, [&] {
        // Return sent straight to the copy button clicks it, because it is an autoDefault button.
        QTest::keyClick(button(&viewer, "btnCopy"), Qt::Key_Return);
        afterEnter = QGuiApplication::clipboard()->text();
        stayedOpen = viewer.isVisible();
        // Return sent to the viewer itself goes to the default button, "Zavrieť", which rejects.
        QTest::keyClick(&viewer, Qt::Key_Return);
    });
    QCOMPARE(afterEnter, shown);
    QVERIFY(stayedOpen);
    QCOMPARE(byEnter, int(QDialog::Rejected));
}

void TestDialogs::logButtonOpensViewer_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("error dialog") << true;
    QTest::newRow("info dialog") << false;
}

void TestDialogs::logButtonOpensViewer()
{
    QFETCH(bool, error);

    // Logged before the dialog exists, so the viewer's snapshot must contain this line.
    qDebug("before the viewer");
    QScopedPointer<QDialog> dialog;
    if (error)
        dialog.reset(new ErrorDialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr));
    else
        dialog.reset(new InfoDialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()),
                                    UserMessage(), QStringLiteral("dev detail"), nullptr));

    const ViewerCheck check = openViewerFrom(dialog.data());
    QVERIFY(check.opened);
    QVERIFY(check.modal);
    QVERIFY(check.parentIsDialog);
    QVERIFY(check.dialogVisibleBehind);
    QVERIFY(check.dialogModalAgain);
    QVERIFY(check.viewerText.contains(QStringLiteral("before the viewer")));
    // The viewer was destroyed when it closed.
    QVERIFY(dialog->findChildren<LogsDialog*>().isEmpty());
}

void TestDialogs::buttonsAreKvoWidgets_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<bool>("autoDefault");

    const QString push = QStringLiteral("KvoPushButton");
    QTest::newRow("error: log") << "ErrorDialog" << "btnLog" << push << "Denník" << false << false;
    QTest::newRow("error: ok") << "ErrorDialog" << "btnOk" << push << "Opakovať" << true << false;
    QTest::newRow("error: cancel") << "ErrorDialog" << "btnCancel" << push << "Zrušiť" << false << false;
    QTest::newRow("info: close") << "InfoDialog" << "btnCancel" << push << "Zavrieť" << true << false;
    QTest::newRow("info: log") << "InfoDialog" << "btnLog" << push << "Denník" << false << false;
    // The copy button is the only small variant and the only autoDefault button in the table.
    QTest::newRow("logs: copy") << "LogsDialog" << "btnCopy" << "KvoSmallPushButton" << "Kopírovať do schránky"
                                << false << true;
    QTest::newRow("logs: close") << "LogsDialog" << "btnCancel" << push << "Zavrieť" << true << false;
    QTest::newRow("question: yes") << "CancelConfirmationDialog" << "btnYes" << push << "Áno" << true << false;
    QTest::newRow("question: no") << "CancelConfirmationDialog" << "btnNo" << push << "Nie" << false << false;
    // The progress dialog's cancel button is named lblCancel, yet it is a push button and the
    // default one.
    QTest::newRow("progress: cancel") << "ProgressDialog" << "lblCancel" << push << "Zrušiť" << true << false;
}

void TestDialogs::buttonsAreKvoWidgets()
{
    QFETCH(QString, dialog);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(bool, isDefault);
    QFETCH(bool, autoDefault);

    QScopedPointer<QDialog> d(makeDialog(dialog));
    QPushButton* b = button(d.data(), qPrintable(name));
    QVERIFY(b);
    // The style sheet's type selectors match the Kvo class names.
    QCOMPARE(QString::fromLatin1(b->metaObject()->className()), className);
    QCOMPARE(b->text(), text);
    QCOMPARE(b->isDefault(), isDefault);
    QCOMPARE(b->autoDefault(), autoDefault);
}

void TestDialogs::styleClasses_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("styleClass");

    QTest::newRow("error: title") << "ErrorDialog" << "lblTitle" << "kvo-title-h1_5";
    QTest::newRow("error: panel") << "ErrorDialog" << "verticalWidget" << "kvo-panel";
    QTest::newRow("error: frame") << "ErrorDialog" << "frame" << "kvo-panel";
    QTest::newRow("info: title") << "InfoDialog" << "lblTitle" << "kvo-title-h1_5";
    QTest::newRow("info: panel") << "InfoDialog" << "widget" << "kvo-panel";
    QTest::newRow("logs: title") << "LogsDialog" << "label" << "kvo-title-h1_5";
    QTest::newRow("logs: panel") << "LogsDialog" << "verticalWidget_2" << "kvo-panel";
    QTest::newRow("question: panel") << "CancelConfirmationDialog" << "verticalWidget" << "kvo-panel";
    QTest::newRow("progress: title") << "ProgressDialog" << "lblTitle" << "kvo-title-h1_5";
    QTest::newRow("progress: panel") << "ProgressDialog" << "verticalWidget_2" << "kvo-panel";
    QTest::newRow("waiting: label") << "WaitingDialog" << "label" << "kvo-label-bold";
}

void TestDialogs::styleClasses()
{
    QFETCH(QString, dialog);
    QFETCH(QString, name);
    QFETCH(QString, styleClass);

    QScopedPointer<QDialog> d(makeDialog(dialog));
    // Any widget type is accepted; only the name and the property matter.
    auto* widget = d->findChild<QWidget*>(name);
    QVERIFY(widget);
    // The style class is read from the dynamic property "class".
    QCOMPARE(widget->property("class").toString(), styleClass);

    // The class is one that the style sheet knows.
    QFile sheet(QStringLiteral(":/files/kvo.css"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // The class must appear with a period before it and a space after it. This way ".kvo-panel" is
    // found as a whole selector, not merely as the start of a longer class name.
    QVERIFY(QString::fromUtf8(sheet.readAll()).contains(QLatin1Char('.') + styleClass + QLatin1Char(' ')));
}

void TestDialogs::cancelQuestionTexts()
{
    const QString question = QStringLiteral("Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?");
    CancelConfirmationDialog dialog(QStringLiteral("Aktualizácia aplikácie Movanta 2"), question, nullptr);
    // The caller's title replaces the form's.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Aktualizácia aplikácie Movanta 2"));
    QCOMPARE(label(&dialog, "lblMsg")->text(), question);
    QVERIFY(label(&dialog, "lblMsg")->wordWrap());

    CancelConfirmationDialog untitled(QString(), question, nullptr);
    // Only the absence of the form's own title is checked; the test leaves open what takes its
    // place.
    QVERIFY(untitled.windowTitle() != QStringLiteral("Prerušenie operácie"));
}

void TestDialogs::cancelQuestionWarningIcon()
{
    if (!QFile::exists(QStringLiteral(":/pixmaps/icon_warning.svg")))
        QSKIP("the warning icon is not among the embedded images yet");
    CancelConfirmationDialog dialog(QStringLiteral("Titul"), QStringLiteral("Otázka?"), nullptr);
    QVERIFY(!label(&dialog, "label")->pixmap().isNull());
}

void TestDialogs::cancelQuestionAnswer_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("expected");

    // "Áno" means: interrupt.
    QTest::newRow("Enter") << Action::Enter << int(QDialog::Accepted);
    QTest::newRow("click yes") << Action::ClickOk << int(QDialog::Accepted);
    QTest::newRow("click no") << Action::ClickCancel << int(QDialog::Rejected);
    QTest::newRow("Esc") << Action::Escape << int(QDialog::Rejected);
    QTest::newRow("close") << Action::Close << int(QDialog::Rejected);
}

void TestDialogs::cancelQuestionAnswer()
{
    QFETCH(Action, action);
    QFETCH(int, expected);

    CancelConfirmationDialog dialog(QStringLiteral("Titul"), QStringLiteral("Naozaj prerušiť?"), nullptr);
    const int result = dialogdriver::execWith(&dialog, [&] {
        switch (action) {
        case Action::Enter: QTest::keyClick(&dialog, Qt::Key_Return); break;
        case Action::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Action::ClickOk: QTest::mouseClick(button(&dialog, "btnYes"), Qt::LeftButton); break;
        case Action::ClickCancel: QTest::mouseClick(button(&dialog, "btnNo"), Qt::LeftButton); break;
        case Action::Close: dialog.close(); break;
        }
    });
    QCOMPARE(result, expected);
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::cancelQuestionWraps_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("wraps");

    QTest::newRow("short") << QStringLiteral("Prerušiť?") << false;
    // 33 characters times 8 gives 264 characters with spaces to wrap at.
    QTest::newRow("long") << QStringLiteral("Chcete naozaj prerušiť operáciu? ").repeated(8) << true;
    // The 300 letters have no space, so this question must also break inside a word.
    QTest::newRow("long address") << QStringLiteral("Chcete naozaj prerušiť sťahovanie súboru https://repo.example."
                                                    "invalid/archivy/")
            + QString(300, QLatin1Char('a')) + QStringLiteral(".zip?")
                                      << true;
}

// A short question stays on one line of a dialog 500 pixels wide; a long
// one, also one with an address that has no space to wrap at, wraps inside
// the dialog's width, which stays within the screen, and every line of it
// is shown.
void TestDialogs::cancelQuestionWraps()
{
    QFETCH(QString, question);
    QFETCH(bool, wraps);

    CancelConfirmationDialog dialog(QStringLiteral("Titul"), question, nullptr);
    QLabel* message = label(&dialog, "lblMsg");
    QCOMPARE(dialogdriver::shownText(message), question);
    QSize shown;
    int messageWidth = 0;
    int messageHeight = 0;
    QString faults;
    dialogdriver::execWith(&dialog, [&] {
        shown = dialog.size();
        messageWidth = message->width();
        messageHeight = message->height();
        // Collected while the dialog is still shown, because the positions on screen are only
        // known then.
        faults = dialogdriver::offScreenParts(&dialog);
        dialog.reject();
    });
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    QCOMPARE(dialog.minimumSize(), shown);
    QCOMPARE(dialog.maximumSize(), shown);
    const int room = dialog.screen()->availableGeometry().width();
    QVERIFY2(shown.width() >= 500 && shown.width() <= room,
             qPrintable(QStringLiteral("%1 wide on a screen of %2").arg(shown.width()).arg(room)));
    // No line is wider than the label, and the label has room for all lines.
    QVERIFY2(message->minimumSizeHint().width() <= messageWidth,
             qPrintable(QStringLiteral("a line of %1 pixels in a label of %2")
                            .arg(message->minimumSizeHint().width())
                            .arg(messageWidth)));
    const int needed = message->heightForWidth(messageWidth);
    QVERIFY2(messageHeight >= needed, qPrintable(QStringLiteral("%1 of %2 pixels").arg(messageHeight).arg(needed)));
    // The height of one line in pixels. For example, with a spacing of 17, a wrapped question
    // needs at least 34 pixels.
    const int lines = message->fontMetrics().lineSpacing();
    if (wraps) {
        // At least two line heights means the question really wrapped.
        QVERIFY2(needed >= 2 * lines, qPrintable(QString::number(needed)));
    } else {
        QCOMPARE(shown.width(), 500);
        // Less than two line heights means one line.
        QVERIFY(needed < 2 * lines);
    }
}

void TestDialogs::wrapsInsideWordsOnlyWhereNeeded_data()
{
    QTest::addColumn<QString>("text");
    // The label is as wide as this text, and two average characters more.
    QTest::addColumn<QString>("measure");
    QTest::addColumn<bool>("wordsWhole");

    const QString compounds =
        QStringLiteral("Die Netzwerkeinstellungen der Systemsteuerungsoberfläche und die Zugriffsberechtigungen "
                       "werden übernommen.");
    // The label is just wider than the longest compound, so every word fits a line of its own and
    // breaks happen at spaces only.
    QTest::newRow("German compounds that fit a line") << compounds << QStringLiteral("Systemsteuerungsoberfläche")
                                                      << true;
    // Wider, but still too narrow for the first line to run through the whole compound. The
    // compound must move whole to the next line rather than be split after "Systemsteuerungs".
    QTest::newRow("German compounds, wide label") << compounds
                                                  << QStringLiteral("Die Netzwerkeinstellungen der Systemsteuerungs")
                                                  << true;
    // The measure is shorter than the address, which has no space, so the address must break
    // inside.
    QTest::newRow("address longer than a line")
        << QStringLiteral("Otvorte https://repo.example.invalid/apps/dane.xml?param=hodnota&data=") + QString(60, u'q')
        << QStringLiteral("https://repo.example.invalid") << false;
    // The text's own zero-width spaces are its own: they stay in it.
    QTest::newRow("own zero-width spaces")
        << QStringLiteral("Súbor\u200Bna\u200Bstiahnutie z https://repo.example.invalid/") + QString(50, u'a')
        << QStringLiteral("repo.example.invalid") << false;
    const QString emoji = QStringLiteral("\U0001F600\U0001F680");
    // The measures are a few letters wide, so breaks fall inside words. These rows then check that
    // no break lands inside a cluster or an emoji.
    QTest::newRow("Devanagari and emoji")
        << QStringLiteral("क्षत्रिय नमस्ते") + emoji + QStringLiteral("हिन्दी") + emoji + QStringLiteral("दुनिया")
        << QStringLiteral("क्षत्") << false;
    QTest::newRow("Telugu and emoji") << QStringLiteral("తెలుగు") + emoji + QStringLiteral("భాషలో") + emoji
                                             + QStringLiteral("క్షేమం")
                                      << QStringLiteral("తెలు") << false;
    QTest::newRow("Thai and emoji") << QStringLiteral("ภาษาไทย") + emoji + QStringLiteral("สวัสดีครับ") + emoji
                                           + QStringLiteral("ที่นี่")
                                    << QStringLiteral("ภาษา") << false;
    // 40 letters, each followed by a combining accent, 80 code units in all. A break must never
    // separate a letter from its accent.
    QTest::newRow("accents") << QStringLiteral("e\u0301").repeated(40) << QStringLiteral("eeee") << false;
}

// A label with a text from outside wraps it at spaces and breaks a word
// inside only where the word does not fit a line on its own, never inside a
// character (a surrogate pair, a letter and its marks); the text stays as
// it is written, and a copy gives it back exactly.
void TestDialogs::wrapsInsideWordsOnlyWhereNeeded()
{
    QFETCH(QString, text);
    QFETCH(QString, measure);
    QFETCH(bool, wordsWhole);

    QWidget window;
    // A plain window, so the wrapping and selection helpers are checked apart from any dialog.
    auto* layout = new QVBoxLayout(&window);
    auto* shown = new QLabel(&window);
    layout->addWidget(shown);
    setWrappingText(shown, text);
    makeSelectable(shown);
    // For example, with a measure 28 pixels wide and an average character of 7, the label is 42
    // pixels wide.
    const int width = shown->fontMetrics().horizontalAdvance(measure) + 2 * shown->fontMetrics().averageCharWidth();
    shown->setFixedWidth(width);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The label's text is unchanged, so the helpers insert no break characters into it.
    QCOMPARE(shown->text(), text);
    // The label fits every line.
    QVERIFY2(shown->height() >= shown->heightForWidth(width),
             qPrintable(QStringLiteral("%1 of %2 pixels").arg(shown->height()).arg(shown->heightForWidth(width))));
    // Rendering the label makes sure its text has been laid out at the fixed width before the
    // lines are read.
    shown->grab();

    // Where the lines start, as the label lays them out at its width.
    const auto* document = shown->findChild<QTextDocument*>();
    QVERIFY(document);
    // toRawText keeps every character as stored, so equality shows that nothing was added to or
    // removed from the document.
    QCOMPARE(document->toRawText(), text);
    QList<int> starts;
    int widest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            // The text has no line breaks, so the document is one block and these positions are
            // indexes into text.
            starts << block.position() + line.textStart();
            // Natural widths are rounded up, so a fraction of a pixel over the label's width is
            // still caught.
            widest = qMax(widest, qCeil(line.naturalTextWidth()));
        }
    }
    // With a single line nothing below would be tested, so at least two lines are required.
    QVERIFY2(starts.size() > 1, qPrintable(QStringLiteral("one line at %1 pixels").arg(width)));
    bool insideWord = false;
    for (int start : std::as_const(starts)) {
        // The first line has no character before it to check.
        if (start == 0)
            continue;
        const QString around = text.mid(qMax(0, start - 8), 8) + QLatin1Char('|') + text.mid(start, 8);
        // A low surrogate is the second half of a pair, so a line starting there would split one
        // character, such as an emoji.
        QVERIFY2(!text.at(start).isLowSurrogate(), qPrintable(QStringLiteral("inside a pair: ") + around));
        // A combining mark or a zero-width joiner (U+200D, which links emoji sequences) at a line
        // start would tear a character apart.
        QVERIFY2(!text.at(start).isMark() && text.at(start) != QChar(0x200D),
                 qPrintable(QStringLiteral("before a mark: ") + around));
        // A line start with no space before it is a break inside a word.
        if (!text.at(start - 1).isSpace())
            insideWord = true;
        if (wordsWhole)
            QVERIFY2(text.at(start - 1).isSpace(), qPrintable(QStringLiteral("inside a word: ") + around));
    }
    // In the rows that allow it, at least one break must fall inside a word, which shows that the
    // measure really forced one.
    QCOMPARE(insideWord, !wordsWhole);
    QVERIFY2(widest <= width, qPrintable(QStringLiteral("a line of %1 pixels at %2").arg(widest).arg(width)));

    // The keyboard copy gives the text back exactly, zero-width spaces included.
    QCOMPARE(dialogdriver::copiedWithKeyboard(shown), text);
}

void TestDialogs::breaksOnlyBetweenWholeCharacters_data()
{
    QTest::addColumn<QString>("text");
    // Where a line may start: before each whole character.
    QTest::addColumn<QList<int>>("starts");

    // Indexes 0 and 1 form one Thai character, 2 to 4 are the digit with its two circles, and 5 is
    // the last digit, hence the starts 0, 2 and 5.
    QTest::newRow("Thai, a digit in two circles") << QStringLiteral("\u0E01\u0E337\u20DD\u20DD7") << QList<int>{0, 2, 5};
    QTest::newRow("Devanagari, a digit in a circle")
        << QStringLiteral("\u0915\u093F7\u20DDx") << QList<int>{0, 2, 4};
    QTest::newRow("Khmer, a digit with an accent") << QStringLiteral("\u1780\u17B77\u0301\u0302x") << QList<int>{0, 2, 5};
    // The three Thai letters are at 0, 1 and 2. The family emoji takes units 3 to 10 (three
    // surrogate pairs and two joiners), and x is at 11.
    QTest::newRow("Thai, a family of emoji")
        << QStringLiteral("\u0E44\u0E17\u0E22\U0001F468\u200D\U0001F469\u200D\U0001F467x") << QList<int>{0, 1, 2, 3, 11};
    QTest::newRow("Latin, a digit in a circle") << QStringLiteral("ab7\u20DD\u20DD7") << QList<int>{0, 1, 2, 5};
}

// However narrow the line, a word that does not fit breaks only between
// whole characters: a digit keeps the circles around it, a letter its marks,
// an emoji sequence stays whole. A character wider than the line has a line
// of its own.
void TestDialogs::breaksOnlyBetweenWholeCharacters()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, starts);

    QTextDocument document;
    // With no margin, the document's width is the text's width, and line widths compare directly
    // with the width set.
    document.setDocumentMargin(0);
    document.setPlainText(text);
    // The WordWrapLayout under test replaces the document's default layout; it is created with the
    // document as its parent.
    document.setDocumentLayout(new WordWrapLayout(&document));
    // A width of -1 turns wrapping off, so the document's width is the natural width of the whole
    // text on one line.
    document.setTextWidth(-1);
    const int unwrapped = qCeil(document.size().width());
    QVERIFY(unwrapped > 0);
    // The text is one block, so this one layout holds every line at each width tried.
    const QTextLayout* layout = document.begin().layout();
    // Every width from 1 pixel, narrower than any character, up to one more than the unwrapped
    // width, where all of the text fits one line.
    for (int width = 1; width <= unwrapped + 1; ++width) {
        document.setTextWidth(width);
        QStringList lines;
        QStringList faults;
        // next is where the next line must start, so the lines must cover the text with no gap or
        // overlap.
        int next = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int end = line.textStart() + line.textLength();
            lines << text.mid(line.textStart(), line.textLength());
            if (line.textStart() != next)
                faults << QStringLiteral("line %1 starts at %2, not at %3").arg(i).arg(line.textStart()).arg(next);
            if (!starts.contains(line.textStart()))
                faults << QStringLiteral("line %1 starts inside a character").arg(i);
            // Wider than the width only with a single character.
            const qsizetype first = starts.indexOf(line.textStart());
            // single is the end of the line's first whole character. In the Latin row, with starts
            // 0, 1, 2 and 5, a line starting at 2 may be wider than the width only if it ends at
            // 5, holding just the digit with its circles. After the last start, single is the
            // text's length.
            const int single = first >= 0 && first + 1 < starts.size() ? starts.at(first + 1) : int(text.size());
            if (line.naturalTextWidth() > width && end != single)
                faults << QStringLiteral("line %1 is %2 pixels wide").arg(i).arg(line.naturalTextWidth());
            next = end;
        }
        // The last line must end at the end of the text.
        if (next != text.size())
            faults << QStringLiteral("the lines end at %1 of %2").arg(next).arg(text.size());
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("at %1 pixels, lines \"%2\": %3")
                                                  .arg(width)
                                                  .arg(lines.join(QStringLiteral("\" \"")), faults.join(QStringLiteral("; ")))));
    }
}

void TestDialogs::progressDialogForm()
{
    ProgressDialog dialog(nullptr);
    QVERIFY(!dialog.isVisible());
    // Unlike the message dialogs, it is not modal.
    QVERIFY(!dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Movanta 2"));
    // The form's texts stay until they are set; subText starts empty.
    QCOMPARE(label(&dialog, "lblTitle")->text(), QStringLiteral("placeholder"));
    QCOMPARE(label(&dialog, "mainText")->text(), QStringLiteral("mainText"));
    QCOMPARE(label(&dialog, "subText")->text(), QString());
    QVERIFY(label(&dialog, "mainText")->font().weight() >= QFont::Bold);
    QVERIFY(label(&dialog, "subText")->font().italic());
    QCOMPARE(label(&dialog, "label_3")->text(), QStringLiteral("Aktuálny priebeh:"));
    QCOMPARE(label(&dialog, "label_2")->text(), QStringLiteral("Celkový priebeh:"));
    for (const char* name : {"currentProgress", "overallProgress"}) {
        auto* bar = dialog.findChild<QProgressBar*>(QLatin1String(name));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // The bars show no percentage text.
        QVERIFY(!bar->isTextVisible());
    }
    // 930 wide where the screen has room (the offscreen screen has not).
    QCOMPARE(dialog.width(), qMin(930, dialog.screen()->availableGeometry().width()));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    dialog.setTitle(QStringLiteral("Spustenie aplikácie"));
    QCOMPARE(label(&dialog, "lblTitle")->text(), QStringLiteral("Spustenie aplikácie"));
}

void TestDialogs::progressDialogSetProgress_data()
{
    QTest::addColumn<bool>("busyBefore");
    QTest::addColumn<bool>("overall");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pct");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedMax");
    QTest::addColumn<int>("expectedValue");

    // Before each row the main line is "Inštalácia produktu" at 30 per cent
    // and the secondary line "Sťahovanie súborov" at 60 (or both bars busy).
    const QString main = QStringLiteral("Inštalácia produktu");
    const QString sub = QStringLiteral("Sťahovanie súborov");
    // Empty but not null. The rows show the difference: a null text leaves the line as it is,
    // while this one clears it.
    const QString emptyText(0, QLatin1Char(' '));
    const QString step = QStringLiteral("Overenie podpisu");

    // From 30 per cent, -1 turns the overall bar busy (0..0), and the null text keeps "Inštalácia
    // produktu".
    QTest::newRow("overall, null text, busy") << false << true << QString() << -1 << main << 0 << 0;
    QTest::newRow("overall, text, 50") << false << true << step << 50 << step << 100 << 50;
    // -2 changes only the text; the bar keeps its 30.
    QTest::newRow("overall, text, -2 keeps the bar") << false << true << step << -2 << step << 100 << 30;
    QTest::newRow("overall, empty text clears") << false << true << emptyText << 0 << QString() << 100 << 0;
    QTest::newRow("step, empty text, 40") << false << false << emptyText << 40 << QString() << 100 << 40;
    QTest::newRow("step, null text, -5 changes nothing") << false << false << QString() << -5 << sub << 100 << 60;
    QTest::newRow("step, 100") << false << false << step << 100 << step << 100 << 100;
    // 150 is ignored, so 60 stays, and the null text keeps the secondary line.
    QTest::newRow("step, above 100 keeps the value") << false << false << QString() << 150 << sub << 100 << 60;
    // A busy bar given a value between 0 and 100 gets back the range 0..100 with that value.
    QTest::newRow("busy step, 70") << true << false << QString() << 70 << sub << 100 << 70;
    QTest::newRow("busy step, 0") << true << false << QString() << 0 << sub << 100 << 0;
    // -2 keeps a busy bar busy, while the text still changes.
    QTest::newRow("busy overall, -2 stays busy") << true << true << step << -2 << step << 0 << 0;
    // 101 on a busy bar gives back the range 0..100, but with the value 0 rather than 101.
    QTest::newRow("busy overall, above 100") << true << true << QString() << 101 << main << 100 << 0;
}

void TestDialogs::progressDialogSetProgress()
{
    QFETCH(bool, busyBefore);
    QFETCH(bool, overall);
    QFETCH(QString, text);
    QFETCH(int, pct);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedMax);
    QFETCH(int, expectedValue);

    ProgressDialog dialog(nullptr);
    feedProgress(&dialog);
    // Both bars are made busy, keeping the texts set by feedProgress.
    if (busyBefore) {
        dialog.setProgress(true, QString(), -1);
        dialog.setProgress(false, QString(), -1);
    }
    const ProgressView before(&dialog);

    dialog.setProgress(overall, text, pct);

    const ProgressView after(&dialog);
    // An overall call touches the main line and the overall bar; any other call touches the
    // secondary line and the current bar.
    QCOMPARE(overall ? after.main : after.sub, expectedText);
    QCOMPARE(overall ? after.overallMin : after.currentMin, 0);
    QCOMPARE(overall ? after.overallMax : after.currentMax, expectedMax);
    QCOMPARE(overall ? after.overallValue : after.currentValue, expectedValue);
    // The other line and bar are untouched.
    if (overall) {
        QCOMPARE(after.sub, before.sub);
        QCOMPARE(after.currentMax, before.currentMax);
        QCOMPARE(after.currentValue, before.currentValue);
    } else {
        QCOMPARE(after.main, before.main);
        QCOMPARE(after.overallMax, before.overallMax);
        QCOMPARE(after.overallValue, before.overallValue);
    }
}

void TestDialogs::progressDialogShowsTextsAsWritten_data()
{
    QTest::addColumn<bool>("overall");
    QTest::addColumn<QString>("text");

    // The installation names the product as its descriptor does.
    const QString heading = QStringLiteral("Prebieha inštalácia produktu <h1><font color=red>Demo</font></h1>...");
    const QString anchor = QStringLiteral("<a href=\"https://evil.example.invalid/\">Dane</a>");
    QTest::addRow("main line, heading") << true << heading;
    QTest::addRow("main line, link") << true << anchor;
    QTest::addRow("step line, heading") << false << heading;
    QTest::addRow("step line, link") << false << anchor;
}

void TestDialogs::progressDialogShowsTextsAsWritten()
{
    QFETCH(bool, overall);
    QFETCH(QString, text);

    ProgressDialog dialog(nullptr);
    // 10 is a plain value in range, so only the text's display is under test.
    dialog.setProgress(overall, text, 10);
    const auto* label = dialog.findChild<QLabel*>(QLatin1String(overall ? "mainText" : "subText"));
    QVERIFY(label);
    QCOMPARE(dialogdriver::shownText(label), text);
}

void TestDialogs::progressDialogCancel_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("questionCleared");

    QTest::newRow("click") << Trigger::Click << false;
    QTest::newRow("Esc") << Trigger::Escape << false;
    QTest::newRow("close") << Trigger::Close << false;
    QTest::newRow("click, question set and cleared") << Trigger::Click << true;
}

void TestDialogs::progressDialogCancel()
{
    QFETCH(Trigger, trigger);
    QFETCH(bool, questionCleared);

    ProgressDialog dialog(nullptr);
    if (questionCleared) {
        // An empty question clears the one set before, so this row must cancel without asking,
        // like the others.
        dialog.setCancelQuestion(QStringLiteral("Naozaj?"));
        dialog.setCancelQuestion(QString());
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    feedProgress(&dialog);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy finished(&dialog, &QDialog::finished);

    // Any question that opened would be rejected, but none is expected, so asked must come back
    // false.
    const bool asked = answerModal("CancelConfirmationDialog", [](QDialog* q) { q->reject(); },
                                   [&] { cancelBy(&dialog, trigger); });
    QVERIFY(!asked);
    QCOMPARE(rejected.count(), 1);
    // The owner hides the dialog when the interrupted work ends.
    QVERIFY(dialog.isVisible());
    // rejected is emitted without finished, which agrees with the dialog staying shown.
    QCOMPARE(finished.count(), 0);
    const ProgressView cancelled(&dialog);
    QVERIFY2(cancelled.isCancelling(), qPrintable(cancelled.describe()));

    // What the interrupted work still reports changes nothing.
    dialog.setProgress(true, QStringLiteral("Inštalácia produktu"), 80);
    dialog.setProgress(false, QString(), 90);
    dialog.setProgress(false, QStringLiteral("Rozbaľovanie"), -1);
    QVERIFY2(ProgressView(&dialog) == cancelled, qPrintable(ProgressView(&dialog).describe()));
    dialog.hide();
}

void TestDialogs::progressDialogCancelQuestion_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<Action>("answer");
    QTest::addColumn<bool>("confirmed");

    QTest::newRow("click, yes") << Trigger::Click << Action::ClickOk << true;
    QTest::newRow("click, Enter") << Trigger::Click << Action::Enter << true;
    QTest::newRow("Esc, yes") << Trigger::Escape << Action::ClickOk << true;
    QTest::newRow("close, yes") << Trigger::Close << Action::ClickOk << true;
    QTest::newRow("click, no") << Trigger::Click << Action::ClickCancel << false;
    QTest::newRow("click, question Esc") << Trigger::Click << Action::Escape << false;
    QTest::newRow("click, question closed") << Trigger::Click << Action::Close << false;
}

void TestDialogs::progressDialogCancelQuestion()
{
    QFETCH(Trigger, trigger);
    QFETCH(Action, answer);
    QFETCH(bool, confirmed);

    const QString questionText = QStringLiteral("Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?");
    ProgressDialog dialog(nullptr);
    dialog.setTitle(QStringLiteral("Aktualizácia aplikácie"));
    // The question is set before the dialog is shown.
    dialog.setCancelQuestion(questionText);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    feedProgress(&dialog);
    const ProgressView before(&dialog);
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    QString title;
    QString message;
    bool parentIsProgress = false;
    bool progressBehind = false;
    // -1 shows that the answer lambda never ran.
    int rejectedWhileAsking = -1;
    const bool asked = answerModal(
        "CancelConfirmationDialog",
        [&](QDialog* question) {
            title = question->windowTitle();
            message = dialogdriver::shownText(label(question, "lblMsg"));
            parentIsProgress = question->parentWidget() == &dialog;
            progressBehind = dialog.isVisible();
            // Counted while the question is open: 0 means the cancel waits for the answer.
            rejectedWhileAsking = rejected.count();
            switch (answer) {
            case Action::Enter: QTest::keyClick(question, Qt::Key_Return); break;
            case Action::Escape: QTest::keyClick(question, Qt::Key_Escape); break;
            case Action::ClickOk: QTest::mouseClick(button(question, "btnYes"), Qt::LeftButton); break;
            case Action::ClickCancel: QTest::mouseClick(button(question, "btnNo"), Qt::LeftButton); break;
            case Action::Close: question->close(); break;
            }
        },
        [&] { cancelBy(&dialog, trigger); });

    QVERIFY(asked);
    QCOMPARE(title, QStringLiteral("Aktualizácia aplikácie Movanta 2"));
    QCOMPARE(message, questionText);
    QVERIFY(parentIsProgress);
    QVERIFY(progressBehind);
    QCOMPARE(rejectedWhileAsking, 0);
    // The question is gone once answered.
    QVERIFY(dialog.findChildren<CancelConfirmationDialog*>().isEmpty());
    QVERIFY(dialog.isVisible());

    if (confirmed) {
        QCOMPARE(rejected.count(), 1);
        QVERIFY2(ProgressView(&dialog).isCancelling(), qPrintable(ProgressView(&dialog).describe()));
    } else {
        QCOMPARE(rejected.count(), 0);
        QVERIFY2(ProgressView(&dialog) == before, qPrintable(ProgressView(&dialog).describe()));
        // The work goes on and its progress still shows.
        dialog.setProgress(true, QStringLiteral("Inštalácia aktualizácie"), 70);
        QCOMPARE(label(&dialog, "mainText")->text(), QStringLiteral("Inštalácia aktualizácie"));
        QCOMPARE(dialog.findChild<QProgressBar*>(QStringLiteral("overallProgress"))->value(), 70);
    }
    dialog.hide();
}

void TestDialogs::progressDialogCancelsAgain()
{
    ProgressDialog dialog(nullptr);
    dialog.setCancelQuestion(QStringLiteral("Naozaj?"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    auto clickCancel = [&] { cancelBy(&dialog, Trigger::Click); };
    // Here yes and no end the question by accept and reject directly, not through its buttons.
    auto yes = [](QDialog* q) { q->accept(); };
    auto no = [](QDialog* q) { q->reject(); };

    QVERIFY(answerModal("CancelConfirmationDialog", yes, clickCancel));
    QCOMPARE(rejected.count(), 1);
    // A further click asks again; "Nie" leaves the cancel that is under way.
    QVERIFY(answerModal("CancelConfirmationDialog", no, clickCancel));
    QCOMPARE(rejected.count(), 1);
    QVERIFY(ProgressView(&dialog).isCancelling());
    QVERIFY(answerModal("CancelConfirmationDialog", yes, clickCancel));
    // A second "yes" emits rejected again, so the owner hears every confirmed cancel.
    QCOMPARE(rejected.count(), 2);
    QVERIFY(ProgressView(&dialog).isCancelling());
    dialog.hide();
}

void TestDialogs::progressDialogNewRunAfterCancel()
{
    // The self-update's retry runs a new check under the same dialog: the
    // owner hid it at the end of the cancelled run and shows it again for the
    // new run's first value, which must show.
    ProgressDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    feedProgress(&dialog);
    cancelBy(&dialog, Trigger::Click);
    QVERIFY(ProgressView(&dialog).isCancelling());
    dialog.hide();

    // The values set after showing again must appear: the cancelled state that ignored new values
    // in progressDialogCancel does not outlast the hide and show.
    dialog.show();
    dialog.setProgress(true, QStringLiteral("Kontrola aktualizácie"), 10);
    dialog.setProgress(false, QStringLiteral("Sťahovanie popisu"), 20);
    ProgressView view(&dialog);
    QCOMPARE(view.main, QStringLiteral("Kontrola aktualizácie"));
    QCOMPARE(view.sub, QStringLiteral("Sťahovanie popisu"));
    QCOMPARE(view.overallMax, 100);
    QCOMPARE(view.overallValue, 10);
    QCOMPARE(view.currentMax, 100);
    QCOMPARE(view.currentValue, 20);

    // The same when the run ended while the question was open and the user
    // confirmed it only after the owner had hidden the dialog.
    dialog.setCancelQuestion(QStringLiteral("Naozaj?"));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QVERIFY(answerModal(
        "CancelConfirmationDialog",
        [&](QDialog* question) {
            // The owner hides the dialog while the question is still open, as when the run ends
            // meanwhile.
            dialog.hide();
            question->accept();
        },
        [&] { cancelBy(&dialog, Trigger::Click); }));
    QCOMPARE(rejected.count(), 1);
    // Confirming afterwards emits rejected but does not show the dialog again.
    QVERIFY(!dialog.isVisible());
    dialog.show();
    dialog.setProgress(true, QStringLiteral("Kontrola aktualizácie"), 5);
    view = ProgressView(&dialog);
    QCOMPARE(view.main, QStringLiteral("Kontrola aktualizácie"));
    QCOMPARE(view.overallValue, 5);
    dialog.hide();
}

void TestDialogs::waitingDialogForm()
{
    QWidget owner;
    WaitingDialog dialog(&owner);
    QCOMPARE(dialog.parentWidget(), &owner);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Čakajte, prosím..."));
    // It is its own window even though it has a parent.
    QCOMPARE(dialog.windowType(), Qt::Window);
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dialog.isModal());
    // Window modal, so it blocks only its owner's window.
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.styleSheet(), QStringLiteral("border: 1px solid #c3c3c3;"));

    QLabel* text = label(&dialog, "label");
    QCOMPARE(text->text(), QStringLiteral("Čakajte, prosím..."));
    QCOMPARE(text->textInteractionFlags(), Qt::TextInteractionFlags(Qt::NoTextInteraction));
    QCOMPARE(text->styleSheet(), QStringLiteral("border: none"));

    // Sized to its layout's hint and fixed there.
    QCOMPARE(dialog.size(), dialog.layout()->sizeHint());
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

void TestDialogs::waitingDialogEndsOnlyByAccept_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("Esc") << Trigger::Escape;
    QTest::newRow("close") << Trigger::Close;
    QTest::newRow("reject") << Trigger::Click;
}

void TestDialogs::waitingDialogEndsOnlyByAccept()
{
    QFETCH(Trigger, trigger);

    QWidget owner;
    // The owner is shown so that the window-modal dialog has a window to block.
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    WaitingDialog dialog(&owner);
    bool stayedOpen = false;
    const int result = dialogdriver::execWith(&dialog, [&] {
        switch (trigger) {
        case Trigger::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Trigger::Close: dialog.close(); break;
        // In this test, Click stands for a direct call to reject().
        case Trigger::Click: dialog.reject(); break;
        }
        // Lets any event queued by the trigger act before checking that the dialog stayed open.
        QCoreApplication::processEvents();
        stayedOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        // accept is the one way out; the rows expect Accepted as the result.
        dialog.accept();
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::giveFocusFocusesTheWidget()
{
    QWidget window;
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    giveFocus(second);
    // QTRY_VERIFY retries until a timeout, so the check holds whether giveFocus moves the focus at
    // once or through a later event.
    QTRY_VERIFY(second->hasFocus());
}

void TestDialogs::showInfoDialogRunsModallyUntilClosed()
{
    bool seen = false;
    // The timer fires only once an event loop runs, which is inside showInfoDialog's modal dialog.
    // If the call returned without running one, seen would stay false.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<InfoDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            seen = dialog->windowTitle() == QStringLiteral("Hotovo");
            // Rejecting ends the dialog's loop, so showInfoDialog returns.
            dialog->reject();
        }
    });
    showInfoDialog(QStringLiteral("Hotovo"), UserMessage(QStringLiteral("Text"), QString()), UserMessage(),
                   QString(), nullptr);
    QVERIFY(seen);
}

MOVANTA_TEST_MAIN_GUI(TestDialogs)

#include "tst_dialogs.moc"
