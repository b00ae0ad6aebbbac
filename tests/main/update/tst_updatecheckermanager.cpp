/*
 * Checks how UpdateCheckerManager turns the updater's three settings rows into a schedule and
 * back, working straight on the settings table of the shared Database connection. Every test
 * starts from an empty table, so a row's key is missing unless the row writes it. readsStoredTexts
 * writes one raw text and reads it through the manager's getter. storesSchedule writes through
 * setSchedule and checks both the stored texts and what the getters return. failedWriteIsReported
 * makes every insert into the table abort and expects setSchedule to return an error.
 */
#include <QSqlQuery>
#include <QTime>
#include <QtTest>

#include "data/database.h"
#include "testenvironment.h"
#include "update/updatecheckermanager.h"

namespace {

// Settings keys as the manager stores them; the tests read and write these rows directly to see
// the exact stored text.
const QString kFrequency = QStringLiteral("updater.frequency");
const QString kDay = QStringLiteral("updater.day_of_week");
const QString kTime = QStringLiteral("updater.time");

Database* db()
{
    return Database::connection();
}

// Runs raw SQL on the connection db() returns. This matters for the TEMP trigger below, which only
// its own connection sees.
bool execute(const QString& sql)
{
    QSqlQuery query(*db());
    return query.exec(sql);
}

} // namespace

class TestUpdateCheckerManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readsStoredTexts_data();
    void readsStoredTexts();
    void storesSchedule_data();
    void storesSchedule();
    void failedWriteIsReported();
};

void TestUpdateCheckerManager::init()
{
    // Each test and each data row starts with no settings at all, so a null `stored` value really
    // means the key is absent.
    QVERIFY(execute(QStringLiteral("DELETE FROM settings")));
}

void TestUpdateCheckerManager::readsStoredTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored"); // null: the key is missing
    QTest::addColumn<QVariant>("expected");

    using M = UpdateCheckerManager;
    // Only the exact upper-case names parse. Lower case, an empty text or a missing key all read
    // as unset.
    QTest::addRow("frequency missing") << kFrequency << QString() << QVariant(int(M::unset));
    QTest::addRow("frequency DAILY") << kFrequency << "DAILY" << QVariant(int(M::daily));
    QTest::addRow("frequency WEEKLY") << kFrequency << "WEEKLY" << QVariant(int(M::weekly));
    QTest::addRow("frequency MONTHLY") << kFrequency << "MONTHLY" << QVariant(int(M::monthly));
    QTest::addRow("frequency NEVER") << kFrequency << "NEVER" << QVariant(int(M::never));
    QTest::addRow("frequency lower case") << kFrequency << "daily" << QVariant(int(M::unset));
    QTest::addRow("frequency empty") << kFrequency << "" << QVariant(int(M::unset));
    // A day is read as a number from 1 to 7. Anything else, including 0, 8, a weekday name or a
    // missing key, reads as 1.
    QTest::addRow("day missing") << kDay << QString() << QVariant(1);
    QTest::addRow("day 0") << kDay << "0" << QVariant(1);
    QTest::addRow("day 8") << kDay << "8" << QVariant(1);
    QTest::addRow("day word") << kDay << "Friday" << QVariant(1);
    QTest::addRow("day 5") << kDay << "5" << QVariant(5);
    QTest::addRow("day 7") << kDay << "7" << QVariant(7);
    // A time parses only in the form hours:minutes. An invalid hour, a form with seconds or a
    // missing key all read as midnight.
    QTest::addRow("time missing") << kTime << QString() << QVariant(QTime(0, 0));
    QTest::addRow("time 25:00") << kTime << "25:00" << QVariant(QTime(0, 0));
    QTest::addRow("time 07:30") << kTime << "07:30" << QVariant(QTime(7, 30));
    QTest::addRow("time with seconds") << kTime << "07:30:15" << QVariant(QTime(0, 0));
}

void TestUpdateCheckerManager::readsStoredTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QVariant, expected);

    // A null text leaves the key missing rather than storing an empty string, which the "frequency
    // empty" row covers separately.
    if (!stored.isNull())
        db()->putSettingsValue(key, stored);
    // The same instance serves every row, so the getters must see what this row just stored
    // instead of a value kept from an earlier row.
    UpdateCheckerManager* manager = UpdateCheckerManager::instance();
    if (key == kFrequency)
        QCOMPARE(int(manager->getFrequency()), expected.toInt());
    else if (key == kDay)
        QCOMPARE(manager->getDayOfWeek(), expected.toInt());
    else
        QCOMPARE(manager->getTime(), expected.toTime());
}

void TestUpdateCheckerManager::storesSchedule_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("storedFrequency");
    QTest::addColumn<QString>("storedDay");
    QTest::addColumn<QString>("storedTime");
    QTest::addColumn<int>("readFrequency");
    QTest::addColumn<int>("readDay");

    // The integers follow the enum as these rows use it: 1 daily, 2 weekly, 3 monthly, 0 never, 4
    // unset. Each stored time is written as hours:minutes, so 18:05 is stored as "18:05".
    QTest::addRow("weekly") << 2 << 3 << QTime(18, 5) << "WEEKLY" << "3" << "18:05" << 2 << 3;
    // Unset is stored as never: a stored schedule is never unset again.
    QTest::addRow("unset") << 4 << 1 << QTime(0, 0) << "NEVER" << "1" << "00:00" << 0 << 1;
    // An unknown frequency leaves the stored one (MONTHLY, stored first).
    QTest::addRow("unknown frequency") << 7 << 6 << QTime(9, 0) << "MONTHLY" << "6" << "09:00" << 3 << 6;
    // Day 9 is stored as the text "9" but reads back as the default 1, the same rule
    // readsStoredTexts checks.
    QTest::addRow("day out of range") << 1 << 9 << QTime(23, 59) << "DAILY" << "9" << "23:59" << 1 << 1;
}

void TestUpdateCheckerManager::storesSchedule()
{
    QFETCH(int, frequency);
    QFETCH(int, day);
    QFETCH(QTime, time);
    QFETCH(QString, storedFrequency);
    QFETCH(QString, storedDay);
    QFETCH(QString, storedTime);
    QFETCH(int, readFrequency);
    QFETCH(int, readDay);

    // MONTHLY is stored before every row so that the "unknown frequency" row has an earlier value
    // to leave untouched.
    db()->putSettingsValue(kFrequency, QStringLiteral("MONTHLY"));
    UpdateCheckerManager* manager = UpdateCheckerManager::instance();
    const Result<void> result =
        manager->setSchedule(static_cast<UpdateCheckerManager::Frequency>(frequency), day, time);
    // Each row, even the invalid inputs, must report success, and the trace is printed if it does
    // not.
    QVERIFY2(result.isOk(), qPrintable(result.trace()));

    QCOMPARE(db()->getSettingsValue(kFrequency), storedFrequency);
    QCOMPARE(db()->getSettingsValue(kDay), storedDay);
    QCOMPARE(db()->getSettingsValue(kTime), storedTime);
    // The read-back goes through the manager's getters, so the frequency and day rules for the
    // stored text apply here too.
    QCOMPARE(int(manager->getFrequency()), readFrequency);
    QCOMPARE(manager->getDayOfWeek(), readDay);
    QCOMPARE(manager->getTime(), time);
}

void TestUpdateCheckerManager::failedWriteIsReported()
{
    // A settings table that refuses every write, as a full or read-only
    // database would: the schedule must not be reported as saved.
    QVERIFY(execute(QStringLiteral("CREATE TEMP TRIGGER refuse_settings BEFORE INSERT ON main.settings "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // Called while the trigger blocks every insert into the settings table.
    const Result<void> result =
        UpdateCheckerManager::instance()->setSchedule(UpdateCheckerManager::daily, 2, QTime(8, 0));
    // The trigger is dropped before any check: a failing QVERIFY returns at once and would leave
    // it blocking writes in the tests that follow.
    QVERIFY(execute(QStringLiteral("DROP TRIGGER refuse_settings")));

    QVERIFY(result.isError());
    // The message has to name both the frequency and the time key, so one failed write must not
    // hide the others from the report.
    QVERIFY2(result.devMessage().contains(kFrequency), qPrintable(result.trace()));
    QVERIFY2(result.devMessage().contains(kTime), qPrintable(result.trace()));
}

MOVANTA_TEST_MAIN_CORE(TestUpdateCheckerManager)

#include "tst_updatecheckermanager.moc"
