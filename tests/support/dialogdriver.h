#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QScreen>
#include <QScrollBar>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QVariantMap>

#include <functional>

// Drives modal dialogs in widget tests.
namespace dialogdriver {

// How long a dialog may stay open after the test acted on it; then a
// watchdog hides it, so that a failing test ends instead of waiting for a
// user.
inline constexpr int kWatchdogMs = 20000;

// Runs the dialog's exec() and, once it is open, the action on it. The
// watchdog hides every dialog still open after a while.
inline int execWith(QDialog* dialog, const std::function<void()>& action)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            if (qobject_cast<QDialog*>(w) && w->isVisible())
                w->hide();
        }
    });
    watchdog.start(kWatchdogMs);
    QTimer opened;
    opened.setSingleShot(true);
    QObject::connect(&opened, &QTimer::timeout, dialog, action);
    opened.start(0);
    return dialog->exec();
}

// The text of the dialog's label `name` when the user sees it (the label and
// every widget between it and the dialog are shown); empty otherwise.
inline QString visibleText(const QWidget* dialog, const char* name)
{
    const auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
    return label && label->isVisibleTo(dialog) ? label->text() : QString();
}

// The text a label puts on the screen: its markup rendered when it takes the
// text as rich text (a link label's own HTML included), and without the
// shortcut marks ("&") that a label with a buddy takes out.
inline QString shownText(const QLabel* label)
{
    // A label whose text can be selected shows the document it lays the
    // text out in; asking for a height fills it.
    (void)label->heightForWidth(qMax(1, label->width()));
    if (const auto* document = label->findChild<QTextDocument*>())
        return document->toPlainText();
    if (label->buddy() && label->textFormat() == Qt::PlainText) {
        QString shown;
        const QString text = label->text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&') && ++i == text.size())
                break;
            shown += text.at(i);
        }
        return shown;
    }
    const bool rich = label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// What the user copies who focuses the label, selects its whole text with
// the keyboard (Ctrl+A) and copies it (Ctrl+C); empty when nothing was
// copied.
inline QString copiedWithKeyboard(QLabel* label)
{
    QApplication::clipboard()->clear();
    label->setFocus(Qt::TabFocusReason);
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
}

// What dragging the mouse across the label, from its left edge to its
// right, selects in it.
inline QString selectedByMouse(QLabel* label)
{
    const QPoint from(1, label->height() / 2);
    const QPoint to(label->width() - 2, label->height() / 2);
    QTest::mousePress(label, Qt::LeftButton, {}, from);
    QTest::mouseMove(label, QPoint((from.x() + to.x()) / 2, to.y()));
    QTest::mouseMove(label, to);
    QTest::mouseRelease(label, Qt::LeftButton, {}, to);
    return label->selectedText();
}

// What the user gets from `label` of the open `dialog`: the text selected
// with the mouse, and the text copied with the keyboard. Closes the dialog.
struct CopiedTexts
{
    QString byMouse;
    QString byKeyboard;
};

inline CopiedTexts copiedFrom(QDialog* dialog, QLabel* label)
{
    CopiedTexts copied;
    execWith(dialog, [&] {
        copied.byMouse = selectedByMouse(label);
        copied.byKeyboard = copiedWithKeyboard(label);
        dialog->reject();
    });
    return copied;
}

// Whether the user can bring the whole widget into view: it lies within
// the dialog, or within a scroll area of it that can scroll to it.
inline bool reachable(const QWidget* widget, const QWidget* dialog)
{
    const QRect inside = dialog->rect();
    const QRect at(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
    if (inside.contains(at))
        return true;
    for (QWidget* up = widget->parentWidget(); up && up != dialog; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            const QRect seen(area->viewport()->mapTo(dialog, QPoint(0, 0)), area->viewport()->size());
            const bool sideways = at.right() <= seen.right() || area->horizontalScrollBar()->maximum() > 0;
            const bool down = at.bottom() <= seen.bottom() || area->verticalScrollBar()->maximum() > 0;
            return inside.contains(seen) && sideways && down;
        }
    }
    return false;
}

// How many pixels high the widget must be to show all of it at its width;
// 0 when it is that high. A layout with too little room squeezes its
// widgets below that, and cuts them.
inline int squeezedFrom(const QWidget* widget)
{
    const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                   : widget->minimumSizeHint().height();
    return widget->height() < needed ? needed : 0;
}

// Why the open dialog does not fit the user's screen, or why a part of it
// cannot be reached: the dialog is larger than the screen's available area,
// a button or a label lies partly outside the dialog with no scroll bar to
// reach it, or a label, a button or a box is cut off (squeezed by its
// layout). Empty when all of it can be seen.
inline QString offScreenParts(QWidget* dialog)
{
    QStringList faults;
    const QSize room = dialog->screen()->availableGeometry().size();
    if (dialog->width() > room.width() || dialog->height() > room.height())
        faults << QStringLiteral("dialog %1x%2 on a screen of %3x%4")
                      .arg(dialog->width())
                      .arg(dialog->height())
                      .arg(room.width())
                      .arg(room.height());
    const auto describe = [dialog](const QWidget* widget, const QString& name) {
        const QRect at(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        return QStringLiteral("%1 at %2,%3 %4x%5 out of reach")
            .arg(name)
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height());
    };
    const auto squeezed = [&faults](const QWidget* widget, const QString& name) {
        if (const int needed = squeezedFrom(widget))
            faults << QStringLiteral("%1 cut to %2 of %3 pixels in height").arg(name).arg(widget->height()).arg(needed);
    };
    const auto buttons = dialog->findChildren<QAbstractButton*>();
    for (const QAbstractButton* button : buttons) {
        if (!button->isVisibleTo(dialog))
            continue;
        if (!reachable(button, dialog))
            faults << describe(button, QStringLiteral("button \"%1\"").arg(button->text()));
        squeezed(button, QStringLiteral("button \"%1\"").arg(button->text()));
    }
    const auto boxes = dialog->findChildren<QComboBox*>();
    for (const QComboBox* box : boxes) {
        if (!box->isVisibleTo(dialog))
            continue;
        if (!reachable(box, dialog))
            faults << describe(box, QStringLiteral("box ") + box->objectName());
        squeezed(box, QStringLiteral("box ") + box->objectName());
    }
    const auto labels = dialog->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (!label->isVisibleTo(dialog) || label->text().isEmpty())
            continue;
        // Narrower than its text needs: the text is cut.
        if (label->width() < label->minimumSizeHint().width())
            faults << QStringLiteral("label %1 cut to %2 of %3 pixels")
                          .arg(label->objectName())
                          .arg(label->width())
                          .arg(label->minimumSizeHint().width());
        if (!reachable(label, dialog))
            faults << describe(label, QStringLiteral("label ") + label->objectName());
        squeezed(label, QStringLiteral("label ") + label->objectName());
    }
    return faults.join(QStringLiteral("; "));
}

// offScreenParts of `dialog` once it is open with its layout in place;
// "not shown" when it never opened. Closes the dialog.
inline QString offScreenPartsWhenShown(QDialog* dialog)
{
    QString faults = QStringLiteral("not shown");
    execWith(dialog, [&] {
        dialog->layout()->activate();
        faults = offScreenParts(dialog);
        dialog->reject();
    });
    return faults;
}

// What a modal dialog showed when it opened.
struct SeenDialog
{
    QString className;
    QString title;           // the window title
    QString heading;         // lblTitle
    QString text;            // lblText
    QString informativeText; // lblInformativeText
    QString advice;          // lblAdvice
    QWidget* parent = nullptr; // for comparisons only: it may be gone
    QVariantMap extra;       // what the watcher's own reader took
};

// Records every modal dialog that opens while it exists and answers it once
// its event loop runs: with the action given for its class, else it rejects
// it (a modal window that is no dialog is closed). A dialog that is still
// open a while after its answer is hidden.
class DialogWatcher : public QObject
{
public:
    using Action = std::function<void(QDialog*)>;
    using Reader = std::function<QVariantMap(QWidget*)>;

    DialogWatcher() { qApp->installEventFilter(this); }
    ~DialogWatcher() override { qApp->removeEventFilter(this); }
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    // Answers the dialogs of the class with the action instead.
    void on(const QString& dialogClass, Action action) { m_actions.insert(dialogClass, std::move(action)); }

    // Records the dialogs of the class but leaves them open: they end by
    // themselves.
    void leave(const QString& dialogClass) { m_left.append(dialogClass); }

    // Adds what `read` takes from each dialog to its record's `extra`.
    void alsoRecord(Reader read) { m_read = std::move(read); }

    QList<SeenDialog> seen;

    QStringList classes() const
    {
        QStringList names;
        for (const SeenDialog& dialog : seen)
            names.append(dialog.className);
        return names;
    }

    // Waits until `count` dialogs were seen.
    bool waitFor(qsizetype count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return seen.size() >= count; }, timeoutMs);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow() || !window->isModal())
            return false;
        const QString className = QString::fromLatin1(window->metaObject()->className());
        seen.append({className, window->windowTitle(), visibleText(window, "lblTitle"),
                     visibleText(window, "lblText"), visibleText(window, "lblInformativeText"),
                     visibleText(window, "lblAdvice"), window->parentWidget(),
                     m_read ? m_read(window) : QVariantMap()});
        if (m_left.contains(className))
            return false;
        // Answered once its own event loop runs.
        QPointer<QWidget> guarded(window);
        const Action action = m_actions.value(className);
        QTimer::singleShot(0, this, [this, guarded, action] {
            if (!guarded || !guarded->isVisible())
                return;
            QTimer::singleShot(kWatchdogMs, this, [guarded] {
                if (guarded && guarded->isVisible())
                    guarded->hide();
            });
            auto* dialog = qobject_cast<QDialog*>(guarded);
            if (dialog && action)
                action(dialog);
            else if (dialog)
                dialog->reject();
            else
                guarded->close();
        });
        return false;
    }

private:
    QMap<QString, Action> m_actions;
    QStringList m_left;
    Reader m_read;
};

} // namespace dialogdriver
