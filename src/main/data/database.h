#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThreadStorage>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "data/rememberedchoice.h"
#include "data/sqlitefilerepair.h"
#include "utils/result.h"

// The calling thread's connection to database.sqlite in the user data
// directory: the settings table, the remembered launch choices and the
// descriptor cache. Every thread has its own connection; failing statements
// are logged as warnings, and a value that could not be stored is reported
// to the caller.
class Database : public QSqlDatabase
{
    Q_DECLARE_TR_FUNCTIONS(Database)

public:
    // The calling thread's handle, opened on its first use in the thread.
    static Database* connection();

    // What database.sqlite must hold (see SqliteFileRepair).
    static StateFileSchema fileSchema();

    QString getSettingsValue(const QString& key);
    // The stored value read on a read-only connection of its own, which
    // creates, repairs and changes nothing: for a process that must not
    // write the user's state. Empty when the file cannot be read.
    static QString peekSettingsValue(const QString& key);
    // Fails when the value could not be stored, also after a repair of the
    // file (also logged); the caller tells the user.
    Result<void> putSettingsValue(const QString& key, const QString& value);
    // As putSettingsValue, in one statement, except where the stored value
    // is `kept`, which then stays: nothing written in between is lost.
    Result<void> putSettingsValueUnless(const QString& key, const QString& value, const QString& kept);

    // A remembered choice belongs to the product id and its publisher
    // (empty for a pre-registered product): it counts only while
    // `publishers` gives the chosen id that same publisher, so a product id
    // that changed hands asks again.
    QPair<QString, RememberedChoice::AutoConfirmation> loadConfirmation(const QList<QString>& contexts,
                                                                        const QHash<QString, QString>& publishers = {});
    // Remembers the choice, or forgets it (None). Fails as putSettingsValue
    // does when it could not be stored: the user who asked for it to be
    // remembered is to be told.
    Result<void> saveConfirmation(const QList<QString>& contexts, const QString& productId,
                                  RememberedChoice::AutoConfirmation confirmation,
                                  const QString& publisher = QString());
    // Fails when the database refuses the deletion (also logged).
    Result<void> clearAllConfirmations();

    // Who a choice remembered by an earlier version (which stored no
    // publisher) belongs to: the publisher of the product's installed copy,
    // "" for a pre-registered product, nothing when that cannot be known (the
    // row is then dropped, and the user is asked once more).
    using ChoiceOwnerLookup = std::function<std::optional<QString>(const QString& productId)>;
    // Handed in by the product store: the one-time migration of such rows
    // waits until a lookup is there. `afterwards` runs once the rows have
    // changed.
    static void setChoiceOwnerLookup(ChoiceOwnerLookup lookup, std::function<void()> afterwards = {});

    // The values of a statement's placeholders, by name.
    using Bindings = QList<QPair<QString, QVariant>>;

    // Prepares `statement` on `query` (made on this connection), binds
    // `values` and runs it; false when it failed, with the error in the
    // query. When the failure may come from a file that cannot serve (see
    // SqliteFileRepair), the file is repaired (its content kept aside, the
    // file made a new database with the rows that could still be read), the
    // connection opened anew and the statement runs once more on `query`
    // made anew.
    bool run(QSqlQuery& query, const QString& statement, const Bindings& values = {});

    // The same with the query of `statement` on this connection, prepared on
    // its first use and kept for the next ones: preparing costs as much as a
    // short lookup. The caller reads and then finishes the query returned
    // (a query left active keeps its read lock); *ok is false when it failed.
    QSqlQuery& runReusable(const QString& statement, const Bindings& values, bool* ok);

    Database() = default;
    explicit Database(const QSqlDatabase& other);

    // Gives the remembered choices that earlier launchers saved without a
    // publisher the owner `ownerOf` names, and forgets those whose owner it
    // cannot name (products neither installed nor registered, or copies
    // whose publisher is not known). Runs once per process, before its first
    // use of the remembered choices, as soon as the store has handed in its
    // lookup; rows without a publisher appear only in files that earlier
    // launchers wrote.
    void migrateConfirmations(const ChoiceOwnerLookup& ownerOf, const std::function<void()>& afterwards = {});
    void migrateConfirmationsOnce();

private:
    // Adds the publisher column to a table that an earlier launcher made;
    // whether the column is there now.
    bool addPublisherColumn();
    // Runs a statement that stores a settings value; fails (and logs) as
    // putSettingsValue describes.
    Result<void> storeSettings(const QString& statement, const Bindings& values);
    // The failure of a statement that stores what the user asked for, logged:
    // the failed repair's text where the file could not be repaired, the
    // full disk's where the disk is full, else `notStored` with the file
    // for %1.
    Result<void> storeFailure(const SourceLocation& location, const QSqlQuery& query, const QString& context,
                              const QString& notStored);

    // After `error`: when it may tell of a file that cannot serve, has the
    // file repaired (see SqliteFileRepair) and opens the connection anew.
    // True when the statement should run once more.
    bool repairedAfter(const QSqlError& error);

    static QThreadStorage<Database*> threadConnections;

    // What the user is told of the last repair of the file that this
    // connection asked for and that failed; empty once one succeeded.
    UserMessage repairFailure;

    QHash<QString, std::shared_ptr<QSqlQuery>> preparedQueries;
    // The query that runReusable returned last, alive for its caller also
    // when it is not kept (its prepare failed).
    std::shared_ptr<QSqlQuery> returnedQuery;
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
