#include "data/database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <mutex>

#include "utils/datafolder.h"
#include "utils/diskspace.h"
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
    return QDir(DataFolder::user()).absoluteFilePath(QStringLiteral("database.sqlite"));
}

StateFileSchema schema()
{
    return Database::fileSchema();
}

} // namespace

// The statements that make the tables, and what the program reads from
// each (the publisher column of the remembered choices is left out: files
// of earlier launchers are given it at the migration, with their rows).
StateFileSchema Database::fileSchema()
{
    StateFileSchema schema;
    for (const char* statement : kCreateStatements)
        schema.tables << QString::fromLatin1(statement);
    schema.uses = QStringList{
        QStringLiteral("SELECT context, product_id, confirmation FROM product_settings2"),
        QStringLiteral("SELECT url, last_modified, etag, product_id, product_version, content FROM http_cache"),
        QStringLiteral("SELECT key, value FROM settings"),
    };
    return schema;
}

namespace {

// A file that cannot serve (no database, damaged, without our tables)
// would fail every statement of every run, and nothing would ever be kept:
// it is repaired before the process opens its first connection.
void repairUnusableFile()
{
    DataFolder::makeUser();
    const Result<QString> repaired = SqliteFileRepair::repairIfUnusable(databasePath(), schema());
    if (repaired.isError())
        qWarning().noquote() << repaired.trace();
}

// Makes the tables that do not exist yet.
void createTables(const QSqlDatabase& db)
{
    int number = 1;
    for (const char* statement : kCreateStatements) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            qWarning().noquote() << QStringLiteral("Database create%1 error").arg(number)
                                 << query.lastError().text();
        }
        ++number;
    }
}

// The program cannot go on without its database. The usual cause is a data
// folder that cannot be written (or made): the message names it first.
void reportOpenFailure(const QSqlDatabase& db)
{
    const UserMessage unwritable = SqliteFileRepair::unwritableMessage(db.databaseName());
    QString message = QStringLiteral("Database open error: ") + db.lastError().text();
    if (!unwritable.text.isEmpty())
        message = unwritable.text + QLatin1Char('\n') + message;
    qCritical().noquote() << message;
}

// Opens a connection of its own for the calling thread, named by a fresh
// UUID, and makes sure the tables exist.
QSqlDatabase openConnection()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                QUuid::createUuid().toString(QUuid::WithBraces));
    DataFolder::makeUser();
    db.setDatabaseName(databasePath());
    if (!db.open())
        reportOpenFailure(db);
    createTables(db);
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
    UserMessage userMessage;
    if (error.isValid()) {
        devMessage += error.text();
        qWarning().noquote() << QStringLiteral("SQL native error code:") << error.nativeErrorCode();
        // Both state databases lie in the data folder: its disk is full.
        if (error.nativeErrorCode() == QLatin1String(kDiskFullCode))
            userMessage = UserMessage(Database::tr("Nedostatok voľného miesta na disku."),
                                      DiskSpace::fullAdvice(DataFolder::user()));
    }
    devMessage += QLatin1Char('\n') + subject;
    return ResultBase(location, devMessage, userMessage);
}

} // namespace

Database::Database(const QSqlDatabase& other)
    : QSqlDatabase(other)
{
}

Database* Database::connection()
{
    static std::once_flag checked;
    std::call_once(checked, repairUnusableFile);
    if (!threadConnections.hasLocalData())
        threadConnections.setLocalData(new Database());
    Database* database = threadConnections.localData();
    if (!database->isValid()) {
        // setLocalData deletes the handle it replaces.
        database = new Database(openConnection());
        threadConnections.setLocalData(database);
    }
    return database;
}

namespace {

std::mutex choiceOwnersMutex;
Database::ChoiceOwnerLookup choiceOwnerLookup;
std::function<void()> afterChoiceOwnerMigration;
std::atomic<bool> choiceOwnersMigrated{false};

} // namespace

void Database::setChoiceOwnerLookup(ChoiceOwnerLookup lookup, std::function<void()> afterwards)
{
    std::lock_guard<std::mutex> lock(choiceOwnersMutex);
    choiceOwnerLookup = std::move(lookup);
    afterChoiceOwnerMigration = std::move(afterwards);
}

void Database::migrateConfirmationsOnce()
{
    // The column is there before any statement of this process reads it:
    // other threads wait until it is, and a failed addition is tried again
    // by the next statement.
    {
        static std::mutex columnMutex;
        static bool columnThere = false;
        std::lock_guard<std::mutex> lock(columnMutex);
        if (!columnThere)
            columnThere = addPublisherColumn();
    }
    if (choiceOwnersMigrated.load())
        return;
    ChoiceOwnerLookup lookup;
    std::function<void()> afterwards;
    {
        std::lock_guard<std::mutex> lock(choiceOwnersMutex);
        // Without the store's answer nobody can be given a row: until then
        // the rows of earlier launchers count for nobody.
        if (!choiceOwnerLookup)
            return;
        lookup = choiceOwnerLookup;
        afterwards = afterChoiceOwnerMigration;
    }
    // Set before it runs: finding the owners reads this database again.
    if (!choiceOwnersMigrated.exchange(true))
        migrateConfirmations(lookup, afterwards);
}

bool Database::addPublisherColumn()
{
    const QString context = QStringLiteral("Could not migrate confirmations");
    const auto hasPublisher = [this, &context]() -> std::optional<bool> {
        QSqlQuery query(*this);
        if (!run(query, QStringLiteral("PRAGMA table_info(product_settings2)"), {})) {
            logQueryError(SOURCE_LOCATION, query, context);
            return std::nullopt;
        }
        bool found = false;
        while (query.next())
            found = found || query.value(1).toString() == QLatin1String("publisher");
        return found;
    };
    const std::optional<bool> before = hasPublisher();
    if (!before || *before)
        return before.value_or(false);
    QSqlQuery query(*this);
    if (run(query, QStringLiteral("ALTER TABLE product_settings2 ADD COLUMN publisher TEXT"), {}))
        return true;
    // Another process may have added the column at the same moment: its
    // failure here is no fault when the column is there now.
    const Result<void> failure = sqlError<void>(SOURCE_LOCATION, query, context);
    query.finish();
    const std::optional<bool> after = hasPublisher();
    if (after.value_or(false)) {
        qInfo().noquote() << failure.trace();
        return true;
    }
    qWarning().noquote() << failure.trace();
    return false;
}

void Database::migrateConfirmations(const ChoiceOwnerLookup& ownerOf, const std::function<void()>& afterwards)
{
    const QString context = QStringLiteral("Could not migrate confirmations");
    addPublisherColumn();
    QSqlQuery query(*this);
    if (!run(query, QStringLiteral("SELECT context, product_id FROM product_settings2 WHERE publisher IS NULL"), {})) {
        logQueryError(SOURCE_LOCATION, query, context);
        return;
    }
    QList<QPair<QString, QString>> rows;
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString()});
    query.finish();

    for (const auto& [rowContext, productId] : std::as_const(rows)) {
        const std::optional<QString> publisher = ownerOf(productId);
        QSqlQuery change(*this);
        bool changed = false;
        if (publisher) {
            changed = run(change,
                          QStringLiteral("UPDATE product_settings2 SET publisher = :publisher "
                                         "WHERE context = :context AND publisher IS NULL"),
                          {{QStringLiteral(":context"), rowContext},
                           {QStringLiteral(":publisher"), publisher->isNull() ? QStringLiteral("") : *publisher}});
        } else {
            changed = run(change,
                          QStringLiteral("DELETE FROM product_settings2 WHERE context = :context AND publisher IS NULL"),
                          {{QStringLiteral(":context"), rowContext}});
        }
        if (!changed)
            logQueryError(SOURCE_LOCATION, change, context);
    }
    if (afterwards)
        afterwards();
}

bool Database::repairedAfter(const QSqlError& error)
{
    if (!SqliteFileRepair::mayBeUnusable(error))
        return false;
    // Statements of this connection still reading the file would keep the
    // repair, and the threads and processes waiting for it, waiting; so
    // would the connection itself where the file has a write-ahead log,
    // whose readers hold the file for as long as they are open.
    for (const auto& kept : std::as_const(preparedQueries))
        kept->finish();
    preparedQueries.clear();
    close();
    const Result<QString> repaired = SqliteFileRepair::repairIfUnusable(databaseName(), schema());
    // Repaired by this thread, or by another thread or process earlier, or
    // found sound: the connection is opened anew, so that it reads the file
    // as it is now (a connection that kept a replaced file, or the schema of
    // the old content, would fail again), and the statement runs once more.
    if (!open())
        reportOpenFailure(*this);
    if (repaired.isError()) {
        qWarning().noquote() << repaired.trace();
        repairFailure = repaired.effectiveUserMessage();
        return false;
    }
    repairFailure = UserMessage();
    return true;
}

namespace {

bool bindAndRun(QSqlQuery& query, const Database::Bindings& values)
{
    for (const auto& value : values)
        query.bindValue(value.first, value.second);
    return query.exec();
}

// Prepares, binds and runs; false when one of them failed.
bool prepareAndRun(QSqlQuery& query, const QString& statement, const Database::Bindings& values)
{
    // Calling exec after a failed prepare would replace the prepare's error.
    return query.prepare(statement) && bindAndRun(query, values);
}

} // namespace

bool Database::run(QSqlQuery& query, const QString& statement, const Bindings& values)
{
    if (prepareAndRun(query, statement, values))
        return true;
    const QSqlError error = query.lastError();
    query.finish();
    if (!repairedAfter(error))
        return false;
    query = QSqlQuery(*this);
    return prepareAndRun(query, statement, values);
}

QSqlQuery& Database::runReusable(const QString& statement, const Bindings& values, bool* ok)
{
    for (bool repaired = false;; repaired = true) {
        std::shared_ptr<QSqlQuery> query = preparedQueries.value(statement);
        if (!query) {
            query = std::make_shared<QSqlQuery>(*this);
            if (query->prepare(statement))
                preparedQueries.insert(statement, query);
        }
        // A query whose prepare failed is not run: exec would replace the error.
        *ok = preparedQueries.contains(statement) && bindAndRun(*query, values);
        if (*ok || repaired || !repairedAfter(query->lastError())) {
            returnedQuery = query;
            return *query;
        }
    }
}

QString Database::getSettingsValue(const QString& key)
{
    QSqlQuery query(*this);
    if (!run(query, QStringLiteral("SELECT value FROM settings WHERE key == :key"), {{QStringLiteral(":key"), key}})) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load settings"));
        return QString();
    }
    if (query.next())
        return query.value(0).toString();
    return QString();
}

QString Database::peekSettingsValue(const QString& key)
{
    const QString path = databasePath();
    if (!QFileInfo(path).isFile())
        return QString();
    const QString name = QStringLiteral("PEEK_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.prepare(QStringLiteral("SELECT value FROM settings WHERE key == :key"))) {
                query.bindValue(QStringLiteral(":key"), key);
                if (query.exec() && query.next())
                    value = query.value(0).toString();
            }
            query.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

Result<void> Database::putSettingsValue(const QString& key, const QString& value)
{
    return storeSettings(QStringLiteral("REPLACE INTO settings (key, value) VALUES (:key, :value)"),
                         {{QStringLiteral(":key"), key}, {QStringLiteral(":value"), value}});
}

Result<void> Database::putSettingsValueUnless(const QString& key, const QString& value, const QString& kept)
{
    return storeSettings(QStringLiteral("INSERT INTO settings (key, value) VALUES (:key, :value) ON CONFLICT(key) "
                                        "DO UPDATE SET value = excluded.value WHERE value IS NOT :kept"),
                         {{QStringLiteral(":key"), key}, {QStringLiteral(":value"), value},
                          {QStringLiteral(":kept"), kept}});
}

Result<void> Database::storeSettings(const QString& statement, const Bindings& values)
{
    QSqlQuery query(*this);
    if (!run(query, statement, values)) {
        return storeFailure(SOURCE_LOCATION, query, QStringLiteral("Could not save settings"),
                            tr("Nastavenie sa nepodarilo uložiť do súboru \"%1\"."));
    }
    return Result<void>::success();
}

Result<void> Database::storeFailure(const SourceLocation& location, const QSqlQuery& query, const QString& context,
                                    const QString& notStored)
{
    const ResultBase base = sqlErrorBase(location, query, context);
    // A file that could not be repaired: the user learns that, and where
    // the copy of its content lies, rather than only that the value was
    // not stored.
    const Result<void> failed = Result<void>::error(
        location, base.devMessage(),
        !repairFailure.text.isEmpty()         ? repairFailure
        : base.userMessage().text.isEmpty() ? UserMessage(notStored.arg(QDir::toNativeSeparators(databaseName())),
                                                          QString())
                                            : base.userMessage());
    qWarning().noquote() << failed.trace();
    return failed;
}

QPair<QString, RememberedChoice::AutoConfirmation> Database::loadConfirmation(const QList<QString>& contexts,
                                                                              const QHash<QString, QString>& publishers)
{
    migrateConfirmationsOnce();
    QSqlQuery query(*this);
    if (!run(query,
             QStringLiteral("SELECT product_id, confirmation, publisher FROM product_settings2 WHERE context == :context"),
             {{QStringLiteral(":context"), contextText(contexts)}})) {
        logQueryError(SOURCE_LOCATION, query, QStringLiteral("Could not load confirmation"));
        return qMakePair(QString(), RememberedChoice::None);
    }
    if (query.next() && query.value(2).toString() == publishers.value(query.value(0).toString())) {
        return qMakePair(query.value(0).toString(),
                         static_cast<RememberedChoice::AutoConfirmation>(query.value(1).toInt()));
    }
    return qMakePair(QString(), RememberedChoice::None);
}

Result<void> Database::saveConfirmation(const QList<QString>& contexts, const QString& productId,
                                        RememberedChoice::AutoConfirmation confirmation, const QString& publisher)
{
    migrateConfirmationsOnce();
    const bool forget = confirmation == RememberedChoice::None;
    // A launch that the remembered choice answered saves that same choice:
    // writing it again would cost a synchronous commit on every such launch.
    if (!forget && loadConfirmation(contexts, {{productId, publisher}}) == qMakePair(productId, confirmation))
        return Result<void>::success();
    QSqlQuery query(*this);
    const bool saved = forget
        ? run(query, QStringLiteral("DELETE FROM product_settings2 WHERE context = :context"),
              {{QStringLiteral(":context"), contextText(contexts)}})
        : run(query,
              QStringLiteral("REPLACE INTO product_settings2 (context, product_id, confirmation, publisher) "
                             "VALUES (:context, :product_id, :confirmation, :publisher)"),
              {{QStringLiteral(":context"), contextText(contexts)},
               {QStringLiteral(":product_id"), productId},
               {QStringLiteral(":confirmation"), static_cast<int>(confirmation)},
               // Never NULL, which marks the rows of earlier launchers.
               {QStringLiteral(":publisher"), publisher.isNull() ? QStringLiteral("") : publisher}});
    if (!saved) {
        return storeFailure(SOURCE_LOCATION, query, QStringLiteral("Could not save confirmation"),
                            tr("Voľbu sa nepodarilo uložiť do súboru \"%1\"."));
    }
    return Result<void>::success();
}

Result<void> Database::clearAllConfirmations()
{
    QSqlQuery query(*this);
    if (!run(query, QStringLiteral("DELETE FROM product_settings2"))) {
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
