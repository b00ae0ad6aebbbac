#include <QDir>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSysInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "data/database.h"
#include "descriptor/xml/xmldocument.h"
#include "launch/launchcontroller.h"
#include "store/installationmanager.h"
#include "testenvironment.h"
#include "warningcatcher.h"
#include "utils/datafolder.h"

namespace {

QString databasePath()
{
    return QDir(DataFolder::user()).absoluteFilePath(QStringLiteral("database.sqlite"));
}

// Counts the rows of a table through a connection of the test's own.
int rowCount(const QString& table, const QString& where = QString())
{
    QSqlQuery query(*Database::connection());
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table
        + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

using Confirmation = QPair<QString, LaunchController::AutoConfirmation>;

// The content of a real settings database with its tables, one setting and, with
// `cachedDescriptor`, a cached descriptor in its HTTP cache.
QByteArray databaseContent(bool cachedDescriptor)
{
    const QString path = testenv::root() + QStringLiteral("/whole-database.sqlite");
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("whole"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(
                QStringLiteral("CREATE TABLE settings (key TEXT NOT NULL UNIQUE, value TEXT, PRIMARY KEY(key))"));
            query.exec(QStringLiteral("INSERT INTO settings VALUES ('language', 'de_DE')"));
            query.exec(QStringLiteral("CREATE TABLE product_settings2 (context TEXT, product_id TEXT NOT NULL, "
                                      "confirmation INTEGER, publisher TEXT, PRIMARY KEY(context))"));
            query.exec(QStringLiteral("CREATE TABLE http_cache (url TEXT, last_modified TEXT, etag INTEGER, "
                                      "product_id TEXT, product_version TEXT, content BLOB, PRIMARY KEY(url))"));
            if (cachedDescriptor) {
                query.exec(QStringLiteral("INSERT INTO http_cache (url, content) VALUES "
                                          "('https://example.invalid/a.xml', zeroblob(30000))"));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("whole"));
    return testenv::readBytes(path);
}

// A settings database whose end is cut off: a real one with settings and a
// cached descriptor, cut in the middle.
QByteArray truncatedDatabase()
{
    const QByteArray whole = databaseContent(true);
    return whole.left(whole.size() / 2);
}

// A sound settings database with one setting.
QByteArray soundDatabase()
{
    return databaseContent(false);
}

// A setting as stored in the database file at `path`, read on a connection
// of the test's own; a null text when it cannot be read.
QString storedSetting(const QString& path, const QString& key)
{
    const QString name = QStringLiteral("reader");
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT value FROM settings WHERE key = :key"));
            query.bindValue(QStringLiteral(":key"), key);
            if (query.exec() && query.next())
                value = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

QString helperPath()
{
    return testenv::binDir() + QStringLiteral("/database_helper");
}

// A settings database that the launcher made and used, with the page that
// holds the settings table overwritten by random bytes: it opens, and its
// schema reads, but every statement on the settings fails.
QByteArray damagedSettingsPage()
{
    const QString root = testenv::root() + QStringLiteral("/damaged-page");
    const QString path = root + QStringLiteral("/home/.torvi/movanta2/database.sqlite");
    QProcess maker;
    maker.setProcessEnvironment(testenv::isolatedEnvironment(root));
    maker.start(helperPath(), {QStringLiteral("made"), QStringLiteral("by the launcher")});
    if (!maker.waitForFinished(120000) || maker.exitCode() != 0)
        return QByteArray();
    int page = 0;
    int pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pages"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'settings'"))
                && query.next())
                page = query.value(0).toInt();
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                pageSize = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pages"));
    // The header's page stays whole: the file opens, and the damage is met
    // by the first statement that reads the table.
    if (page < 2)
        return QByteArray();
    return testenv::withDamagedPage(testenv::readBytes(path), page, pageSize);
}

// Overwrites the file at `path` in place (the same file, as another
// process's write would leave it), bumping the change counter and the
// schema cookie in its header when `bump`, as SQLite's writes do, so that
// open connections read it anew.
bool overwrite(const QString& path, QByteArray content, bool bump)
{
    if (bump && content.size() >= 44) {
        content[27] = char(content.at(27) + 1);
        content[43] = char(content.at(43) + 1);
    }
    return testenv::writeFile(path, content);
}

// The lines of a process's output that tell of a moved file.
QStringList movedLines(const QByteArray& output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n')).filter(QStringLiteral("is not a usable database"));
}


// The tables of a launcher's database.sqlite, as the launcher makes them.
const char* const kLauncherTables[] = {
    "CREATE TABLE IF NOT EXISTS product_settings2 (context TEXT, product_id TEXT NOT NULL, confirmation INTEGER, "
    "publisher TEXT, PRIMARY KEY(context))",
    "CREATE TABLE IF NOT EXISTS http_cache (url TEXT, last_modified TEXT, etag INTEGER, product_id TEXT, "
    "product_version TEXT, content BLOB, PRIMARY KEY(url))",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL UNIQUE, value TEXT, PRIMARY KEY(key))",
};

// A user's state of several megabytes: the language, 2000 remembered
// choices, 301 further settings and 6000 cached descriptors.
QByteArray largeStateFile()
{
    static const QByteArray made = [] {
        const QString path = testenv::root() + QStringLiteral("/large-state.sqlite");
        QFile::remove(path);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("large"));
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery query(db);
                query.exec(QStringLiteral("BEGIN"));
                for (const char* statement : kLauncherTables)
                    query.exec(QString::fromLatin1(statement));
                query.exec(QStringLiteral("INSERT INTO settings VALUES ('language', 'sk_SK')"));
                query.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
                    "INSERT INTO settings SELECT 'fixture-' || i, 'value ' || i FROM n"));
                query.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                    "INSERT INTO product_settings2 SELECT 'https://example.invalid/p/' || i || '.xml', "
                    "'sk.torvi.product' || i, 1, 'CN=Vydavateľ ' || i FROM n"));
                query.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                    "INSERT INTO http_cache SELECT 'https://example.invalid/d/' || i || '.xml', "
                    "'Tue, 15 Dec 2026 10:00:00 GMT', i, 'sk.torvi.product' || i, '1.' || i, randomblob(1250) FROM n"));
                query.exec(QStringLiteral("COMMIT"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("large"));
        return testenv::readBytes(path);
    }();
    return made;
}

// What `read` finds on a read-only connection of the test's own to the
// database file at `path`; the connection's error when it cannot open.
QString readOnly(const QString& path, const std::function<QString(QSqlDatabase&)>& read)
{
    const QString name = QStringLiteral("read-only");
    QString found;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        found = db.open() ? read(db) : QStringLiteral("cannot open: ") + db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return found;
}

// The rows of the large state in the database file at `path`, as a line
// that names what is there: "language=<value> choices=<n> settings=<n>
// cached=<n>" (the settings of largeStateFile only), or what went wrong.
QString largeStateIn(const QString& path)
{
    return readOnly(path, [](QSqlDatabase& db) {
        QSqlQuery query(db);
        const QList<QPair<QString, QString>> counts{
            {QStringLiteral("language"), QStringLiteral("SELECT value FROM settings WHERE key = 'language'")},
            {QStringLiteral("choices"), QStringLiteral("SELECT COUNT(*) FROM product_settings2")},
            {QStringLiteral("settings"),
             QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'language' OR key LIKE 'fixture-%'")},
            {QStringLiteral("cached"), QStringLiteral("SELECT COUNT(*) FROM http_cache")},
        };
        QStringList parts;
        for (const auto& [label, statement] : counts) {
            if (!query.exec(statement) || !query.next()) {
                parts << label + QStringLiteral(" unreadable: ") + query.lastError().text();
                break;
            }
            parts << label + QLatin1Char('=') + query.value(0).toString();
            query.finish();
        }
        return parts.join(QLatin1Char(' '));
    });
}

const QString kWholeLargeState = QStringLiteral("language=sk_SK choices=2000 settings=302 cached=6000");

// Plays back the journal that a process killed in the middle of a write
// left beside the database file at `path`, as the next launcher's first
// statement does; a read-only connection cannot, and reports the file as
// read-only instead of showing what it holds.
void playBackLeftJournal(const QString& path)
{
    if (!QFileInfo::exists(path + QStringLiteral("-journal")))
        return;
    const QString name = QStringLiteral("play-back");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs the shell `commands` in a private user and mount namespace in
// which `dataDir` is a file system of `room` bytes that holds `fixture` as
// its database.sqlite: a launcher's state on a disk that fills up. The
// shell's $0 is `dataDir`, $1 `fixture`, then come `arguments`.
testenv::Run onSmallDisk(const QString& root, const QString& dataDir, const QString& fixture, qint64 room,
                         const QString& commands, const QStringList& arguments)
{
    const QString script = QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$0\" || exit 77; "
                                          "cp \"$1\" \"$0/database.sqlite\" || exit 78; %2")
                                .arg(QString::number(room), commands);
    return testenv::runToEnd(QStringLiteral("unshare"),
                             QStringList{QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                         QStringLiteral("sh"), QStringLiteral("-c"), script, dataDir, fixture}
                                 + arguments,
                             testenv::isolatedEnvironment(root), 300000);
}

// True when onSmallDisk found no way to make its namespace here.
bool noSmallDisk(const testenv::Run& run)
{
    return run.exitCode == 77 || run.err.startsWith("unshare:");
}

// The result of SQLite's quick check of the file at `path`.
QString quickCheckOf(const QString& path)
{
    return readOnly(path, [](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("PRAGMA quick_check")) && query.next() ? query.value(0).toString()
                                                                                : query.lastError().text();
    });
}

// `content` with the bytes at the given offsets set to the given values.
QByteArray withBytes(QByteArray content, const QList<QPair<int, int>>& changes)
{
    for (const auto& [offset, value] : changes)
        content[offset] = char(value);
    return content;
}

// The large state with a page of cached descriptors damaged: the rows on
// it are lost, every other one is kept.
QByteArray largeStateWithDamagedPage()
{
    const QByteArray content = largeStateFile();
    const QString path = testenv::root() + QStringLiteral("/large-pages.sqlite");
    if (!testenv::writeFile(path, content))
        return QByteArray();
    int page = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("large-pages"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'http_cache' AND pagetype = "
                                          "'leaf' ORDER BY pageno LIMIT 1 OFFSET 100"))
                && query.next())
                page = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("large-pages"));
    return page > 1 ? testenv::withDamagedPage(content, page, 4096) : QByteArray();
}

// A small database with a table of locks and none of the settings'.
QByteArray otherDatabase()
{
    const QString path = testenv::root() + QStringLiteral("/other-database.sqlite");
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-database"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("CREATE TABLE lock (id INTEGER PRIMARY KEY, path TEXT, valid_to TEXT)"));
            query.exec(QStringLiteral("INSERT INTO lock (path, valid_to) VALUES ('products/a/1.0', '2026-12-16')"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other-database"));
    return testenv::readBytes(path);
}

// The files that a repair leaves beside database.sqlite in `dataDir`: the
// copies of damaged content and the new files it builds.
QStringList repairFilesIn(const QString& dataDir)
{
    // The repair's lock file is not counted: one a killed process left is
    // taken over by the next repair, which sees that its holder is gone.
    return QDir(dataDir).entryList({QStringLiteral("database.sqlite.damaged-*"),
                                    QStringLiteral("database.sqlite-repair.copy"),
                                    QStringLiteral("database.sqlite-repair.new"),
                                    QStringLiteral("database.sqlite-repair.proven")},
                                   QDir::Files, QDir::Name);
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void opensTheFileWithItsTables();
    void settingsValues();
    void settingsValueKeptWhereMarked_data();
    void settingsValueKeptWhereMarked();
    void contextText_data();
    void contextText();
    void confirmationLifecycle();
    void confirmationWrites_data();
    void confirmationWrites();
    void confirmationsOfEarlierLaunchersAreMigrated();
    void eachThreadHasItsOwnConnection();
    void sqlErrorForms();
    void fullDisk();
    void choiceThatCannotBeStoredIsTold_data();
    void choiceThatCannotBeStoredIsTold();
    void lockedDatabase();
    void unusableFileIsKeptAsideOnce_data();
    void unusableFileIsKeptAsideOnce();
    void unwritableHomeIsNamed();
    void fileMadeUnusableWhileInUseIsRepaired_data();
    void fileMadeUnusableWhileInUseIsRepaired();
    void liveRepairIsNeverTakenOver();
    void largeFileWithDamagedHeaderKeepsEveryRow_data();
    void largeFileWithDamagedHeaderKeepsEveryRow();
    void largeFileRepairOnAFullDiskLosesNothing();
    void killedRepairLosesNothing_data();
    void killedRepairLosesNothing();
    void repairKilledWhileWritingInPlaceIsFinished();
    void leftoverProvenFileIsFinishedOnlyWhereItBelongs_data();
    void leftoverProvenFileIsFinishedOnlyWhereItBelongs();
    void failedWriteInPlaceLosesNoSave_data();
    void failedWriteInPlaceLosesNoSave();
    void repairLockThatNobodyHoldsBlocksNoLaunch_data();
    void repairLockThatNobodyHoldsBlocksNoLaunch();
    void fullDiskWhileKeepingTheCopyIsNamed();
    void headerChangesOneAfterAnotherAreAllRepaired();
};

void TestDatabase::init()
{
    Database::connection()->clearAllConfirmations();
}

void TestDatabase::opensTheFileWithItsTables()
{
    WarningCatcher catcher;
    Database* db = Database::connection();
    QVERIFY(db);
    QVERIFY(db->isOpen());
    QCOMPARE(Database::connection(), db);
    QCOMPARE(db->driverName(), QStringLiteral("QSQLITE"));
    QCOMPARE(db->databaseName(), databasePath());
    QVERIFY(QFileInfo(databasePath()).isFile());
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\}$"))
                .match(db->connectionName())
                .hasMatch());

    QStringList tables = db->tables();
    tables.sort();
    QCOMPARE(tables, (QStringList{QStringLiteral("http_cache"), QStringLiteral("product_settings2"),
                                  QStringLiteral("settings")}));
    QCOMPARE(db->record(QStringLiteral("http_cache")).count(), 6);
    QVERIFY(catcher.warnings().isEmpty());
}

void TestDatabase::settingsValues()
{
    Database* db = Database::connection();
    const QString never = db->getSettingsValue(QStringLiteral("never.written"));
    QVERIFY(never.isEmpty());

    db->putSettingsValue(QStringLiteral("updater.frequency"), QStringLiteral("DAILY"));
    db->putSettingsValue(QStringLiteral("updater.time"), QStringLiteral("08:30"));
    QCOMPARE(db->getSettingsValue(QStringLiteral("updater.frequency")), QStringLiteral("DAILY"));
    QCOMPARE(db->getSettingsValue(QStringLiteral("updater.time")), QStringLiteral("08:30"));

    db->putSettingsValue(QStringLiteral("updater.frequency"), QStringLiteral("WEEKLY"));
    QCOMPARE(db->getSettingsValue(QStringLiteral("updater.frequency")), QStringLiteral("WEEKLY"));
    QCOMPARE(rowCount(QStringLiteral("settings"), QStringLiteral("key = 'updater.frequency'")), 1);

    // Keys are matched exactly, and values keep their text as given.
    QVERIFY(db->getSettingsValue(QStringLiteral("UPDATER.FREQUENCY")).isEmpty());
    db->putSettingsValue(QStringLiteral("language"), QStringLiteral("  Ľubovoľný 'text' \"s\" ; DROP  "));
    QCOMPARE(db->getSettingsValue(QStringLiteral("language")), QStringLiteral("  Ľubovoľný 'text' \"s\" ; DROP  "));
    db->putSettingsValue(QStringLiteral("language"), QString());
    QVERIFY(db->getSettingsValue(QStringLiteral("language")).isEmpty());
}

void TestDatabase::settingsValueKeptWhereMarked_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    // A null text: no row for the key.
    QTest::addRow("kept value stays") << "pending" << "pending";
    QTest::addRow("other value is replaced") << "true" << "false";
    QTest::addRow("empty value is replaced") << "" << "false";
    QTest::addRow("kept value differs in case") << "PENDING" << "false";
    QTest::addRow("no row yet") << QString() << "false";
}

void TestDatabase::settingsValueKeptWhereMarked()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    Database* db = Database::connection();
    const QString key = QStringLiteral("kept.") + QString::fromLatin1(QTest::currentDataTag());
    if (!stored.isNull())
        QVERIFY(db->putSettingsValue(key, stored).isOk());
    const Result<void> put = db->putSettingsValueUnless(key, QStringLiteral("false"), QStringLiteral("pending"));
    QVERIFY2(put.isOk(), qPrintable(put.trace()));
    QCOMPARE(db->getSettingsValue(key), expected);
    QCOMPARE(rowCount(QStringLiteral("settings"), QStringLiteral("key = '%1'").arg(key)), 1);
}

void TestDatabase::contextText_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("storedContext");
    QTest::addColumn<bool>("same");

    QTest::newRow("one string") << QStringList{QStringLiteral("sk.torvi.app")}
                                << QStringList{QStringLiteral("sk.torvi.app")} << QStringLiteral("sk.torvi.app") << true;
    QTest::newRow("two strings, one space") << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")}
                                            << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")}
                                            << QStringLiteral("a.one b.two") << true;
    QTest::newRow("outer white space ignored")
        << QStringList{QStringLiteral(" \ta.one"), QStringLiteral("b.two \n")}
        << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")} << QStringLiteral("a.one b.two") << true;
    QTest::newRow("inner white space kept") << QStringList{QStringLiteral("a.one "), QStringLiteral("b.two")}
                                            << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")}
                                            << QStringLiteral("a.one  b.two") << false;
    QTest::newRow("order matters") << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")}
                                   << QStringList{QStringLiteral("b.two"), QStringLiteral("a.one")}
                                   << QStringLiteral("a.one b.two") << false;
    QTest::newRow("joined text equals one string")
        << QStringList{QStringLiteral("a.one"), QStringLiteral("b.two")}
        << QStringList{QStringLiteral("a.one b.two")} << QStringLiteral("a.one b.two") << true;
}

void TestDatabase::contextText()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, loaded);
    QFETCH(QString, storedContext);
    QFETCH(bool, same);

    Database* db = Database::connection();
    db->saveConfirmation(saved, QStringLiteral("sk.torvi.product"), LaunchController::Remember);

    QSqlQuery query(*db);
    QVERIFY(query.exec(QStringLiteral("SELECT context, product_id, confirmation FROM product_settings2")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), storedContext);
    QCOMPARE(query.value(1).toString(), QStringLiteral("sk.torvi.product"));
    QCOMPARE(query.value(2).toInt(), 1);
    QVERIFY(!query.next());

    const Confirmation expected = same ? Confirmation(QStringLiteral("sk.torvi.product"), LaunchController::Remember)
                                       : Confirmation(QString(), LaunchController::None);
    QCOMPARE(db->loadConfirmation(loaded), expected);

    // Forgetting goes through the same context text as saving.
    db->saveConfirmation(loaded, QString(), LaunchController::None);
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), same ? 0 : 1);
}

void TestDatabase::confirmationLifecycle()
{
    Database* db = Database::connection();
    const QList<QString> single{QStringLiteral("sk.torvi.viewer")};
    const QList<QString> pair{QStringLiteral("sk.torvi.viewer"), QStringLiteral("sk.torvi.editor")};

    QCOMPARE(db->loadConfirmation(single), Confirmation(QString(), LaunchController::None));

    db->saveConfirmation(single, QStringLiteral("sk.torvi.viewer"), LaunchController::RememberOffline);
    db->saveConfirmation(pair, QStringLiteral("sk.torvi.editor"), LaunchController::Remember);
    QCOMPARE(db->loadConfirmation(single),
             Confirmation(QStringLiteral("sk.torvi.viewer"), LaunchController::RememberOffline));
    QCOMPARE(db->loadConfirmation(pair), Confirmation(QStringLiteral("sk.torvi.editor"), LaunchController::Remember));

    // A new choice for the same context replaces the row, product id included.
    db->saveConfirmation(single, QStringLiteral("sk.torvi.other"), LaunchController::Remember);
    QCOMPARE(db->loadConfirmation(single), Confirmation(QStringLiteral("sk.torvi.other"), LaunchController::Remember));
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 2);

    // Choice 0 forgets the context and only that one.
    db->saveConfirmation(single, QStringLiteral("sk.torvi.other"), LaunchController::None);
    QCOMPARE(db->loadConfirmation(single), Confirmation(QString(), LaunchController::None));
    QCOMPARE(db->loadConfirmation(pair), Confirmation(QStringLiteral("sk.torvi.editor"), LaunchController::Remember));
    db->saveConfirmation(pair, QString(), LaunchController::None);
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 0);

    // Forgetting a context that has no choice is harmless.
    db->saveConfirmation(pair, QString(), LaunchController::None);

    db->saveConfirmation(single, QStringLiteral("sk.torvi.viewer"), LaunchController::Remember);
    db->saveConfirmation(pair, QStringLiteral("sk.torvi.editor"), LaunchController::RememberOffline);
    db->clearAllConfirmations();
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 0);
    QCOMPARE(db->loadConfirmation(pair), Confirmation(QString(), LaunchController::None));
}

// Which answers change the file: a launch that the remembered choice
// answered saves the same choice again, which must not cost a write (a
// synchronous commit) on every launch. Another connection sees every commit
// as a new data_version.
void TestDatabase::confirmationWrites_data()
{
    QTest::addColumn<QString>("productId");
    QTest::addColumn<LaunchController::AutoConfirmation>("confirmation");
    QTest::addColumn<bool>("written");

    QTest::addRow("the same choice again") << QStringLiteral("sk.torvi.viewer") << LaunchController::Remember << false;
    QTest::addRow("another choice") << QStringLiteral("sk.torvi.viewer") << LaunchController::RememberOffline << true;
    QTest::addRow("another product") << QStringLiteral("sk.torvi.editor") << LaunchController::Remember << true;
    QTest::addRow("forgotten") << QString() << LaunchController::None << true;
}

void TestDatabase::confirmationWrites()
{
    QFETCH(QString, productId);
    QFETCH(LaunchController::AutoConfirmation, confirmation);
    QFETCH(bool, written);

    Database* db = Database::connection();
    const QList<QString> contexts{QStringLiteral("sk.torvi.viewer")};
    db->saveConfirmation(contexts, QStringLiteral("sk.torvi.viewer"), LaunchController::Remember);

    const QString name = QStringLiteral("observer");
    {
        QSqlDatabase observer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        observer.setDatabaseName(databasePath());
        QVERIFY(observer.open());
        auto dataVersion = [&observer] {
            QSqlQuery query(observer);
            return query.exec(QStringLiteral("PRAGMA data_version")) && query.next() ? query.value(0).toLongLong()
                                                                                     : -1;
        };
        const qint64 before = dataVersion();
        QVERIFY(before >= 0);
        db->saveConfirmation(contexts, productId, confirmation);
        QCOMPARE(dataVersion() != before, written);
        QCOMPARE(db->loadConfirmation(contexts),
                 confirmation == LaunchController::None ? Confirmation(QString(), LaunchController::None)
                                                        : Confirmation(productId, confirmation));
    }
    QSqlDatabase::removeDatabase(name);
}

// A remembered choice that an earlier launcher saved (a table without the
// publisher column) is given the publisher who owns the installed product,
// as the store records it; a choice for a product that is gone, or whose
// copy recorded no signer (only the vendor it names, which its maker chose),
// is dropped, so that whoever holds the id is asked.
void TestDatabase::confirmationsOfEarlierLaunchersAreMigrated()
{
    const QString productsDir = DataFolder::user() + QStringLiteral("/products");
    const auto storeCopy = [&](const QString& id, const QByteArray& attributes) {
        const QString dir = productsDir + QLatin1Char('/') + id + QStringLiteral("/1.0");
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QLatin1Char('/') + id + QStringLiteral(".xml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<Ozlo" + attributes + "><SignedData><Information><Id>" + id.toUtf8()
                   + "</Id><Vendor>Vendor A</Vendor><Version>1.0</Version></Information></SignedData></Ozlo>");
    };
    QVERIFY(XmlDocument::init().isOk());
    const QByteArray digest(64, 'a');
    storeCopy(QStringLiteral("sk.torvi.recorded"), " signerSha256=\"" + digest + "\" publisher=\"Publisher A\"");
    storeCopy(QStringLiteral("sk.torvi.digest"), " signerSha256=\"" + digest + "\"");
    storeCopy(QStringLiteral("sk.torvi.unrecorded"), "");
    const auto removeStore = qScopeGuard([&] { QDir(productsDir).removeRecursively(); });

    Database* db = Database::connection();
    QSqlQuery query(*db);
    QVERIFY(query.exec(QStringLiteral("DROP TABLE product_settings2")));
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE product_settings2 (context TEXT, product_id TEXT NOT NULL, "
                                      "confirmation INTEGER, PRIMARY KEY(context))")));
    for (const QString& id : {QStringLiteral("sk.torvi.recorded"), QStringLiteral("sk.torvi.digest"),
                              QStringLiteral("sk.torvi.unrecorded"), QStringLiteral("sk.torvi.gone")}) {
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO product_settings2 VALUES (:id, :id, 1)")));
        query.bindValue(QStringLiteral(":id"), id);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    query.finish();

    InstallationManager* store = InstallationManager::instance();
    const auto ownerOf = [store](const QString& id) { return store->rememberedChoiceOwner(id); };
    db->migrateConfirmations(ownerOf);
    QCOMPARE(db->record(QStringLiteral("product_settings2")).count(), 4);
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 2);
    const QList<QPair<QString, QString>> owners{{QStringLiteral("sk.torvi.recorded"), QStringLiteral("Publisher A")},
                                                {QStringLiteral("sk.torvi.digest"), QStringLiteral("Vendor A")}};
    for (const auto& [id, publisher] : owners) {
        QCOMPARE(db->loadConfirmation({id}, {{id, publisher}}), Confirmation(id, LaunchController::Remember));
        QCOMPARE(db->loadConfirmation({id}, {{id, QStringLiteral("Publisher B")}}),
                 Confirmation(QString(), LaunchController::None));
    }
    // Whoever holds these ids now (an unrecorded copy stands for nobody: "")
    // is asked.
    for (const QString& id : {QStringLiteral("sk.torvi.unrecorded"), QStringLiteral("sk.torvi.gone")}) {
        QCOMPARE(db->loadConfirmation({id}, {{id, QString()}}), Confirmation(QString(), LaunchController::None));
        QCOMPARE(db->loadConfirmation({id}, {{id, QStringLiteral("Vendor A")}}),
                 Confirmation(QString(), LaunchController::None));
    }

    // A second run (another process of the same file) changes nothing.
    db->migrateConfirmations(ownerOf);
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 2);
}

void TestDatabase::eachThreadHasItsOwnConnection()
{
    WarningCatcher catcher;
    Database* mainDb = Database::connection();
    mainDb->putSettingsValue(QStringLiteral("written.by.main"), QStringLiteral("main"));
    mainDb->saveConfirmation({QStringLiteral("sk.torvi.main")}, QStringLiteral("sk.torvi.main"),
                             LaunchController::Remember);

    struct Seen {
        QString name;
        QString file;
        bool samePointerTwice = false;
        bool open = false;
        QString mainValue;
        Confirmation mainChoice;
    };
    auto work = [](Seen* seen, const QString& written) {
        Database* db = Database::connection();
        seen->samePointerTwice = Database::connection() == db;
        seen->name = db->connectionName();
        seen->file = db->databaseName();
        seen->open = db->isOpen();
        seen->mainValue = db->getSettingsValue(QStringLiteral("written.by.main"));
        seen->mainChoice = db->loadConfirmation({QStringLiteral("sk.torvi.main")});
        db->putSettingsValue(QStringLiteral("written.by.") + written, written);
    };

    Seen first;
    Seen second;
    QScopedPointer<QThread> one(QThread::create(work, &first, QStringLiteral("one")));
    QScopedPointer<QThread> two(QThread::create(work, &second, QStringLiteral("two")));
    one->start();
    two->start();
    QVERIFY(one->wait(120000));
    QVERIFY(two->wait(120000));

    for (const Seen* seen : {&first, &second}) {
        QVERIFY(seen->samePointerTwice);
        QVERIFY(seen->open);
        QCOMPARE(seen->file, databasePath());
        QVERIFY(seen->name != mainDb->connectionName());
        QCOMPARE(seen->mainValue, QStringLiteral("main"));
        QCOMPARE(seen->mainChoice, Confirmation(QStringLiteral("sk.torvi.main"), LaunchController::Remember));
    }
    QVERIFY(first.name != second.name);
    QCOMPARE(mainDb->getSettingsValue(QStringLiteral("written.by.one")), QStringLiteral("one"));
    QCOMPARE(mainDb->getSettingsValue(QStringLiteral("written.by.two")), QStringLiteral("two"));
    // The schema already stood, so the new connections checked it quietly.
    QVERIFY2(catcher.warnings().isEmpty(), qPrintable(catcher.warnings().join(QLatin1Char('\n'))));
}

void TestDatabase::sqlErrorForms()
{
    WarningCatcher catcher;
    Database* db = Database::connection();

    QSqlQuery failed(*db);
    QVERIFY(!failed.exec(QStringLiteral("SELEKT value FROM settings")));
    const QString failedText = failed.lastError().text();
    QVERIFY(!failedText.isEmpty());
    const int line = __LINE__ + 1;
    const Result<int> queryError = sqlError<int>(SOURCE_LOCATION, failed, QStringLiteral("Could not do it"));
    QVERIFY(queryError.isError());
    QCOMPARE(queryError.devMessage(),
             QStringLiteral("SQL Error:Could not do it: ") + failedText + QStringLiteral("\nSELEKT value FROM settings"));
    QVERIFY(queryError.userMessage().text.isEmpty());
    QVERIFY(queryError.userMessage().advice.isEmpty());
    QCOMPARE(queryError.location().line, line);
    QVERIFY(queryError.location().file.endsWith(QStringLiteral("tst_database.cpp")));
    QCOMPARE(catcher.containing(QStringLiteral("SQL native error code: ")),
             QStringList{QStringLiteral("SQL native error code: ") + failed.lastError().nativeErrorCode()});

    // A query without an error still names its statement.
    QSqlQuery fine(*db);
    QVERIFY(fine.exec(QStringLiteral("SELECT 1")));
    const Result<void> noError = sqlError<void>(SOURCE_LOCATION, fine, QString());
    QVERIFY(noError.isError());
    QCOMPARE(noError.devMessage(), QStringLiteral("SQL Error:: \nSELECT 1"));

    // The connection form names the database file.
    const QString missing = QDir(testenv::root()).absoluteFilePath(QStringLiteral("no/such/dir/x.sqlite"));
    {
        QSqlDatabase broken = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("broken"));
        broken.setDatabaseName(missing);
        QVERIFY(!broken.open());
        const Result<QString> dbError = sqlDatabaseError<QString>(SOURCE_LOCATION, broken, QStringLiteral("Open"));
        QCOMPARE(dbError.devMessage(),
                 QStringLiteral("SQL DB Error:Open: ") + broken.lastError().text() + QLatin1Char('\n') + missing);
        QVERIFY(dbError.userMessage().text.isEmpty());
        QVERIFY(dbError.value().isNull());

        QSqlDatabase healthy = QSqlDatabase::database(db->connectionName(), false);
        QCOMPARE(sqlDatabaseError<bool>(SOURCE_LOCATION, healthy, QStringLiteral("Commit")).devMessage(),
                 QStringLiteral("SQL DB Error:Commit: \n") + databasePath());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("broken"));
}

void TestDatabase::fullDisk()
{
    Database* db = Database::connection();
    db->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

    // Cap the file at its current size: any statement that needs another page
    // fails as SQLite does on a full disk.
    QSqlQuery pragma(*db);
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA page_count")) && pragma.next());
    const int pages = pragma.value(0).toInt();
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    auto restore = qScopeGuard([db] { QSqlQuery(*db).exec(QStringLiteral("PRAGMA max_page_count = 1073741823")); });

    const QString big(1024 * 1024, QLatin1Char('x'));
    {
        WarningCatcher catcher;
        db->putSettingsValue(QStringLiteral("dirty"), big);
        QCOMPARE(catcher.containing(QStringLiteral("SQL native error code: ")),
                 QStringList{QStringLiteral("SQL native error code: 13")});
        const QStringList traces = catcher.containing(QStringLiteral("SQL Error:Could not save settings: "));
        QCOMPARE(traces.size(), 1);
        QVERIFY(traces.first().startsWith(QStringLiteral("SQL Error:Could not save settings: ")));
        QVERIFY(traces.first().contains(QStringLiteral("\nREPLACE INTO settings (key, value) VALUES (:key, :value)\n   at ")));
    }
    QCOMPARE(db->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));

    {
        WarningCatcher catcher;
        const Result<void> choice =
            db->saveConfirmation({big}, QStringLiteral("sk.torvi.big"), LaunchController::Remember);
        QCOMPARE(catcher.containing(QStringLiteral("SQL Error:Could not save confirmation: ")).size(), 1);
        // The user who asked for the choice to be remembered is told why it
        // was not, and where room is to be made.
        QVERIFY(choice.isError());
        QCOMPARE(choice.effectiveUserMessage().text, QStringLiteral("Nedostatok voľného miesta na disku."));
        QCOMPARE(choice.effectiveUserMessage().advice,
                 QStringLiteral("Uvoľnite miesto na disku, na ktorom je priečinok \"%1\".")
                     .arg(QDir::toNativeSeparators(DataFolder::user())));
    }
    QCOMPARE(rowCount(QStringLiteral("product_settings2")), 0);

    // A caller that returns the error gets the user text for a full disk,
    // with the advice that says where room is missing.
    QSqlQuery insert(*db);
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO http_cache (url, content) VALUES (:url, :content)")));
    insert.bindValue(QStringLiteral(":url"), QStringLiteral("https://example.invalid/app.xml"));
    insert.bindValue(QStringLiteral(":content"), big.toUtf8());
    QVERIFY(!insert.exec());
    QCOMPARE(insert.lastError().nativeErrorCode(), QStringLiteral("13"));
    const Result<bool> error = sqlError<bool>(SOURCE_LOCATION, insert, QStringLiteral("Could not cache"));
    QCOMPARE(error.userMessage().text, QStringLiteral("Nedostatok voľného miesta na disku."));
    QCOMPARE(error.userMessage().advice,
             QStringLiteral("Uvoľnite miesto na disku, na ktorom je priečinok \"%1\".")
                 .arg(QDir::toNativeSeparators(DataFolder::user())));
    QVERIFY(error.devMessage().startsWith(QStringLiteral("SQL Error:Could not cache: ")));

    // Once there is room again, writing works.
    restore.dismiss();
    QVERIFY(QSqlQuery(*db).exec(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    db->putSettingsValue(QStringLiteral("dirty"), big);
    QCOMPARE(db->getSettingsValue(QStringLiteral("dirty")), big);
    db->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("true"));
}

// A remembered choice that cannot be stored fails with the user text that
// a setting gets in its place: the file that could not be repaired, where
// its content is kept and, on a full disk, where room is to be made; else
// that the choice could not be saved in the file. Each case in a process of
// its own, on a data folder of its own: a process does not repair a file
// twice.
void TestDatabase::choiceThatCannotBeStoredIsTold_data()
{
    QTest::addColumn<QString>("setUp"); // "read-only file", "unwritable folder" or "full disk"
    QTest::addRow("read-only file") << "read-only file";
    QTest::addRow("damaged file in a folder that cannot be written") << "unwritable folder";
    QTest::addRow("damaged file, its copy kept on a disk then full") << "full disk";
}

void TestDatabase::choiceThatCannotBeStoredIsTold()
{
    QFETCH(QString, setUp);
    if (geteuid() == 0)
        QSKIP("root writes to read-only files and folders; run as a normal user");
    const QString root = testenv::root() + QStringLiteral("/unstored-choice-")
        + QString(setUp).replace(QLatin1Char(' '), QLatin1Char('-'));
    QDir(root).removeRecursively();
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString file = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(QDir().mkpath(dataDir));
    const QStringList arguments{QStringLiteral("--choice"), QStringLiteral("sk.torvi.remembered"),
                                QStringLiteral("fixture-key")};
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    testenv::Run run;
    if (setUp == QLatin1String("full disk")) {
        // The data folder is a small file system of its own in a private
        // mount namespace: room for the damaged file, its copy and 100 KiB,
        // not for a new file.
        const QByteArray content = withBytes(largeStateFile(), {{18, 3}});
        const QString fixture = root + QStringLiteral("/damaged.sqlite");
        QVERIFY(testenv::writeFile(fixture, content));
        run = onSmallDisk(root, dataDir, fixture, 2 * qint64(content.size()) + 100 * 1024,
                          QStringLiteral("shift; exec \"$@\""), QStringList{helperPath()} + arguments);
        if (noSmallDisk(run))
            QSKIP("cannot mount a small file system in a private mount namespace here");
    } else {
        if (setUp == QLatin1String("read-only file")) {
            QVERIFY(testenv::writeFile(file, soundDatabase()));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        } else {
            QVERIFY(testenv::writeFile(file, truncatedDatabase()));
            QVERIFY(QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        run = testenv::runToEnd(helperPath(), arguments, testenv::isolatedEnvironment(root), 120000);
    }
    QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());
    const QStringList said = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(said.size() == 2, run.output().constData());
    const QString choice = said.at(0);
    const QString setting = said.at(1);
    QVERIFY2(choice.startsWith(QStringLiteral("failed: ")), run.output().constData());
    QVERIFY2(setting.startsWith(QStringLiteral("failed: ")), run.output().constData());

    if (setUp == QLatin1String("read-only file")) {
        // Only the words for what was not stored differ.
        QCOMPARE(choice, QStringLiteral("failed: Voľbu sa nepodarilo uložiť do súboru \"%1\".|").arg(file));
        QCOMPARE(setting, QStringLiteral("failed: Nastavenie sa nepodarilo uložiť do súboru \"%1\".|").arg(file));
        return;
    }
    QCOMPARE(choice, setting);
    if (setUp == QLatin1String("unwritable folder")) {
        QVERIFY2(choice.contains(QStringLiteral("\"%1\"").arg(dataDir)), qPrintable(choice));
    } else {
        QVERIFY2(choice.contains(QStringLiteral("\"%1.damaged-").arg(file)), qPrintable(choice));
        // The advice names the full disk and the folder to make room in.
        const QString advice = choice.section(QLatin1Char('|'), 1);
        QVERIFY2(advice.startsWith(QStringLiteral("Nedostatok voľného miesta na disku."))
                     && advice.endsWith(QStringLiteral("Uvoľnite miesto na disku, na ktorom je priečinok \"%1\".")
                                            .arg(dataDir)),
                 qPrintable(choice));
    }
}

void TestDatabase::lockedDatabase()
{
    Database* db = Database::connection();
    db->putSettingsValue(QStringLiteral("updater.day_of_week"), QStringLiteral("1"));

    // Another connection takes the file for itself, as a second launcher
    // process in the middle of a write would.
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(databasePath());
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        {
            WarningCatcher catcher;
            QElapsedTimer waited;
            waited.start();
            db->putSettingsValue(QStringLiteral("updater.day_of_week"), QStringLiteral("5"));
            // The driver's busy time-out lets the statement wait before it fails.
            QVERIFY2(waited.elapsed() >= 1000, qPrintable(QString::number(waited.elapsed())));
            QCOMPARE(catcher.containing(QStringLiteral("SQL native error code: ")),
                     QStringList{QStringLiteral("SQL native error code: 5")});
            QCOMPARE(catcher.containing(QStringLiteral("SQL Error:Could not save settings: ")).size(), 1);

            // Readers get an empty text.
            QVERIFY(db->getSettingsValue(QStringLiteral("updater.day_of_week")).isEmpty());
            QCOMPARE(catcher.containing(QStringLiteral("SQL Error:Could not load settings: ")).size(), 1);
        }
        QVERIFY(hold.exec(QStringLiteral("COMMIT")));
        hold.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    // The failed write had no effect, and the next one goes through.
    WarningCatcher catcher;
    QCOMPARE(db->getSettingsValue(QStringLiteral("updater.day_of_week")), QStringLiteral("1"));
    db->putSettingsValue(QStringLiteral("updater.day_of_week"), QStringLiteral("5"));
    QCOMPARE(db->getSettingsValue(QStringLiteral("updater.day_of_week")), QStringLiteral("5"));
    QVERIFY(catcher.warnings().isEmpty());
}

// A database.sqlite that SQLite cannot use, at its opening or at any later
// statement, is kept aside once and made a new database in place; settings
// are kept from then on, also by a connection opened before the repair. A
// sound file, also one that another process keeps busy, stays as it is.
void TestDatabase::unusableFileIsKeptAsideOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("processes");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("damaged");

    QByteArray random(16384, '\0');
    for (char& byte : random)
        byte = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("random bytes") << random << 1 << false << true;
    QTest::newRow("text file") << QByteArray("language=sk_SK\nNie je to databáza.\n") << 1 << false << true;
    QTest::newRow("truncated database") << truncatedDatabase() << 1 << false << true;
    QTest::newRow("random bytes, three processes at once") << random << 3 << false << true;
    const QByteArray damagedPage = damagedSettingsPage();
    QVERIFY(!damagedPage.isEmpty());
    QTest::newRow("damaged settings page") << damagedPage << 1 << false << true;
    QTest::newRow("damaged settings page, three processes at once") << damagedPage << 3 << false << true;
    // Headers that name pages SQLite cannot use, or that allow no writes.
    QByteArray header(23, '\0');
    std::memcpy(header.data(), "SQLite format 3", 16);
    header[16] = char(2);
    header[20] = char(255);
    QTest::newRow("header only: 512-byte pages, 255 bytes reserved") << header << 1 << false << true;
    QTest::newRow("header only: 512-byte pages, 255 bytes reserved, three processes at once")
        << header << 3 << false << true;
    QByteArray readOnly = soundDatabase();
    readOnly[18] = char(3);
    QTest::newRow("write version 3") << readOnly << 1 << false << true;
    QByteArray reserved = soundDatabase();
    reserved[20] = char(255);
    QTest::newRow("255 bytes reserved") << reserved << 1 << false << true;
    QTest::newRow("sound database") << soundDatabase() << 1 << false << false;
    QTest::newRow("sound database, busy") << soundDatabase() << 1 << true << false;
}

void TestDatabase::unusableFileIsKeptAsideOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(int, processes);
    QFETCH(bool, busy);
    QFETCH(bool, damaged);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/unusable-%1").arg(++number);
    const QProcessEnvironment environment = testenv::isolatedEnvironment(root);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, content));
    const QStringList asideFilter{QStringLiteral("database.sqlite.damaged-*")};

    // Another launcher's connection, open on the file before the repair and
    // idle while it runs.
    const QString earlyName = QStringLiteral("early-%1").arg(number);
    auto removeEarly = qScopeGuard([&] { QSqlDatabase::removeDatabase(earlyName); });
    QSqlDatabase early = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), earlyName);
    early.setDatabaseName(path);
    QVERIFY(early.open());

    // Another process in the middle of a write keeps the whole file.
    QSqlDatabase holder;
    std::unique_ptr<QSqlQuery> hold;
    if (busy) {
        holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-holder"));
        holder.setDatabaseName(path);
        QVERIFY(holder.open());
        hold = std::make_unique<QSqlQuery>(holder);
        QVERIFY(hold->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }

    // While the test holds the repair's lock file, every process finds the
    // file damaged and waits to repair it; then they go one by one.
    QLockFile gate(path + QStringLiteral("-repair.lock"));
    if (processes > 1)
        QVERIFY(gate.tryLock(0));

    // Each process stores a setting from four threads at once.
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 0; i < processes; ++i) {
        helpers.push_back(std::make_unique<QProcess>());
        helpers.back()->setProcessEnvironment(environment);
        helpers.back()->start(helperPath(),
                              {QStringLiteral("run%1").arg(i), QStringLiteral("kept"), QStringLiteral("4")});
    }
    if (processes > 1) {
        QTest::qWait(2000);
        QCOMPARE(testenv::readBytes(path), content);
        gate.unlock();
    }
    if (busy) {
        // Longer than the check waits for the file; the statements after it
        // wait long enough to go through once the file is free.
        QTest::qWait(8000);
        QVERIFY(hold->exec(QStringLiteral("ROLLBACK")));
        hold.reset();
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("busy-holder"));
    }
    QStringList moved;
    for (auto& helper : helpers) {
        QVERIFY2(helper->waitForFinished(60000), qPrintable(helperPath()));
        QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper->exitCode(), 0);
        const QByteArray out = helper->readAllStandardOutput();
        const QByteArray err = helper->readAllStandardError();
        QVERIFY2(out == QByteArray("kept\nkept\nkept\nkept\n"), (out + "\n" + err).constData());
        moved << movedLines(err);
        if (!busy)
            QVERIFY2(!err.contains("Database create"), err.constData());
    }

    // Its next write goes to the file that every launcher uses from now on.
    {
        QSqlQuery write(early);
        QVERIFY2(write.exec(QStringLiteral("REPLACE INTO settings (key, value) VALUES ('early', 'kept')")),
                 qPrintable(write.lastError().text()));
    }
    early.close();
    early = QSqlDatabase();
    QCOMPARE(storedSetting(path, QStringLiteral("early")), QStringLiteral("kept"));

    const QStringList aside = QDir(dataDir).entryList(asideFilter, QDir::Files);
    if (!damaged) {
        QVERIFY(aside.isEmpty());
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QLatin1Char('\n'))));
        QCOMPARE(storedSetting(path, QStringLiteral("language")), QStringLiteral("de_DE"));
        return;
    }
    // Kept whole under a name with the time, logged once with both paths.
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^database\\.sqlite\\.damaged-\\d{8}-\\d{6}$"))
                 .match(aside.first())
                 .hasMatch(),
             qPrintable(aside.first()));
    QCOMPARE(testenv::readBytes(dataDir + QLatin1Char('/') + aside.first()), content);
    QCOMPARE(moved.size(), 1);
    QVERIFY2(moved.first().contains(QStringLiteral("\"%1\"").arg(path))
                 && moved.first().contains(QStringLiteral("\"%1/%2\"").arg(dataDir, aside.first())),
             qPrintable(moved.first()));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-repair.lock")));
    for (int i = 0; i < processes; ++i)
        QCOMPARE(storedSetting(path, QStringLiteral("run%1-4").arg(i)), QStringLiteral("kept"));

    // The next run finds the repaired file sound: nothing kept, nothing logged.
    const testenv::Run next = testenv::runToEnd(helperPath(), {QStringLiteral("next"), QStringLiteral("again")},
                                                environment, 60000);
    QVERIFY2(next.finished && next.exitCode == 0, next.output().constData());
    QCOMPARE(next.out, QByteArray("again\n"));
    QVERIFY2(!next.err.contains("usable database") && !next.err.contains("SQL"), next.err.constData());
    QCOMPARE(QDir(dataDir).entryList(asideFilter, QDir::Files), aside);
    QCOMPARE(storedSetting(path, QStringLiteral("run0-1")), QStringLiteral("kept"));
    QCOMPARE(storedSetting(path, QStringLiteral("next-1")), QStringLiteral("again"));

    // A header of SQLite's own: no reserved bytes, versions that let every
    // reader write.
    const QByteArray repaired = testenv::readBytes(path);
    QVERIFY2(repaired.size() >= 100 && repaired.at(20) == 0 && quint8(repaired.at(18)) <= 2
                 && quint8(repaired.at(19)) <= 2,
             repaired.left(32).toHex(' ').constData());
}

// A home that cannot be written, with no data folder in it yet: the
// database cannot be made, and the message that ends the program names the
// folder that the user has to make writable.
void TestDatabase::unwritableHomeIsNamed()
{
    if (geteuid() == 0)
        QSKIP("root writes to read-only folders; run as a normal user");
    const QString root = testenv::root() + QStringLiteral("/read-only-home");
    const QString home = root + QStringLiteral("/home");
    const QProcessEnvironment environment = testenv::isolatedEnvironment(root);
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto restore = qScopeGuard([&] {
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    const testenv::Run run = testenv::runToEnd(helperPath(), {QStringLiteral("key"), QStringLiteral("value")},
                                               environment, 120000);
    QVERIFY2(run.finished, run.output().constData());
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(QStringLiteral("Do adresára \"%1\" sa nedá zapisovať.\nDatabase open error: ").arg(home)),
             qPrintable(err));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.torvi")));
}

// A file that stops serving while the program uses it, whatever made it
// so, is repaired where a statement meets it: the rows that can still be
// read are kept, the write goes through on the repaired file, and this
// connection goes on with it.
void TestDatabase::fileMadeUnusableWhileInUseIsRepaired_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("copyKept");

    QTest::newRow("emptied") << QStringLiteral("emptied") << QString() << false;
    QTest::newRow("cut below one page") << QStringLiteral("cut") << QString() << true;
    QTest::newRow("unsupported schema format") << QStringLiteral("format") << QString() << true;
    QTest::newRow("a settings table that is not ours") << QStringLiteral("foreign") << QString() << true;
    QTest::newRow("replaced by another database") << QStringLiteral("replaced") << QStringLiteral("de_DE") << false;
    QTest::newRow("damaged cache page") << QStringLiteral("cache") << QStringLiteral("en") << true;
}

void TestDatabase::fileMadeUnusableWhileInUseIsRepaired()
{
    QFETCH(QString, change);
    QFETCH(QString, language);
    QFETCH(bool, copyKept);
    const QString path = databasePath();
    const QString dataDir = QFileInfo(path).absolutePath();
    const QStringList asideFilter{QStringLiteral("database.sqlite.damaged-*")};
    for (const QString& old : QDir(dataDir).entryList(asideFilter, QDir::Files))
        QFile::remove(dataDir + QLatin1Char('/') + old);

    Database* db = Database::connection();
    QVERIFY(db->putSettingsValue(QStringLiteral("language"), QStringLiteral("en")).isOk());
    // Cached descriptors over many pages after the settings' page.
    constexpr int kCached = 40;
    for (int i = 0; i < kCached; ++i) {
        QSqlQuery cache(*db);
        QVERIFY(db->run(cache, QStringLiteral("REPLACE INTO http_cache (url, content) VALUES (:url, zeroblob(3000))"),
                        {{QStringLiteral(":url"), QStringLiteral("https://example.invalid/%1.xml").arg(i)}}));
    }
    const QByteArray content = testenv::readBytes(path);
    QVERIFY(content.size() > 8 * 4096);

    if (change == QLatin1String("emptied")) {
        QVERIFY(overwrite(path, QByteArray(), false));
    } else if (change == QLatin1String("cut")) {
        QVERIFY(overwrite(path, content.left(100), false));
    } else if (change == QLatin1String("format")) {
        QByteArray changed = content;
        changed[47] = char(9);
        QVERIFY(overwrite(path, changed, true));
    } else if (change == QLatin1String("foreign")) {
        const QString other = testenv::root() + QStringLiteral("/foreign.sqlite");
        QFile::remove(other);
        {
            QSqlDatabase made = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
            made.setDatabaseName(other);
            QVERIFY(made.open());
            QSqlQuery query(made);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE settings (name TEXT)")));
            made.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        QVERIFY(overwrite(path, testenv::readBytes(other), true));
    } else if (change == QLatin1String("replaced")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(testenv::writeFile(path, soundDatabase()));
    } else {
        // A page of cached rows, never the settings'.
        QSqlQuery pages(*db);
        QVERIFY2(pages.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'http_cache' AND pagetype = 'leaf' "
                                           "ORDER BY pageno LIMIT 1 OFFSET 10"))
                     && pages.next(),
                 qPrintable(pages.lastError().text()));
        const int page = pages.value(0).toInt();
        pages.finish();
        QVERIFY(overwrite(path, testenv::withDamagedPage(content, page, 4096), true));
    }

    // A read of the cache meets the change, or passes it by.
    {
        QSqlQuery meet(*db);
        db->run(meet, QStringLiteral("SELECT SUM(length(content)) FROM http_cache"));
    }
    const Result<void> written = db->putSettingsValue(QStringLiteral("after"), QStringLiteral("written"));
    QVERIFY2(written.isOk(), qPrintable(written.trace()));
    QCOMPARE(db->getSettingsValue(QStringLiteral("after")), QStringLiteral("written"));
    QCOMPARE(storedSetting(path, QStringLiteral("after")), QStringLiteral("written"));
    QCOMPARE(db->getSettingsValue(QStringLiteral("language")), language);
    QCOMPARE(storedSetting(path, QStringLiteral("language")), language);
    QCOMPARE(QDir(dataDir).entryList(asideFilter, QDir::Files).size(), copyKept ? 1 : 0);
    if (change == QLatin1String("cache")) {
        // The rows on sound pages are kept.
        QSqlQuery count(*db);
        QVERIFY(db->run(count, QStringLiteral("SELECT COUNT(*) FROM http_cache")) && count.next());
        QVERIFY2(count.value(0).toInt() > kCached / 2 && count.value(0).toInt() < kCached,
                 qPrintable(count.value(0).toString()));
    }
}

// A repair in progress is never taken over, however long its lock file has
// stood unchanged: only a dead holder's lock file is stale. A process that
// gives up waiting for it tells its caller that the value was not stored,
// and the file stays as it is until the repair's holder has ended.
void TestDatabase::liveRepairIsNeverTakenOver()
{
    const QString root = testenv::root() + QStringLiteral("/live-repair");
    const QProcessEnvironment environment = testenv::isolatedEnvironment(root);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    const QByteArray content("Toto nie je databáza, ale bude.\n");
    QVERIFY(testenv::writeFile(path, content));

    // This process's repair, unchanged for a minute.
    const QString lockPath = path + QStringLiteral("-repair.lock");
    QLockFile gate(lockPath);
    QVERIFY(gate.tryLock(0));
    {
        QFile lockFile(lockPath);
        QVERIFY(lockFile.open(QIODevice::ReadWrite));
        QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }

    const testenv::Run waited = testenv::runToEnd(helperPath(), {QStringLiteral("waited"), QStringLiteral("kept")},
                                                  environment, 300000);
    QVERIFY2(waited.finished && waited.exitCode == 0, waited.output().constData());
    QVERIFY2(waited.out.startsWith(QStringLiteral("failed: Súbor \"%1\" je poškodený a teraz sa nedá opraviť")
                                       .arg(path)
                                       .toUtf8()),
             waited.output().constData());
    QVERIFY2(waited.err.contains("for its repair: another process keeps it locked"), waited.err.constData());
    QCOMPARE(testenv::readBytes(path), content);
    QVERIFY(QDir(dataDir).entryList({QStringLiteral("database.sqlite.damaged-*")}, QDir::Files).isEmpty());

    gate.unlock();
    const testenv::Run repaired = testenv::runToEnd(helperPath(), {QStringLiteral("later"), QStringLiteral("kept")},
                                                    environment, 120000);
    QVERIFY2(repaired.finished && repaired.exitCode == 0, repaired.output().constData());
    QCOMPARE(repaired.out, QByteArray("kept\n"));
    QCOMPARE(storedSetting(path, QStringLiteral("later-1")), QStringLiteral("kept"));
}

// Where only the header of a large file is damaged, every row is read
// through a sound header, and the repaired file is the old one under that
// header: nothing of the user's state is lost, and the copy of the damaged
// content stays as it was.
void TestDatabase::largeFileWithDamagedHeaderKeepsEveryRow_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray whole = largeStateFile();
    QVERIFY2(whole.size() > 8 * 1024 * 1024, qPrintable(QString::number(whole.size())));
    QTest::newRow("write version 3") << withBytes(whole, {{18, 3}});
    QTest::newRow("page size 0") << withBytes(whole, {{16, 0}, {17, 0}});
    QTest::newRow("page size 0, write and read version 3") << withBytes(whole, {{16, 0}, {17, 0}, {18, 3}, {19, 3}});
    QTest::newRow("page size named 512") << withBytes(whole, {{16, 2}, {17, 0}});
    QTest::newRow("incremental vacuum named") << withBytes(whole, {{55, 1}});
    QTest::newRow("255 bytes reserved") << withBytes(whole, {{20, 255}});
}

void TestDatabase::largeFileWithDamagedHeaderKeepsEveryRow()
{
    QFETCH(QByteArray, content);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/large-header-%1").arg(++number);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, content));

    const testenv::Run run = testenv::runToEnd(helperPath(), {QStringLiteral("after"), QStringLiteral("kept")},
                                               testenv::isolatedEnvironment(root), 120000);
    QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());
    QCOMPARE(run.out, QByteArray("kept\n"));
    const QStringList moved = movedLines(run.err);
    QCOMPARE(moved.size(), 1);
    QVERIFY2(moved.first().contains(QStringLiteral("under a mended header")), qPrintable(moved.first()));

    QCOMPARE(largeStateIn(path), kWholeLargeState);
    QCOMPARE(storedSetting(path, QStringLiteral("after-1")), QStringLiteral("kept"));
    QCOMPARE(quickCheckOf(path), QStringLiteral("ok"));
    const QStringList left = repairFilesIn(dataDir);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QStringLiteral("database.sqlite.damaged-")), qPrintable(left.first()));
    QVERIFY(testenv::readBytes(dataDir + QLatin1Char('/') + left.first()) == content);
}

// A repair of a large file on a disk that has room for the copy of its
// content but not for a new file: the file and the copy stay whole, the
// process does not try again with every statement, the user is told where
// the copy lies, and the next process uses the same copy. Once there is
// room, every row is there.
void TestDatabase::largeFileRepairOnAFullDiskLosesNothing()
{
    const QByteArray content = withBytes(largeStateFile(), {{18, 3}});
    const QString root = testenv::root() + QStringLiteral("/large-full-disk");
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString out = testenv::root() + QStringLiteral("/large-full-disk-out");
    const QString fixture = testenv::root() + QStringLiteral("/large-full-disk.sqlite");
    QVERIFY(QDir().mkpath(dataDir));
    QVERIFY(QDir().mkpath(out + QStringLiteral("/data")));
    QVERIFY(testenv::writeFile(fixture, content));

    // The data folder is a small file system of its own in a private mount
    // namespace: room for the file, its copy and 100 KiB.
    const qint64 room = 2 * qint64(content.size()) + 100 * 1024;
    const testenv::Run run =
        onSmallDisk(root, dataDir, fixture, room,
                    QStringLiteral("\"$2\" first one > \"$3/first.out\" 2> \"$3/first.err\"; "
                                   "\"$2\" second two > \"$3/second.out\" 2> \"$3/second.err\"; "
                                   "df -k \"$0\" > \"$3/df\"; cp -a \"$0/.\" \"$3/data/\""),
                    {helperPath(), out});
    if (noSmallDisk(run))
        QSKIP("cannot mount a small file system in a private mount namespace here");
    QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());

    const QString exported = out + QStringLiteral("/data");
    const QString damagedPath = dataDir + QStringLiteral("/database.sqlite");
    for (const QString& process : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QString said = QString::fromUtf8(testenv::readBytes(out + QLatin1Char('/') + process + ".out"));
        const QString log = QString::fromUtf8(testenv::readBytes(out + QLatin1Char('/') + process + ".err"));
        const QString details = said + log + QString::fromUtf8(testenv::readBytes(out + QStringLiteral("/df")));
        // The user is told that the file could not be repaired, and where
        // the copy of its content lies.
        QVERIFY2(said.startsWith(QStringLiteral("failed: Súbor \"%1\" je poškodený a nepodarilo sa ho opraviť, "
                                                "preto sa do neho nič neuloží. Jeho obsah je uschovaný v súbore "
                                                "\"%1.damaged-")
                                     .arg(damagedPath)),
                 qPrintable(details));
        // One attempt per process: later statements are told of it.
        const QStringList attempts = log.split(QLatin1Char('\n')).filter(
            QRegularExpression(QStringLiteral("^Could not make damaged \"")));
        QVERIFY2(attempts.size() == 1, qPrintable(details));
        QVERIFY2(log.contains(QStringLiteral("could not be repaired before; it is not repaired again")),
                 qPrintable(details));
    }

    // The file and its one copy are whole; no part of a new file is left.
    QVERIFY(testenv::readBytes(exported + QStringLiteral("/database.sqlite")) == content);
    const QStringList left = repairFilesIn(exported);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QStringLiteral("database.sqlite.damaged-")), qPrintable(left.first()));
    QVERIFY(testenv::readBytes(exported + QLatin1Char('/') + left.first()) == content);
    const QString said = QString::fromUtf8(testenv::readBytes(out + QStringLiteral("/first.out")));
    QVERIFY2(said.contains(QStringLiteral("\"%1/%2\"").arg(dataDir, left.first())), qPrintable(said));

    // With room, the next process repairs it with every row.
    const QString roomy = testenv::root() + QStringLiteral("/large-full-disk-later");
    const QString roomyData = roomy + QStringLiteral("/home/.torvi/movanta2");
    QVERIFY(QDir().mkpath(roomyData));
    for (const QString& file : QDir(exported).entryList(QDir::Files))
        QVERIFY(QFile::copy(exported + QLatin1Char('/') + file, roomyData + QLatin1Char('/') + file));
    const testenv::Run later = testenv::runToEnd(helperPath(), {QStringLiteral("later"), QStringLiteral("kept")},
                                                 testenv::isolatedEnvironment(roomy), 120000);
    QVERIFY2(later.finished && later.exitCode == 0 && later.out == "kept\n", later.output().constData());
    QCOMPARE(largeStateIn(roomyData + QStringLiteral("/database.sqlite")), kWholeLargeState);
    // It used the copy that was kept already.
    QCOMPARE(repairFilesIn(roomyData), left);
}

// Repairs of a large file killed at chosen points and at random moments,
// by one process or three at once: at every moment the file is the old one
// whole, or the new one with its rows, or a new file lies proven beside it;
// the copies are the damaged content byte for byte; and the next process
// finishes what is left, with every row that could be read.
void TestDatabase::killedRepairLosesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("processes");
    QTest::addColumn<QString>("killWhen");
    QTest::addColumn<bool>("whole");

    const QByteArray header = withBytes(largeStateFile(), {{18, 3}});
    const QByteArray page = largeStateWithDamagedPage();
    QVERIFY(!page.isEmpty());
    for (const QString& when : {QStringLiteral("copy"), QStringLiteral("new"), QStringLiteral("proven")}) {
        QTest::addRow("write version 3, killed once a %s file is there", qPrintable(when)) << header << 1 << when
                                                                                          << true;
        QTest::addRow("damaged page, killed once a %s file is there", qPrintable(when)) << page << 1 << when << false;
    }
    for (int i = 0; i < 4; ++i) {
        const QString delay = QString::number(QRandomGenerator::global()->bounded(50, 2500));
        QTest::addRow("write version 3, three processes killed after %s ms", qPrintable(delay))
            << header << 3 << delay << true;
        QTest::addRow("damaged page, killed after %s ms", qPrintable(delay)) << page << 1 << delay << false;
    }
}

void TestDatabase::killedRepairLosesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(int, processes);
    QFETCH(QString, killWhen);
    QFETCH(bool, whole);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/killed-repair-%1").arg(++number);
    const QProcessEnvironment environment = testenv::isolatedEnvironment(root);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, content));

    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 0; i < processes; ++i) {
        helpers.push_back(std::make_unique<QProcess>());
        helpers.back()->setProcessEnvironment(environment);
        helpers.back()->start(helperPath(), {QStringLiteral("killed%1").arg(i), QStringLiteral("lost")});
        QVERIFY(helpers.back()->waitForStarted(30000));
    }
    bool delayed = false;
    const int delay = killWhen.toInt(&delayed);
    const QStringList wanted{killWhen == QLatin1String("copy") ? QStringLiteral("database.sqlite.damaged-*")
                                                               : QStringLiteral("database.sqlite-repair.") + killWhen};
    QElapsedTimer waited;
    waited.start();
    bool met = false;
    const auto allEnded = [&] {
        for (const auto& helper : helpers) {
            if (helper->state() != QProcess::NotRunning)
                return false;
        }
        return true;
    };
    while (waited.elapsed() < 120000) {
        QCoreApplication::processEvents();
        met = delayed ? waited.elapsed() >= delay : !QDir(dataDir).entryList(wanted, QDir::Files).isEmpty();
        if (met || allEnded())
            break;
        QThread::usleep(200);
    }
    for (auto& helper : helpers) {
        if (helper->state() == QProcess::NotRunning)
            continue;
        helper->kill();
        QVERIFY2(helper->waitForFinished(30000), qPrintable(helperPath()));
    }
    qInfo().noquote() << QStringLiteral("killed %1 after %2 ms").arg(met ? QStringLiteral("as wanted")
                                                                         : QStringLiteral("once the repair was done"))
                             .arg(waited.elapsed());

    // At the kill: the old file whole, or the new one with every row, or a
    // proven new file to be finished; the copies are the damaged content.
    const QStringList left = repairFilesIn(dataDir);
    const bool proven = left.contains(QStringLiteral("database.sqlite-repair.proven"));
    const QByteArray now = testenv::readBytes(path);
    if (now != content)
        playBackLeftJournal(path);
    const QString state = largeStateIn(path);
    QVERIFY2(proven || now == content || (quickCheckOf(path) == QLatin1String("ok") && state.contains("choices=2000")),
             qPrintable(state + QLatin1Char(' ') + left.join(QLatin1Char(' '))));
    for (const QString& file : left) {
        if (file.startsWith(QStringLiteral("database.sqlite.damaged-")))
            QVERIFY2(testenv::readBytes(dataDir + QLatin1Char('/') + file) == content, qPrintable(file));
    }

    // The next process finishes it.
    const testenv::Run next = testenv::runToEnd(helperPath(), {QStringLiteral("next"), QStringLiteral("kept")},
                                                environment, 120000);
    QVERIFY2(next.finished && next.exitCode == 0 && next.out == "kept\n", next.output().constData());
    QCOMPARE(quickCheckOf(path), QStringLiteral("ok"));
    const QString after = largeStateIn(path);
    if (whole) {
        QCOMPARE(after, kWholeLargeState);
    } else {
        const QRegularExpressionMatch cached =
            QRegularExpression(QStringLiteral("^language=sk_SK choices=2000 settings=302 cached=(\\d+)$")).match(after);
        QVERIFY2(cached.hasMatch() && cached.captured(1).toInt() > 5900 && cached.captured(1).toInt() < 6000,
                 qPrintable(after));
    }
    const QStringList kept = repairFilesIn(dataDir);
    QVERIFY2(kept.size() == 1, qPrintable(kept.join(QLatin1Char(' '))));
    QVERIFY2(kept.first().startsWith(QStringLiteral("database.sqlite.damaged-")), qPrintable(kept.first()));
    QVERIFY(testenv::readBytes(dataDir + QLatin1Char('/') + kept.first()) == content);
}

// A process killed while it wrote the proven new file into the old one's
// place leaves a file that is neither: the next process writes the proven
// file in place, also where the file itself is gone.
void TestDatabase::repairKilledWhileWritingInPlaceIsFinished()
{
    const QByteArray old = withBytes(largeStateFile(), {{16, 0}, {17, 0}});
    const QString made = testenv::root() + QStringLiteral("/proven-source.sqlite");
    QVERIFY(testenv::writeFile(made, largeStateFile()));
    const QByteArray proven = testenv::readBytes(made);
    for (const bool missing : {false, true}) {
        const QString root = testenv::root() + QStringLiteral("/in-place-%1").arg(missing);
        const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
        const QString path = dataDir + QStringLiteral("/database.sqlite");
        QVERIFY(testenv::writeFile(path + QStringLiteral(".damaged-20261216-100000"), old));
        QVERIFY(testenv::writeFile(path + QStringLiteral("-repair.proven"), proven));
        if (!missing)
            QVERIFY(testenv::writeFile(path, proven.left(proven.size() / 3) + old.mid(proven.size() / 3)));

        const testenv::Run next = testenv::runToEnd(helperPath(), {QStringLiteral("next"), QStringLiteral("kept")},
                                                    testenv::isolatedEnvironment(root), 120000);
        QVERIFY2(next.finished && next.exitCode == 0 && next.out == "kept\n", next.output().constData());
        QVERIFY2(next.err.contains("Finished the repair of"), next.err.constData());
        QCOMPARE(largeStateIn(path), kWholeLargeState);
        QCOMPARE(quickCheckOf(path), QStringLiteral("ok"));
        QCOMPARE(repairFilesIn(dataDir), QStringList{QStringLiteral("database.sqlite.damaged-20261216-100000")});
    }
}

// A proven new file found beside the database is outside input: it is put
// in place only where it serves and the file still holds what it was made
// from (the copy of the damaged content is the witness). Beside a sound
// file that holds other content, whatever the proven file is, it is set
// aside (kept), and the file with every row stays as it is.
void TestDatabase::leftoverProvenFileIsFinishedOnlyWhereItBelongs_data()
{
    QTest::addColumn<QByteArray>("proven");
    QTest::addColumn<bool>("keptCopy");

    const QByteArray state = largeStateFile();
    QByteArray random(65536, '\0');
    for (char& byte : random)
        byte = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("the file's own first 4 KiB") << state.left(4096) << false;
    QTest::newRow("random bytes") << random << false;
    QTest::newRow("another database") << otherDatabase() << false;
    QTest::newRow("an older copy of the file") << soundDatabase() << false;
    QTest::newRow("an older copy of the file, with the copy it was made from") << soundDatabase() << true;
}

void TestDatabase::leftoverProvenFileIsFinishedOnlyWhereItBelongs()
{
    QFETCH(QByteArray, proven);
    QFETCH(bool, keptCopy);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/leftover-proven-%1").arg(++number);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, largeStateFile()));
    QVERIFY(testenv::writeFile(path + QStringLiteral("-repair.proven"), proven));
    const QString copy = path + QStringLiteral(".damaged-20261216-100000");
    if (keptCopy)
        QVERIFY(testenv::writeFile(copy, withBytes(soundDatabase(), {{18, 3}})));

    const testenv::Run run = testenv::runToEnd(helperPath(), {QStringLiteral("after"), QStringLiteral("kept")},
                                               testenv::isolatedEnvironment(root), 120000);
    QVERIFY2(run.finished && run.exitCode == 0 && run.out == "kept\n", run.output().constData());
    QVERIFY2(!run.err.contains("Finished the repair"), run.err.constData());
    QVERIFY2(run.err.contains("was not put in place"), run.err.constData());
    QCOMPARE(largeStateIn(path), kWholeLargeState);
    QCOMPARE(storedSetting(path, QStringLiteral("after-1")), QStringLiteral("kept"));

    // The proven file is kept under a name of its own, byte for byte, and
    // no copy of the sound file was left.
    const QStringList setAside =
        QDir(dataDir).entryList({QStringLiteral("database.sqlite.set-aside-*")}, QDir::Files);
    QCOMPARE(setAside.size(), 1);
    QVERIFY(testenv::readBytes(dataDir + QLatin1Char('/') + setAside.first()) == proven);
    QCOMPARE(repairFilesIn(dataDir), keptCopy ? QStringList{QFileInfo(copy).fileName()} : QStringList());
}

// A write in place that the disk fails (EIO on its second 64 KiB) puts the
// old content back, or, where that fails too, leaves the proven file to a
// later repair that never writes it over what was saved meanwhile: every
// value that a process reported as stored is there after the next launch,
// with every row of the user's state.
void TestDatabase::failedWriteInPlaceLosesNoSave_data()
{
    QTest::addColumn<bool>("onward");
    QTest::newRow("the old content goes back") << false;
    QTest::newRow("the old content cannot go back either") << true;
}

void TestDatabase::failedWriteInPlaceLosesNoSave()
{
    QFETCH(bool, onward);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/failed-in-place-%1").arg(++number);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    const QByteArray content = withBytes(largeStateFile(), {{18, 3}});
    QVERIFY(testenv::writeFile(path, content));
    const QString shim = testenv::binDir() + QStringLiteral("/libfailwrite_shim.so");
    QVERIFY2(QFileInfo::exists(shim), qPrintable(shim));

    QProcessEnvironment failing = testenv::isolatedEnvironment(root);
    failing.insert(QStringLiteral("LD_PRELOAD"), shim);
    failing.insert(QStringLiteral("FAILWRITE_PATH"), QFileInfo(path).canonicalFilePath());
    failing.insert(QStringLiteral("FAILWRITE_AT"), QStringLiteral("2"));
    if (onward)
        failing.insert(QStringLiteral("FAILWRITE_ONWARD"), QStringLiteral("1"));
    const testenv::Run first = testenv::runToEnd(helperPath(), {QStringLiteral("first"), QStringLiteral("saved")},
                                                 failing, 120000);
    QVERIFY2(first.finished && first.exitCode == 0, first.output().constData());
    QVERIFY2(first.err.contains("Could not write the new database into"), first.err.constData());
    QVERIFY2(first.err.contains(onward ? "could not be put back" : "its old content is back"), first.err.constData());

    const testenv::Run next = testenv::runToEnd(helperPath(), {QStringLiteral("next"), QStringLiteral("saved")},
                                                testenv::isolatedEnvironment(root), 120000);
    QVERIFY2(next.finished && next.exitCode == 0 && next.out == "saved\n", next.output().constData());
    QCOMPARE(largeStateIn(path), kWholeLargeState);
    QCOMPARE(quickCheckOf(path), QStringLiteral("ok"));
    if (first.out == "saved\n")
        QCOMPARE(storedSetting(path, QStringLiteral("first-1")), QStringLiteral("saved"));
    else
        QVERIFY2(first.out.startsWith("failed: "), first.output().constData());
    QCOMPARE(storedSetting(path, QStringLiteral("next-1")), QStringLiteral("saved"));
}

// A repair lock file that no live repairer holds, whatever it names,
// neither delays nor stops a launch; one that a killed repair left is
// removed by the next launch, also where the file is sound by then.
void TestDatabase::repairLockThatNobodyHoldsBlocksNoLaunch_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<bool>("damaged");
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    QTest::newRow("another computer's") << QByteArray("4242\ndatabase_helper\nrenamed-pc\n") << true;
    QTest::newRow("a live process that repairs nothing") << self + '\n' + program + '\n' + host + '\n' << true;
    QTest::newRow("left by a killed repair beside a sound file") << QByteArray("1\ndatabase_helper\n") + host + '\n'
                                                                 << false;
}

void TestDatabase::repairLockThatNobodyHoldsBlocksNoLaunch()
{
    QFETCH(QByteArray, lock);
    QFETCH(bool, damaged);
    static int number = 0;
    const QString root = testenv::root() + QStringLiteral("/unheld-lock-%1").arg(++number);
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString path = dataDir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, damaged ? withBytes(soundDatabase(), {{18, 3}}) : soundDatabase()));
    QVERIFY(testenv::writeFile(path + QStringLiteral("-repair.lock"), lock));

    const testenv::Run run = testenv::runToEnd(helperPath(), {QStringLiteral("run"), QStringLiteral("kept")},
                                               testenv::isolatedEnvironment(root), 120000);
    QVERIFY2(run.finished && run.exitCode == 0 && run.out == "kept\n", run.output().constData());
    QCOMPARE(storedSetting(path, QStringLiteral("language")), QStringLiteral("de_DE"));
    QCOMPARE(movedLines(run.err).size(), damaged ? 1 : 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-repair.lock")));
}

// A disk that has no room for the copy of a damaged file's content: the
// log gives the system's reason, and the user is told that the disk is
// full; the file stays as it was.
void TestDatabase::fullDiskWhileKeepingTheCopyIsNamed()
{
    const QByteArray content = withBytes(largeStateFile(), {{18, 3}});
    const QString root = testenv::root() + QStringLiteral("/copy-full-disk");
    const QString dataDir = root + QStringLiteral("/home/.torvi/movanta2");
    const QString out = testenv::root() + QStringLiteral("/copy-full-disk-out");
    const QString fixture = testenv::root() + QStringLiteral("/copy-full-disk.sqlite");
    QVERIFY(QDir().mkpath(dataDir));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(testenv::writeFile(fixture, content));

    // Room for the file and 256 KiB, not for its copy.
    const qint64 room = qint64(content.size()) + 256 * 1024;
    const testenv::Run run = onSmallDisk(root, dataDir, fixture, room,
                                         QStringLiteral("\"$2\" first one > \"$3/first.out\" 2> \"$3/first.err\"; "
                                                        "cmp -s \"$1\" \"$0/database.sqlite\" || exit 79"),
                                         {helperPath(), out});
    if (noSmallDisk(run))
        QSKIP("cannot mount a small file system in a private mount namespace here");
    QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());

    const QString said = QString::fromUtf8(testenv::readBytes(out + QStringLiteral("/first.out")));
    const QString log = QString::fromUtf8(testenv::readBytes(out + QStringLiteral("/first.err")));
    const QStringList failures = log.split(QLatin1Char('\n')).filter(QStringLiteral("Could not keep a copy"));
    QVERIFY2(!failures.isEmpty(), qPrintable(log));
    QVERIFY2(failures.first().contains(QStringLiteral("No space left on device")), qPrintable(log));
    QVERIFY2(!failures.first().contains(QStringLiteral("No Error")), qPrintable(log));
    QVERIFY2(said.startsWith(QStringLiteral("failed: Nedostatok voľného miesta na disku.")), qPrintable(said + log));
}

// Damage to the header met by one process again and again while it runs:
// the schema cookie changed, then the versions that switch the file to a
// write-ahead log, then a write version that SQLite refuses. Each damage is
// written while the process's connection is open, and another program's
// connection, open since before it, writes after it: the process's
// connection then reads the header anew (from the file, while the log that
// it keeps open holds the rest). Every write of the process is kept, each
// time, and so is the other program's.
void TestDatabase::headerChangesOneAfterAnotherAreAllRepaired()
{
    WarningCatcher catcher;
    const QString path = databasePath();
    Database* db = Database::connection();
    QVERIFY(db->putSettingsValue(QStringLiteral("language"), QStringLiteral("sk_SK")).isOk());
    const QList<QPair<QString, QList<QPair<int, int>>>> changes{
        {QStringLiteral("schema cookie"), {{40, 0x7f}, {43, 0x11}}},
        {QStringLiteral("write-ahead log"), {{18, 2}, {19, 2}}},
        {QStringLiteral("write version 3"), {{18, 3}}},
    };
    int step = 0;
    for (const auto& [what, bytes] : changes) {
        ++step;
        const QString value = QString::number(step);
        QString otherFailure;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            QVERIFY2(other.open(), qPrintable(other.lastError().text()));
            QSqlQuery query(other);
            if (!query.exec(QStringLiteral("SELECT value FROM settings WHERE key = 'language'")) || !query.next())
                otherFailure = QStringLiteral("read: ") + query.lastError().text();
            query.finish();
            QVERIFY2(overwrite(path, withBytes(testenv::readBytes(path), bytes), true), qPrintable(what));
            query.prepare(QStringLiteral("REPLACE INTO settings (key, value) VALUES ('other-step', :value)"));
            query.bindValue(QStringLiteral(":value"), value);
            if (otherFailure.isEmpty() && !query.exec())
                otherFailure = QStringLiteral("write: ") + query.lastError().text();
            query.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QVERIFY2(otherFailure.isEmpty(), qPrintable(what + QLatin1Char('\n') + otherFailure));

        const Result<void> written = db->putSettingsValue(QStringLiteral("step"), value);
        QVERIFY2(written.isOk(), qPrintable(what + QLatin1Char('\n') + written.trace()));
        QCOMPARE(db->getSettingsValue(QStringLiteral("step")), value);
        QCOMPARE(storedSetting(path, QStringLiteral("step")), value);
        QCOMPARE(db->getSettingsValue(QStringLiteral("other-step")), value);
        QCOMPARE(db->getSettingsValue(QStringLiteral("language")), QStringLiteral("sk_SK"));
    }
    QVERIFY2(catcher.containing(QStringLiteral("still cannot be used")).isEmpty(),
             qPrintable(catcher.warnings().join(QLatin1Char('\n'))));
}

MOVANTA_TEST_MAIN_CORE(TestDatabase)
#include "tst_database.moc"
