/*
 * Tests the launcher's error, info and log-viewer dialogs with QtTest, checking their labels,
 * button roles, sizes, results and logging. initTestCase first checks the viewer while the
 * in-memory log is still empty, then installs the launcher's Logger behind forwardingHandler, so
 * every later test logs through it while critical messages still reach QtTest. Modal checks go
 * through execWith, which queues an action to run inside exec() and arms a watchdog that hides
 * stray dialogs. openViewerFrom adds a second timer so it can inspect the viewer opened from a
 * dialog's log button. Many checks read the log back through lastLogLine, which relies on the
 * newest entry coming first.
 */
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "errordialog.h"
#include "infodialog.h"
#include "logger.h"
#include "logsdialog.h"
#include "testenvironment.h"

namespace {

// Holds the handler that was in place before Logger::init. initTestCase saves it and
// cleanupTestCase restores it. Until it is set, forwardingHandler sends every message to Logger.
QtMessageHandler testHandler = nullptr;

// The launcher's handler, except that a critical message goes to QtTest: the
// launcher would show its fatal dialog and wait for a user forever.
void forwardingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Critical and fatal messages take QtTest's path only once testHandler is set. All other
    // messages go to Logger::messageHandler, which is how qDebug lines and dev messages end up in
    // Logger::logText.
    if ((type == QtCriticalMsg || type == QtFatalMsg) && testHandler)
        testHandler(type, context, message);
    else
        Logger::messageHandler(type, context, message);
}

// Lists the ways errorDialogResult ends an open dialog. Close goes through QWidget::close rather
// than a key or a button.
enum class Action { Enter, Escape, ClickOk, ClickCancel, Close };

// Looks the button up by object name among all descendants, not only direct children. It returns
// null when no button has that name.
QPushButton* button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

// Same recursive lookup for labels, so labels inside frames and nested layouts are found too.
QLabel* label(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(QLatin1String(name));
}

// Runs the dialog's exec() and, once it is open, the action on it. A
// watchdog closes every dialog that is still open after a while, so that a
// failing test ends instead of waiting for a user.
int execWith(QDialog* dialog, const std::function<void()>& action)
{
    // The watchdog lives on the stack, so it is stopped and disconnected when execWith returns and
    // cannot fire into a later test.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Hiding a visible modal dialog ends its exec() loop. Every visible top-level dialog is
    // hidden, which also unwinds a viewer running inside another dialog's exec().
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            if (qobject_cast<QDialog*>(w) && w->isVisible())
                w->hide();
        }
    });
    // The watchdog starts before exec(), so it also covers an action that never closes the dialog.
    watchdog.start(20000);
    // A zero-delay timer fires only when an event loop processes it, here the loop that exec()
    // starts, so the action sees the dialog already shown and modal. Using the dialog as context
    // object drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, action);
    // Returns the dialog's result code, for example QDialog::Rejected after reject() or after the
    // watchdog hides it.
    return dialog->exec();
}

// The spacer item right above the widget in its layout.
QSpacerItem* spacerAbove(QWidget* widget)
{
    // Expects the widget to sit directly in its parent widget's top-level layout. For a widget
    // held only by a nested layout, indexOf returns -1.
    QLayout* layout = widget->parentWidget()->layout();
    const int index = layout->indexOf(widget);
    // Index 0 has no item above it, and -1 means the widget was not found, so both give null.
    if (index < 1)
        return nullptr;
    // spacerItem() is null when the item above is a widget or a layout rather than a spacer, so
    // callers get null in that case too.
    return layout->itemAt(index - 1)->spacerItem();
}

QString lastLogLine()
{
    // Takes the text before the first newline. Because Logger::logText lists the newest entry
    // first, this is the most recent log line. An empty log gives an empty string.
    return Logger::logText().section(QLatin1Char('\n'), 0, 0);
}

// Holds what openViewerFrom observes at two moments. Five fields are filled inside the viewer's
// loop, and dialogModalAgain is filled after the viewer has closed.
struct ViewerCheck
{
    // Set only when the active modal widget is a LogsDialog. If it stays false, every field filled
    // inside the viewer keeps its default.
    bool opened = false;
    bool modal = false;
    bool parentIsDialog = false;
    bool dialogVisibleBehind = false;
    // Read after the click on the log button returns, which happens only after the viewer's loop
    // has ended.
    bool dialogModalAgain = false;
    QString viewerText;
};

// Clicks "Denník" on the open dialog, looks at the log viewer that opens,
// closes it and then closes the dialog.
ViewerCheck openViewerFrom(QDialog* dialog)
{
    // Both lambdas below capture this by reference. Both run before execWith returns, so the
    // references never outlive the function.
    ViewerCheck check;
    // Fires inside the viewer's own event loop, while "Denník" is still busy.
    QTimer inViewer;
    inViewer.setSingleShot(true);
    // The timer is started inside the dialog's action, just before the click. The click blocks in
    // the viewer's exec(), so the timeout is delivered by the viewer's own event loop while that
    // viewer is the active modal widget.
    QObject::connect(&inViewer, &QTimer::timeout, [&] {
        auto* viewer = qobject_cast<LogsDialog*>(QApplication::activeModalWidget());
        check.opened = viewer != nullptr;
        if (!viewer)
            return;
        check.modal = viewer->isModal() && viewer->isVisible();
        check.parentIsDialog = viewer->parentWidget() == dialog;
        check.dialogVisibleBehind = dialog->isVisible();
        check.viewerText = viewer->findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText();
        // Clicking the viewer's close button ends its loop, which lets the click on btnLog return.
        button(viewer, "btnCancel")->click();
    });
    execWith(dialog, [&] {
        inViewer.start(0);
        button(dialog, "btnLog")->click();
        // At this point the viewer is gone, and the dialog must again be the active modal widget
        // and still visible.
        check.dialogModalAgain = QApplication::activeModalWidget() == dialog && dialog->isVisible();
        // Ends the outer exec(), so execWith returns.
        dialog->reject();
    });
    return check;
}

} // namespace

// Registers Action with Qt's meta-type system, which QTest::addColumn and QFETCH need for a column
// of a type that is not built in.
Q_DECLARE_METATYPE(Action)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // QtTest runs each slot in declaration order, and a slot with a _data partner runs once per
    // row that the partner adds.
    void emptyTitleGivesChyba();
    void formsShowTheLauncherIcon();

    void errorDialogWithOnlyText();
    void errorDialogLinesAndGaps();
    void errorDialogResult_data();
    void errorDialogResult();
    void errorDialogWidth_data();
    void errorDialogWidth();
    void errorDialogDevMessageIsLogged();

    void infoDialogLines_data();
    void infoDialogLines();
    void infoDialogDevMessageIsLogged();
    void infoDialogCloses();

    void logsDialogShowsNewestFirst();
    void logsDialogDoesNotWrap();
    void logsDialogCopiesToClipboard();

    void logButtonOpensViewer_data();
    void logButtonOpensViewer();
};

void TestDialogs::initTestCase()
{
    // Before the launcher's handler is installed nothing is in the in-memory
    // log: the viewer is empty and copies an empty text.
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
    {
        // Built before Logger is installed, so its snapshot is empty. The block scope destroys it
        // before the handlers change.
        LogsDialog viewer(nullptr);
        QCOMPARE(viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText(), QString());
        // The copy must overwrite the preset clipboard text with the empty log, so the old text
        // has to be gone afterwards.
        button(&viewer, "btnCopy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // Installing null returns the current handler, which is QtTest's own. forwardingHandler is
    // installed last, after Logger::init, so it is the handler in effect for every later test.
    testHandler = qInstallMessageHandler(nullptr);
    Logger::init();
    qInstallMessageHandler(forwardingHandler);
}

void TestDialogs::cleanupTestCase()
{
    // Puts QtTest's handler back, so messages after the last test go to it again.
    qInstallMessageHandler(testHandler);
}

void TestDialogs::emptyTitleGivesChyba()
{
    // An empty title falls back to "Chyba" for both the title label and the window title, in both
    // dialog types. A given title is used unchanged.
    ErrorDialog error(QString(), QStringLiteral("Text"), nullptr);
    QCOMPARE(label(&error, "lblTitle")->text(), QStringLiteral("Chyba"));
    QCOMPARE(error.windowTitle(), QStringLiteral("Chyba"));

    // UserMessage takes a text and an advice. A default-constructed one leaves the informative
    // line empty.
    InfoDialog info(QString(), UserMessage(QStringLiteral("Text"), QString()), UserMessage(), QString(), nullptr);
    QCOMPARE(label(&info, "lblTitle")->text(), QStringLiteral("Chyba"));
    QCOMPARE(info.windowTitle(), QStringLiteral("Chyba"));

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
    // label_2 holds the icon in each of the three dialogs. A null pixmap fails the check, and the
    // failure message names the dialog's class.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&error, &info, &viewer})
        QVERIFY2(!label(dialog, "label_2")->pixmap().isNull(), dialog->metaObject()->className());
}

void TestDialogs::errorDialogWithOnlyText()
{
    ErrorDialog dialog(QStringLiteral("Aktualizácia"), QStringLiteral("Aktualizácia zlyhala."), nullptr);

    QCOMPARE(label(&dialog, "lblText")->text(), QStringLiteral("Aktualizácia zlyhala."));
    QVERIFY(label(&dialog, "lblText")->isVisibleTo(&dialog));
    // Each unused line is hidden and the spacer above it has zero size, so a missing line leaves
    // no gap.
    for (const char* name : {"lblInformativeText", "lblAdvice", "lblFooter"}) {
        QLabel* line = label(&dialog, name);
        QVERIFY2(!line->isVisibleTo(&dialog), name);
        QSpacerItem* gap = spacerAbove(line);
        QVERIFY2(gap, name);
        QCOMPARE(gap->sizeHint(), QSize(0, 0));
    }

    QPushButton* log = button(&dialog, "btnLog");
    QPushButton* ok = button(&dialog, "btnOk");
    QPushButton* cancel = button(&dialog, "btnCancel");
    QVERIFY(log->isVisibleTo(&dialog));
    QCOMPARE(log->text(), QStringLiteral("Denník"));
    QVERIFY(!ok->isVisibleTo(&dialog));
    QVERIFY(cancel->isVisibleTo(&dialog));
    QCOMPARE(cancel->text(), QStringLiteral("Zrušiť"));
    // With only Cancel able to end the dialog, Cancel is the default, so Enter rejects, as the "no
    // ok: Enter" row of errorDialogResult shows.
    QVERIFY(cancel->isDefault());
    QVERIFY(!log->isDefault());
    // autoDefault is off on all three buttons, so moving focus onto one never makes it the default
    // instead.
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
    // exec() lays the dialog out and shows it. Its size after closing is the reference for the
    // dialogs below.
    execWith(&plain, [&] { plain.reject(); });
    const QSize plainSize = plain.size();

    ErrorDialog dialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    dialog.setInformativeText(QStringLiteral("Súbor sa nepodarilo zapísať."));
    dialog.setAdvice(QStringLiteral("Skontrolujte voľné miesto na disku."));
    dialog.setFooter(QStringLiteral("Kontaktujte podporu."));
    for (const char* name : {"lblInformativeText", "lblAdvice", "lblFooter"}) {
        QLabel* line = label(&dialog, name);
        QVERIFY2(line->isVisibleTo(&dialog), name);
        // Each filled line gets a 20-pixel gap above it.
        QCOMPARE(spacerAbove(line)->sizeHint(), QSize(0, 20));
    }
    QCOMPARE(label(&dialog, "lblInformativeText")->text(), QStringLiteral("Súbor sa nepodarilo zapísať."));
    QCOMPARE(label(&dialog, "lblAdvice")->text(), QStringLiteral("Skontrolujte voľné miesto na disku."));
    QCOMPARE(label(&dialog, "lblFooter")->text(), QStringLiteral("Kontaktujte podporu."));
    execWith(&dialog, [&] { dialog.reject(); });
    // Three lines each add at least their 20-pixel gap, so the dialog must be at least 60 pixels
    // taller than the plain one.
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
    execWith(&cleared, [&] { cleared.reject(); });
    // The sizes must be exactly equal, so hidden lines and zero gaps add nothing to the layout.
    QCOMPARE(cleared.size(), plainSize);
}

void TestDialogs::errorDialogResult_data()
{
    QTest::addColumn<QString>("okText");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("expected");

    const QString retry = QStringLiteral("Skúsiť znova");
    // With an accept text, the accept button is the default and Enter accepts. In the "no ok" rows
    // Cancel is the default, so Enter rejects. Esc, Cancel and close reject in every row.
    QTest::newRow("ok: Enter") << retry << Action::Enter << int(QDialog::Accepted);
    QTest::newRow("ok: click ok") << retry << Action::ClickOk << int(QDialog::Accepted);
    QTest::newRow("ok: Esc") << retry << Action::Escape << int(QDialog::Rejected);
    QTest::newRow("ok: click cancel") << retry << Action::ClickCancel << int(QDialog::Rejected);
    QTest::newRow("ok: close") << retry << Action::Close << int(QDialog::Rejected);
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

    // The extra argument is the accept button's text. The checks below run only when that text is
    // non-empty.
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
    const int result = execWith(&dialog, [&] {
        // Taken inside exec() before the action runs, to prove the dialog really opened modally
        // and was not closed beforehand.
        wasOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        switch (action) {
        // The key goes to the dialog itself. QDialog handles Return by clicking its default button
        // and Escape by calling reject().
        case Action::Enter: QTest::keyClick(&dialog, Qt::Key_Return); break;
        case Action::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Action::ClickOk: QTest::mouseClick(ok, Qt::LeftButton); break;
        case Action::ClickCancel: QTest::mouseClick(cancel, Qt::LeftButton); break;
        // close() on a shown dialog ends exec() with Rejected unless the dialog was accepted
        // first.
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
    QTest::addColumn<bool>("wider");

    // Two hundred characters with no space cannot wrap, so a label holding them must widen the
    // dialog beyond 500.
    const QString longWord = QString(200, QLatin1Char('X'));
    QTest::newRow("short text") << QStringLiteral("Chyba pri spustení.") << QString() << false;
    QTest::newRow("long text") << longWord << QString() << true;
    QTest::newRow("long advice") << QStringLiteral("Chyba") << longWord << true;
}

void TestDialogs::errorDialogWidth()
{
    QFETCH(QString, text);
    QFETCH(QString, advice);
    QFETCH(bool, wider);

    ErrorDialog dialog(QStringLiteral("Titul"), text, nullptr);
    dialog.setAdvice(advice);
    QSize shown;
    execWith(&dialog, [&] {
        shown = dialog.size();
        dialog.reject();
    });
    // A short text fits the base width of exactly 500. Only a line that cannot wrap makes the
    // dialog grow.
    if (wider)
        QVERIFY2(shown.width() > 500, qPrintable(QString::number(shown.width())));
    else
        QCOMPARE(shown.width(), 500);
    // The size is fixed: the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), shown);
    QCOMPARE(dialog.maximumSize(), shown);
}

void TestDialogs::errorDialogDevMessageIsLogged()
{
    ErrorDialog dialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr);
    const QString pid = QString::number(QCoreApplication::applicationPid());

    // The log line must contain a bracketed W and the process id, then the message in quotes. For
    // pid 4242 that is [W4242] "write failed: disk full".
    dialog.setDevMessage(QStringLiteral("write failed: disk full"));
    QVERIFY2(lastLogLine().contains(QStringLiteral("[W%1] \"write failed: disk full\"").arg(pid)),
             qPrintable(lastLogLine()));
    // Nothing on screen shows it.
    const auto labels = dialog.findChildren<QLabel*>();
    for (QLabel* l : labels)
        QVERIFY(!l->text().contains(QStringLiteral("disk full")));

    // An empty dev message must log nothing, so the whole log text stays identical.
    const QString before = Logger::logText();
    dialog.setDevMessage(QString());
    QCOMPARE(Logger::logText(), before);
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
    // Thirty words of 40 letters plus a space each, 1230 characters in all. That is long enough to
    // wrap, and the dialog must still stay under 1000 pixels wide.
    QTest::newRow("long text") << QString(40, QLatin1Char('a')).append(QLatin1Char(' ')).repeated(30)
                               << QString() << QString();
}

void TestDialogs::infoDialogLines()
{
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(QString, devMessage);

    // Each advice contains "rada", so the label check below can prove that no advice text reaches
    // the screen.
    InfoDialog dialog(QStringLiteral("Nastavenia"), UserMessage(text, QStringLiteral("rada k textu")),
                      UserMessage(informative, QStringLiteral("rada k informácii")), devMessage, nullptr);

    QCOMPARE(label(&dialog, "lblTitle")->text(), QStringLiteral("Nastavenia"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Nastavenia"));
    // Each line is shown only when its text is non-empty. In the "informative only" row, lblText
    // is hidden.
    QCOMPARE(label(&dialog, "lblText")->isVisibleTo(&dialog), !text.isEmpty());
    QCOMPARE(label(&dialog, "lblInformativeText")->isVisibleTo(&dialog), !informative.isEmpty());
    if (!text.isEmpty())
        QCOMPARE(label(&dialog, "lblText")->text(), text);
    if (!informative.isEmpty())
        QCOMPARE(label(&dialog, "lblInformativeText")->text(), informative);
    // The advice of the messages is never shown.
    const auto labels = dialog.findChildren<QLabel*>();
    for (QLabel* l : labels)
        QVERIFY(!l->text().contains(QStringLiteral("rada")));

    QPushButton* close = button(&dialog, "btnCancel");
    QCOMPARE(close->text(), QStringLiteral("Zavrieť"));
    // The close button is the default, so Enter also ends the dialog with Rejected, as
    // infoDialogCloses checks.
    QVERIFY(close->isDefault());
    // The log button appears only with a dev message, so it is visible only in the "both, dev
    // message" row.
    QCOMPARE(button(&dialog, "btnLog")->isVisibleTo(&dialog), !devMessage.isEmpty());

    // Sized by the constructor, at least 500 wide, and fixed.
    QVERIFY(dialog.width() >= 500);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // Wrapping texts never widen the dialog beyond its layout's needs.
    QVERIFY(dialog.width() < 1000);
}

void TestDialogs::infoDialogDevMessageIsLogged()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    InfoDialog dialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QStringLiteral("copied 3 files"), nullptr);
    // The info dialog logs its dev message from the constructor already, in the same tag format as
    // ErrorDialog::setDevMessage.
    QVERIFY2(lastLogLine().contains(QStringLiteral("[W%1] \"copied 3 files\"").arg(pid)), qPrintable(lastLogLine()));

    const QString before = Logger::logText();
    InfoDialog silent(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QString(), nullptr);
    // A dialog without a dev message must leave the log text exactly as it was.
    QCOMPARE(Logger::logText(), before);
}

void TestDialogs::infoDialogCloses()
{
    InfoDialog dialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()), UserMessage(),
                      QString(), nullptr);
    // The same dialog runs exec() twice in a row. Both the close button and Enter end it with
    // Rejected.
    const int byButton = execWith(&dialog, [&] { QTest::mouseClick(button(&dialog, "btnCancel"), Qt::LeftButton); });
    QCOMPARE(byButton, int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    const int byEnter = execWith(&dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    QCOMPARE(byEnter, int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::logsDialogShowsNewestFirst()
{
    // Logs three lines at two levels, debug and info, so the viewer's first three lines can be
    // checked in reverse order.
    qDebug("log line A");
    qInfo("log line B");
    qDebug("log line C");
    const QString expected = Logger::logText();

    LogsDialog viewer(nullptr);
    const QString shown = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText();
    // The viewer shows Logger::logText unchanged, so the newest-first order comes from the log
    // itself.
    QCOMPARE(shown, expected);
    const QStringList lines = shown.split(QLatin1Char('\n'));
    QVERIFY2(lines.first().contains(QStringLiteral("log line C")), qPrintable(lines.first()));
    QVERIFY(lines.at(1).contains(QStringLiteral("log line B")));
    QVERIFY(lines.at(2).contains(QStringLiteral("log line A")));
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Denník"));

    // A snapshot: later lines show up only when the viewer opens again.
    qDebug("log line D");
    QVERIFY(!viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText().contains(
        QStringLiteral("log line D")));
    // A new viewer takes a fresh snapshot, which starts with line D as the newest entry.
    LogsDialog again(nullptr);
    QVERIFY(again.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"))->toPlainText().startsWith(
        lastLogLine()));
}

void TestDialogs::logsDialogDoesNotWrap()
{
    // Builds a single line of 3005 characters, far wider than the viewer.
    const QString longLine = QStringLiteral("long ") + QString(3000, QLatin1Char('y'));
    qDebug("%s", qPrintable(longLine));

    LogsDialog viewer(nullptr);
    QVERIFY(viewer.width() >= 730);
    QVERIFY(viewer.height() >= 500);
    QCOMPARE(viewer.minimumSize(), viewer.maximumSize());

    auto* text = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    viewer.show();
    // Showing the viewer and waiting for exposure completes the layout, so the scroll bar's range
    // reflects the document width.
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // One block per log line and the long one scrolls sideways.
    QCOMPARE(text->document()->blockCount(), Logger::logText().count(QLatin1Char('\n')) + 1);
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
    // Copy is autoDefault, so it acts as the default button while it has focus. This is what lets
    // Enter copy below.
    QVERIFY(button(&viewer, "btnCopy")->autoDefault());
    QCOMPARE(button(&viewer, "btnCancel")->text(), QStringLiteral("Zavrieť"));
    QVERIFY(button(&viewer, "btnCancel")->isDefault());
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));

    bool stayedOpen = false;
    // Clicking copy leaves the viewer open. Only the close button ends exec(), with Rejected.
    const int result = execWith(&viewer, [&] {
        QTest::mouseClick(button(&viewer, "btnCopy"), Qt::LeftButton);
        stayedOpen = viewer.isVisible();
        QTest::mouseClick(button(&viewer, "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), shown);

    // Enter copies while the copy button has the focus; elsewhere it closes.
    QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
    QString afterEnter;
    const int byEnter = execWith(&viewer, [&] {
        // Sent to the copy button itself, which copies and keeps the viewer open. The next Return
        // goes to the viewer, whose default close button ends it.
        QTest::keyClick(button(&viewer, "btnCopy"), Qt::Key_Return);
        afterEnter = QGuiApplication::clipboard()->text();
        stayedOpen = viewer.isVisible();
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

    // Logged before the viewer is built, so the viewer's snapshot must contain this line.
    qDebug("before the viewer");
    // Both dialog types are held as a plain QDialog, so openViewerFrom treats them alike. The info
    // dialog gets a dev message, because without one its log button stays hidden.
    QScopedPointer<QDialog> dialog;
    if (error)
        dialog.reset(new ErrorDialog(QStringLiteral("Titul"), QStringLiteral("Text"), nullptr));
    else
        dialog.reset(new InfoDialog(QStringLiteral("Titul"), UserMessage(QStringLiteral("Hotovo"), QString()),
                                    UserMessage(), QStringLiteral("dev detail"), nullptr));

    // Every flag is read after execWith has returned. If no viewer opened, the other flags keep
    // their defaults and fail too.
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

MOVANTA_TEST_MAIN_GUI(TestDialogs)

#include "tst_dialogs.moc"
