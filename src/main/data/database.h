#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThreadStorage>

#include <memory>

#include "launch/launchcontroller.h"
#include "utils/result.h"

// The calling thread's connection to database.sqlite in the user data
// directory: the settings table, the remembered launch choices and the
// descriptor cache. Every thread has its own connection; failing statements
// are logged as warnings and never reach the caller.
class Database : public QSqlDatabase
{
    Q_DECLARE_TR_FUNCTIONS(Database)

public:
    // The calling thread's handle, opened on its first use in the thread.
    static Database* connection();

    QString getSettingsValue(const QString& key);
    void putSettingsValue(const QString& key, const QString& value);

    // A remembered choice belongs to the product id and its publisher
    // (empty for a pre-registered product): it counts only while
    // `publishers` gives the chosen id that same publisher, so a product id
    // that changed hands asks again.
    QPair<QString, LaunchController::AutoConfirmation> loadConfirmation(const QList<QString>& contexts,
                                                                        const QHash<QString, QString>& publishers = {});
    void saveConfirmation(const QList<QString>& contexts, const QString& productId,
                          LaunchController::AutoConfirmation confirmation, const QString& publisher = QString());
    // Fails when the database refuses the deletion (also logged).
    Result<void> clearAllConfirmations();

    // The query of `statement` on this connection, prepared on its first
    // use and kept for the next ones: preparing costs as much as a short
    // lookup. The caller binds, runs and then finishes it (a query left
    // active keeps its read lock). When preparing fails, *prepared is false
    // and the query carries the error; the next call prepares it again.
    QSqlQuery& reusableQuery(const QString& statement, bool* prepared);

    Database() = default;
    explicit Database(const QSqlDatabase& other);

    // Gives the remembered choices that earlier launchers saved without a
    // publisher the publisher who owns the product now, and forgets those
    // of products that are neither installed nor registered. Runs on the
    // process's first connection; rows without a publisher appear only in
    // files that earlier launchers wrote.
    void migrateConfirmations();

private:
    static QThreadStorage<Database*> threadConnections;

    QHash<QString, std::shared_ptr<QSqlQuery>> preparedQueries;
    std::shared_ptr<QSqlQuery> failedQuery;
};

// The parts of an SQL error: developer message and user message. The query
// form names the statement, the connection form the database file. A full
// disk (SQLite's native code 13) gets a user text.
ResultBase sqlErrorBase(const SourceLocation& location, const QSqlQuery& query, const QString& context);
ResultBase sqlDatabaseErrorBase(const SourceLocation& location, const QSqlDatabase& database, const QString& context);

// A failed result of the caller's value type for a failed statement.
template <typename T>
Result<T> sqlError(const SourceLocation& location, const QSqlQuery& query, const QString& context)
{
    const ResultBase base = sqlErrorBase(location, query, context);
    return Result<T>::error(location, base.devMessage(), base.userMessage());
}

// A failed result of the caller's value type for a failed connection call.
template <typename T>
Result<T> sqlDatabaseError(const SourceLocation& location, const QSqlDatabase& database, const QString& context)
{
    const ResultBase base = sqlDatabaseErrorBase(location, database, context);
    return Result<T>::error(location, base.devMessage(), base.userMessage());
}
