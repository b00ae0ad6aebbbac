#include "data/database.h"

#include <QDir>
#include <QSqlError>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <mutex>

#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "data/sqlitefilerepair.h"

QThreadStorage<Database*> Database::threadConnections;

namespace {

const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS product_settings2 (context TEXT, product_id TEXT NOT NULL, confirmation INTEGER, "
    "publisher TEXT, PRIMARY KEY(context))",
    "CREATE TABLE IF NOT EXISTS http_cache (url TEXT, last_modified TEXT, etag INTEGER, product_id TEXT, "
    "product_version TEXT, content BLOB, PRIMARY KEY(url))",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL UNIQUE, value TEXT, PRIMARY KEY(key))",
};

// SQLite's result code for a full disk, as the driver reports it.
const char* const kDiskFullCode = "13";

QString databasePath()
{
    return QDir(InstallationFileManager::userDataDir()).absoluteFilePath(QStringLiteral("database.sqlite"));
}

// A file that SQLite cannot read (no database, or damaged) would fail every
// statement of every run, and nothing would ever be kept: it is moved aside,
// kept under a name with the time, and the connections make a new one. Runs
// once per process, before the first connection is opened.
void replaceDamagedFile()
{
    const QString path = databasePath();
    const QString name = QStringLiteral("DATABASE_CHECK");
    QSqlError failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Creates nothing; waits for a busy file, which is no damage.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            // Reads the header and the schema, as every connection's first statement does.
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
                failure = query.lastError();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!SqliteFileRepair::isDamage(failure))
        return;
    const Result<QString> moved = SqliteFileRepair::moveAsideIfDamaged(path);
    if (moved.isError())
        qWarning().noquote() << moved.trace();
}

// Opens a connection of its own for the calling thread, named by a fresh
// UUID, and makes sure the tables exist.
QSqlDatabase openConnection()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                QUuid::createUuid().toString(QUuid::WithBraces));
    db.setDatabaseName(databasePath());
    if (!db.open())
        qCritical().noquote() << QStringLiteral("Database open error") << db.lastError().text();

    int number = 1;
    for (const char* statement : kCreateStatements) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            qWarning().noquote() << QStringLiteral("Database create%1 error").arg(number)
                                 << query.lastError().text();
        }
        ++number;
    }
    return db;
}

// The context strings of a remembered choice as one key.
QString contextText(const QList<QString>& contexts)
{
    return QStringList(contexts).join(QLatin1Char(' ')).trimmed();
}

// Logs a failed statement of the settings operations with its trace.
void logQueryError(const SourceLocation& location, const QSqlQuery& query, const QString& context)
{
    qWarning().noquote() << sqlError<void>(location, query, context).trace();
}

// The common part of both SQL-error forms: prefix, context, the error's text
// and, for a full disk, the user text.
ResultBase sqlErrorFrom(const SourceLocation& location, const QString& prefix, const QSqlError& error,
                        const QString& context, const QString& subject)
{
    QString devMessage = prefix + context + QStringLiteral(": ");
    QString userText;
    if (error.isValid()) {
        devMessage += error.text();
        qWarning().noquote() << QStringLiteral("SQL native error code:") << error.nativeErrorCode();
        if (error.nativeErrorCode() == QLatin1String(kDiskFullCode))
            userText = Database::tr("Nedostatok voľného miesta na disku.");
    }
    devMessage += QLatin1Char('\n') + subject;
    return ResultBase(location, devMessage, UserMessage(userText, QString()));
}

} // namespace

Database::Database(const QSqlDatabase& other)
    : QSqlDatabase(other)
{
}

Database* Database::connection()
{
    static std::once_flag checked;
    std::call_once(checked, replaceDamagedFile);
    if (!threadConnections.hasLocalData())
        threadConnections.setLocalData(new Database());
    if (!threadConnections.localData()->isValid()) {
        // setLocalData deletes the handle it replaces.
        threadConnections.setLocalData(new Database(openConnection()));
    }
    // Set before it runs: finding the owners reads this database again.
    static std::atomic<bool> migrated{false};
    if (!migrated.exchange(true))
        threadConnections.localData()->migrateConfirmations();
    return threadConnections.localData();
}

void Database::migrateConfirmations()
{
    const QString context = QStringLiteral("Could not migrate confirmations");
    QSqlQuery query(*this);
    bool hasPublisher = false;
    if (!query.exec(QStringLiteral("PRAGMA table_info(product_settings2)"))) {
        logQueryError(SOURCE_LOCATION, query, context);
        return;
    }
    while (query.next())
        hasPublisher = hasPublisher || query.value(1).toString() == QLatin1String("publisher");
    query.finish();
    // Another process may add the column at the same moment; its failure
    // here is no fault, and the rows are given their publishers either way.
    if (!hasPublisher && !query.exec(QStringLiteral("ALTER TABLE product_settings2 ADD COLUMN publisher TEXT")))
        qInfo().noquote() << sqlError<void>(SOURCE_LOCATION, query, context).trace();

    if (!query.exec(QStringLiteral("SELECT context, product_id FROM product_settings2 WHERE publisher IS NULL"))) {
        logQueryError(SOURCE_LOCATION, query, context);
        return;
    }
    QList<QPair<QString, QString>> rows;
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString()});
    query.finish();

    InstallationManager* store = InstallationManager::instance();
    for (const auto& [rowContext, productId] : std::as_const(rows)) {
        const bool installed = store->getLatestInstalledVersion(productId).segmentCount() > 0;
        const bool registered = !store->getRegisteredProductPath(productId).isEmpty();
        QSqlQuery change(*this);
        const bool prepared =
            installed || registered
                ? change.prepare(QStringLiteral("UPDATE product_settings2 SET publisher = :publisher "
                                                "WHERE context = :context AND publisher IS NULL"))
                : change.prepare(QStringLiteral("DELETE FROM product_settings2 "
                                                "WHERE context = :context AND publisher IS NULL"));
        if (!prepared) {
            logQueryError(SOURCE_LOCATION, change, context);
            continue;
        }
        change.bindValue(QStringLiteral(":context"), rowContext);
        if (installed || registered) {
            const QString publisher = installed ? store->getProductPublisher(productId) : QString();
            change.bindValue(QStringLiteral(":publisher"), publisher.isNull() ? QStringLiteral("") : publisher);
        }
        if (!change.exec())
            logQueryError(SOURCE_LOCATION, change, context);
    }
    store->resetCache();
}

QSqlQuery& Database::reusableQuery(const QString& statement, bool* prepared)
{
    const auto found = preparedQueries.constFind(statement);
    if (found != preparedQueries.constEnd()) {
        *prepared = true;
        return *found.value();
    }
    auto query = std::make_shared<QSqlQuery>(*this);
    *prepared = query->prepare(statement);
    if (!*prepared) {
        failedQuery = std::move(query);
        return *failedQuery;
    }
    preparedQueries.insert(statement, query);
    return *query;
}

QString Database::getSettingsValue(const QString& key)
{
    QSqlQuery query(*this);
    // Calling exec after a failed prepare would replace the prepare's error.
    if (!query.prepare(QStringLiteral("SELECT value FROM settings WHERE key == :key"))) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load settings"));
        return QString();
    }
    query.bindValue(QStringLiteral(":key"), key);
    if (!query.exec()) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load settings"));
        return QString();
    }
    if (query.next())
        return query.value(0).toString();
    return QString();
}

void Database::putSettingsValue(const QString& key, const QString& value)
{
    QSqlQuery query(*this);
    if (!query.prepare(QStringLiteral("REPLACE INTO settings (key, value) VALUES (:key, :value)"))) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not save settings"));
        return;
    }
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":value"), value);
    if (!query.exec())
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not save settings"));
}

QPair<QString, LaunchController::AutoConfirmation> Database::loadConfirmation(const QList<QString>& contexts,
                                                                              const QHash<QString, QString>& publishers)
{
    QSqlQuery query(*this);
    if (!query.prepare(QStringLiteral(
            "SELECT product_id, confirmation, publisher FROM product_settings2 WHERE context == :context"))) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load confirmation"));
        return qMakePair(QString(), LaunchController::None);
    }
    query.bindValue(QStringLiteral(":context"), contextText(contexts));
    if (!query.exec()) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load confirmation"));
        return qMakePair(QString(), LaunchController::None);
    }
    if (query.next() && query.value(2).toString() == publishers.value(query.value(0).toString())) {
        return qMakePair(query.value(0).toString(),
                         static_cast<LaunchController::AutoConfirmation>(query.value(1).toInt()));
    }
    return qMakePair(QString(), LaunchController::None);
}

void Database::saveConfirmation(const QList<QString>& contexts, const QString& productId,
                                LaunchController::AutoConfirmation confirmation, const QString& publisher)
{
    const QString context = QStringLiteral("Could not save confirmation");
    QSqlQuery query(*this);
    const bool forget = confirmation == LaunchController::None;
    // A launch that the remembered choice answered saves that same choice:
    // writing it again would cost a synchronous commit on every such launch.
    if (!forget && loadConfirmation(contexts, {{productId, publisher}}) == qMakePair(productId, confirmation))
        return;
    const bool prepared = forget
        ? query.prepare(QStringLiteral("DELETE FROM product_settings2 WHERE context = :context"))
        : query.prepare(QStringLiteral("REPLACE INTO product_settings2 (context, product_id, confirmation, publisher) "
                                       "VALUES (:context, :product_id, :confirmation, :publisher)"));
    if (!prepared) {
        logQueryError(SOURCE_LOCATION, query, context);
        return;
    }
    query.bindValue(QStringLiteral(":context"), contextText(contexts));
    if (!forget) {
        query.bindValue(QStringLiteral(":product_id"), productId);
        query.bindValue(QStringLiteral(":confirmation"), static_cast<int>(confirmation));
        // Never NULL, which marks the rows of earlier launchers.
        query.bindValue(QStringLiteral(":publisher"), publisher.isNull() ? QStringLiteral("") : publisher);
    }
    if (!query.exec())
        logQueryError(SOURCE_LOCATION, query, context);
}

Result<void> Database::clearAllConfirmations()
{
    QSqlQuery query(*this);
    if (!query.exec(QStringLiteral("DELETE FROM product_settings2"))) {
        const Result<void> failed =
            sqlError<void>(SOURCE_LOCATION, query, QStringLiteral("Could not truncate confirmations"));
        qWarning().noquote() << failed.trace();
        return failed;
    }
    return Result<void>::success();
}

ResultBase sqlErrorBase(const SourceLocation& location, const QSqlQuery& query, const QString& context)
{
    return sqlErrorFrom(location, QStringLiteral("SQL Error:"), query.lastError(), context, query.lastQuery());
}

ResultBase sqlDatabaseErrorBase(const SourceLocation& location, const QSqlDatabase& database, const QString& context)
{
    return sqlErrorFrom(location, QStringLiteral("SQL DB Error:"), database.lastError(), context,
                        database.databaseName());
}
