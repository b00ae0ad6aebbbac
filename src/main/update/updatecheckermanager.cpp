/*
 * Keeps the update-check schedule as three text settings in the calling thread's database.
 * setSchedule writes the frequency name, the day number and the "HH:mm" time. Each getter reads
 * one of them back and falls back to a fixed default when the stored text is missing or does not
 * parse.
 */
#include "update/updatecheckermanager.h"

#include "data/database.h"

namespace {

const QString kFrequencyKey = QStringLiteral("updater.frequency");
const QString kDayOfWeekKey = QStringLiteral("updater.day_of_week");
const QString kTimeKey = QStringLiteral("updater.time");
const QString kTimeFormat = QStringLiteral("HH:mm");

// Stores the value and reads it back.
bool putAndCheck(Database* database, const QString& key, const QString& value)
{
    // Reading the value back catches a write that reported success but left another value behind;
    // both checks must pass for the key to count as saved.
    return database->putSettingsValue(key, value).isOk() && database->getSettingsValue(key) == value;
}

} // namespace

UpdateCheckerManager* UpdateCheckerManager::instance()
{
    // Thread-safe one-time initialisation of a function-local static.
    static UpdateCheckerManager* const manager = new UpdateCheckerManager();
    return manager;
}

Result<void> UpdateCheckerManager::setSchedule(Frequency frequency, int dayOfWeek, const QTime& time)
{
    QString frequencyText;
    switch (frequency) {
    case never:
    case unset:
        frequencyText = QStringLiteral("NEVER");
        break;
    case daily:
        frequencyText = QStringLiteral("DAILY");
        break;
    case weekly:
        frequencyText = QStringLiteral("WEEKLY");
        break;
    case monthly:
        frequencyText = QStringLiteral("MONTHLY");
        break;
    }

    Database* database = Database::connection();
    // Every key is tried even after one fails, so the error names all of them: a failed frequency
    // and a failed time give "Could not save the update schedule: updater.frequency,
    // updater.time".
    QStringList failedKeys;
    if (!frequencyText.isEmpty() && !putAndCheck(database, kFrequencyKey, frequencyText))
        failedKeys << kFrequencyKey;
    if (!putAndCheck(database, kDayOfWeekKey, QString::number(dayOfWeek)))
        failedKeys << kDayOfWeekKey;
    if (!putAndCheck(database, kTimeKey, time.toString(kTimeFormat)))
        failedKeys << kTimeKey;
    if (!failedKeys.isEmpty())
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not save the update schedule: %1")
                                                        .arg(failedKeys.join(QStringLiteral(", "))));
    return Result<void>::success();
}

UpdateCheckerManager::Frequency UpdateCheckerManager::getFrequency()
{
    const QString text = Database::connection()->getSettingsValue(kFrequencyKey);
    if (text == QLatin1String("DAILY"))
        return daily;
    if (text == QLatin1String("WEEKLY"))
        return weekly;
    if (text == QLatin1String("MONTHLY"))
        return monthly;
    if (text == QLatin1String("NEVER"))
        return never;
    return unset;
}

int UpdateCheckerManager::getDayOfWeek()
{
    bool ok = false;
    const int day = Database::connection()->getSettingsValue(kDayOfWeekKey).toInt(&ok, 10);
    // Text that is not a base-10 number, or a number outside 1..7 such as "8", gives 1.
    return ok && day >= 1 && day <= 7 ? day : 1;
}

QTime UpdateCheckerManager::getTime()
{
    const QTime time = QTime::fromString(Database::connection()->getSettingsValue(kTimeKey), kTimeFormat);
    // Text that does not match "HH:mm", such as "25:00", is an invalid time and gives midnight.
    return time.isValid() ? time : QTime(0, 0);
}

Result<void> UpdateCheckerManager::clearSchedule()
{
    return Result<void>::success();
}
