#pragma once

#include <QString>

#include <functional>

class QSqlDatabase;
class QSqlQuery;
class QSqlRecord;

// The salvage of rows from a damaged SQLite file: every row that SQLite can
// still read, by whichever way of reading reaches it, is found and put into
// a new file.
// A damaged page costs a reading only the rows that the reading meets on it
// or below it, and readings that enter the table at different places meet
// different damage: a scan from either end, a seek to each rowid (the way
// to a row through an intact index ends in the same seek) and scans from
// wherever such a seek lands. The salvage reads the table from both ends
// and then looks into each stretch of rowids that neither end reached: a
// narrow stretch at every rowid, a wide one at the rowids that the table's
// indexes name and at points spread over it and crowded towards its ends.
// Each row found is scanned on from in both directions, so that a readable
// page between two damaged ones is read whole.
class SqliteRowSalvage
{
public:
    // Calls `take` with every row of `table` on `db` that can still be read
    // (the rowid first, then the table's columns), once each, in rowid
    // order. A table that cannot be read at all (no such table, a damaged
    // schema, a table without rowids) gives no rows.
    static void forEachReadableRow(const QSqlDatabase& db, const QString& table,
                                   const std::function<void(const QSqlRecord&)>& take);

    // Puts every row that `copy` (open, read only) still gives into the
    // tables that `target`'s transaction has made, column by column where
    // the names agree; a row that the new table refuses is left out. The
    // number of rows put back.
    static int putBackRows(QSqlQuery& target, const QSqlDatabase& copy);

    // `name` quoted as a table or column name for a statement.
    static QString quoted(const QString& name);
};
