#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the warnings of the process while it lives (or, when asked, the
// messages of every level), on every thread, and passes every message on to
// the handler that was installed before it.
class WarningCatcher
{
public:
    enum Levels { WarningsOnly, AllLevels };

    explicit WarningCatcher(Levels levels = WarningsOnly)
        : levels(levels)
    {
        current = this;
        previous = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    QStringList warnings() const
    {
        QMutexLocker locker(&mutex);
        return caught;
    }

    // The warnings that contain `text`.
    QStringList containing(const QString& text) const { return warnings().filter(text); }

    void clear()
    {
        QMutexLocker locker(&mutex);
        caught.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (!current)
            return;
        if (type == QtWarningMsg || current->levels == AllLevels) {
            QMutexLocker locker(&current->mutex);
            current->caught.append(message);
        }
        if (current->previous)
            current->previous(type, context, message);
    }

    static inline WarningCatcher* current = nullptr;
    const Levels levels;
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList caught;
};
