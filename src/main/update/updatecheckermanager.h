#pragma once

#include <QObject>
#include <QTime>

#include "utils/result.h"

// The schedule of automatic update checks (how often, on which day of the
// week, at what time), kept in the settings database of the calling thread.
// Only stored and read back: nothing in the launcher acts on it.
class UpdateCheckerManager : public QObject
{
    Q_OBJECT

public:
    enum Frequency { never = 0, daily = 1, weekly = 2, monthly = 3, unset = 4 };

    // The process-wide object; created on first use, never destroyed.
    static UpdateCheckerManager* instance();

    // Stores frequency (unset is stored as never; a number outside the enum
    // leaves the stored frequency as it is), day of week (1 Monday .. 7
    // Sunday, stored as given) and time ("HH:mm"). Fails when a value did not
    // reach the database.
    Result<void> setSchedule(Frequency frequency, int dayOfWeek, const QTime& time);
    // unset when nothing valid is stored.
    Frequency getFrequency();
    // 1 when nothing from 1 to 7 is stored.
    int getDayOfWeek();
    // 00:00 when no valid time is stored.
    QTime getTime();
    // Keeps the stored schedule, as the launcher on Windows does: nothing
    // reads it to start a check.
    Result<void> clearSchedule();

private:
    UpdateCheckerManager() = default;
};
