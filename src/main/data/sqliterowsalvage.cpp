#include "data/sqliterowsalvage.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr qint64 kFirst = std::numeric_limits<qint64>::min();
constexpr qint64 kLast = std::numeric_limits<qint64>::max();

// A stretch of rowids that no scan reached is sought at every rowid when it
// is at most this wide: rowids are handed out one after another, so damage
// that spans a few pages spans a few thousand rowids, and each seek is met
// in SQLite's page cache.
constexpr quint64 kNarrowSpan = 1 << 16;

// A wider stretch is sought at this many points spread evenly over it,
// besides the points crowded towards its ends and the rowids that the
// table's indexes name.
constexpr int kSpreadPoints = 64;

// The rowids from `low` to `high` (both included) that have not been read.
struct Gap
{
    qint64 low;
    qint64 high;
};

// What one scan read in the stretch that it was to read: how many rows
// (also rows read before), the first and the last of them in the order
// read, and whether it came past the stretch's far end without an error.
struct Scan
{
    int rows = 0;
    qint64 first = 0;
    qint64 last = 0;
    bool ended = false;
};

// The readings of one table of a damaged file, and the rows they gave.
class TableReader
{
public:
    TableReader(const QSqlDatabase& db, const QString& table)
        : db(db)
        , table(table)
        , ascending(db)
        , descending(db)
    {
        // A bound on the far side would end a scan at a misdirected cell
        // whose rowid lies beyond it, before the cells that follow it: the
        // scan itself notices where it has come past its stretch.
        const QString select = QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid %2 ? ORDER BY rowid%3");
        const QString name = SqliteRowSalvage::quoted(table);
        ascending.setForwardOnly(true);
        descending.setForwardOnly(true);
        valid = ascending.prepare(select.arg(name, QStringLiteral(">="), QString()))
            && descending.prepare(select.arg(name, QStringLiteral("<="), QStringLiteral(" DESC")));
    }

    // False when the table cannot be read at all.
    bool isValid() const { return valid; }

    // Scans upwards from the first row at or above `low` until an error,
    // the table's end or, past `high`, the nearest row read before.
    Scan up(qint64 low, qint64 high) { return run(true, low, high, false); }

    // Scans downwards from the last row at or below `high` until an error,
    // the table's start or, past `low`, the nearest row read before; with
    // `untilKnown`, also until any row read before (what lies below it was
    // scanned then).
    Scan down(qint64 low, qint64 high, bool untilKnown = false) { return run(false, low, high, untilKnown); }

    // The rowids that the table's indexes name, read from each index in
    // both directions until an error; sorted, each once. A seek to one of
    // them reaches the row where the table's own pages still lead to it.
    const std::vector<qint64>& indexedRowids()
    {
        if (!indexesRead) {
            indexesRead = true;
            readIndexes();
        }
        return indexed;
    }

    // The rows read so far, by rowid.
    const std::map<qint64, QSqlRecord>& found() const { return rows; }

private:
    Scan run(bool upwards, qint64 low, qint64 high, bool untilKnown)
    {
        // Once past the stretch, a scan in order meets the nearest row read
        // before next. A misdirected cell may give any rowid, also one read
        // before: only that nearest one ends the scan.
        std::optional<qint64> beyond;
        if (upwards) {
            const auto next = rows.upper_bound(high);
            if (next != rows.end())
                beyond = next->first;
        } else {
            const auto next = rows.lower_bound(low);
            if (next != rows.begin())
                beyond = std::prev(next)->first;
        }
        QSqlQuery& query = upwards ? ascending : descending;
        Scan scan;
        query.bindValue(0, upwards ? low : high);
        if (query.exec()) {
            bool stopped = false;
            while (!stopped && query.next()) {
                const qint64 rowid = query.value(0).toLongLong();
                const auto [place, added] = rows.try_emplace(rowid);
                if (added)
                    place->second = query.record();
                const bool inside = rowid >= low && rowid <= high;
                if (!inside && beyond == rowid) {
                    scan.ended = true;
                    break;
                }
                if (inside) {
                    scan.first = scan.rows == 0 ? rowid : scan.first;
                    scan.last = rowid;
                    ++scan.rows;
                }
                stopped = !added && untilKnown;
            }
            if (!stopped && !scan.ended)
                scan.ended = !query.lastError().isValid();
        }
        query.finish();
        return scan;
    }

    void readIndexes()
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        QStringList indexes;
        if (query.exec(QStringLiteral("PRAGMA index_list(%1)").arg(SqliteRowSalvage::quoted(table)))) {
            while (query.next())
                indexes << query.value(QStringLiteral("name")).toString();
        }
        query.finish();
        for (const QString& index : std::as_const(indexes)) {
            // An index on expressions has no column to order by.
            QStringList columns;
            bool named = query.exec(QStringLiteral("PRAGMA index_info(%1)").arg(SqliteRowSalvage::quoted(index)));
            while (named && query.next()) {
                const QVariant name = query.value(QStringLiteral("name"));
                named = !name.isNull();
                columns << SqliteRowSalvage::quoted(name.toString());
            }
            query.finish();
            if (!named || columns.isEmpty())
                continue;
            // Ordered as the index is, so that SQLite walks the index itself
            // from either end rather than sorting what it read.
            for (const QString& direction : {QString(), QStringLiteral(" DESC")}) {
                const QString statement = QStringLiteral("SELECT rowid FROM %1 INDEXED BY %2 ORDER BY %3")
                                              .arg(SqliteRowSalvage::quoted(table), SqliteRowSalvage::quoted(index),
                                                   columns.join(direction + QLatin1Char(',')) + direction);
                if (query.exec(statement)) {
                    while (query.next())
                        indexed.push_back(query.value(0).toLongLong());
                }
                query.finish();
            }
        }
        std::sort(indexed.begin(), indexed.end());
        indexed.erase(std::unique(indexed.begin(), indexed.end()), indexed.end());
    }

    const QSqlDatabase& db;
    const QString table;
    QSqlQuery ascending;
    QSqlQuery descending;
    bool valid = false;
    std::map<qint64, QSqlRecord> rows;
    bool indexesRead = false;
    std::vector<qint64> indexed;
};

// Seeks every rowid of the narrow `gap`, upwards and downwards, and scans
// on from each row found as far as SQLite reads. A seek that lands above
// the rowid sought is followed by a scan down from there: a leaf whose cell
// pointers are damaged may misdirect seeks into it and still give its rows
// to a scan.
void sweep(TableReader& reader, const Gap& gap)
{
    qint64 at = gap.low;
    for (;;) {
        const Scan up = reader.up(at, gap.high);
        if (up.rows > 0) {
            if (up.first > at)
                reader.down(gap.low, up.first - 1, true);
            if (up.ended || up.last >= gap.high)
                return;
            at = up.last + 1;
            continue;
        }
        reader.down(gap.low, at, true);
        if (at == gap.high)
            return;
        ++at;
    }
}

// The points at which the wide `gap` is sought, in rising order: the
// rowids that the indexes name, points crowded towards each end (rowids
// near a damaged page lie close to it) and points spread evenly over it.
std::vector<qint64> pointsIn(const Gap& gap, const std::vector<qint64>& indexed)
{
    std::vector<qint64> points(std::lower_bound(indexed.begin(), indexed.end(), gap.low),
                               std::upper_bound(indexed.begin(), indexed.end(), gap.high));
    const quint64 span = quint64(gap.high) - quint64(gap.low);
    for (quint64 offset = 1; offset <= span; offset = offset * 2 + 1) {
        points.push_back(qint64(quint64(gap.low) + offset));
        points.push_back(qint64(quint64(gap.high) - offset));
        if (offset > span / 2)
            break;
    }
    for (int share = 1; share < kSpreadPoints; ++share)
        points.push_back(qint64(quint64(gap.low) + span / kSpreadPoints * quint64(share)));
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Seeks the wide `gap` at its points until one gives rows; scans on from
// there in both directions, and leaves what lies below and above the rows
// found in `gaps`. `fruitless` holds the points that gave nothing, so that
// the smaller gaps do not seek them again.
void split(TableReader& reader, const Gap& gap, std::vector<Gap>& gaps, std::set<qint64>& fruitless)
{
    for (const qint64 at : pointsIn(gap, reader.indexedRowids())) {
        if (fruitless.count(at) != 0)
            continue;
        // The stretch that the rows found span, and whether nothing is
        // left to read below or above it.
        qint64 lowest = 0;
        qint64 highest = 0;
        bool nothingBelow = false;
        bool nothingAbove = false;
        const Scan up = reader.up(at, gap.high);
        if (up.rows > 0) {
            lowest = up.first;
            highest = up.last;
            nothingAbove = up.ended;
            nothingBelow = lowest == gap.low;
            if (!nothingBelow) {
                const Scan below = reader.down(gap.low, lowest - 1);
                nothingBelow = below.ended;
                if (below.rows > 0)
                    lowest = below.last;
            }
        } else {
            const Scan down = reader.down(gap.low, at);
            if (down.rows == 0) {
                fruitless.insert(at);
                continue;
            }
            lowest = down.last;
            highest = down.first;
            nothingBelow = down.ended;
        }
        if (!nothingBelow && lowest > gap.low)
            gaps.push_back(Gap{gap.low, lowest - 1});
        if (!nothingAbove && highest < gap.high)
            gaps.push_back(Gap{highest + 1, gap.high});
        return;
    }
}

// Reads every row of the reader's table that any of its readings reaches.
void readAll(TableReader& reader)
{
    std::vector<Gap> gaps{Gap{kFirst, kLast}};
    std::set<qint64> fruitless;
    while (!gaps.empty()) {
        Gap gap = gaps.back();
        gaps.pop_back();
        // In from each end, as far as the scans read.
        const Scan up = reader.up(gap.low, gap.high);
        if (up.ended || (up.rows > 0 && up.last >= gap.high))
            continue;
        if (up.rows > 0)
            gap.low = up.last + 1;
        const Scan down = reader.down(gap.low, gap.high);
        if (down.ended || (down.rows > 0 && down.last <= gap.low))
            continue;
        if (down.rows > 0)
            gap.high = down.last - 1;
        if (quint64(gap.high) - quint64(gap.low) < kNarrowSpan)
            sweep(reader, gap);
        else
            split(reader, gap, gaps, fruitless);
    }
}

} // namespace

void SqliteRowSalvage::forEachReadableRow(const QSqlDatabase& db, const QString& table,
                                          const std::function<void(const QSqlRecord&)>& take)
{
    TableReader reader(db, table);
    if (!reader.isValid())
        return;
    readAll(reader);
    for (const auto& [rowid, record] : reader.found())
        take(record);
}

int SqliteRowSalvage::putBackRows(QSqlQuery& target, const QSqlDatabase& copy)
{
    QStringList tables;
    if (target.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        while (target.next())
            tables << target.value(0).toString();
    }
    target.finish();

    int rows = 0;
    for (const QString& table : std::as_const(tables)) {
        QStringList columns;
        if (target.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)))) {
            while (target.next())
                columns << target.value(1).toString();
        }
        target.finish();
        // Every row of a table comes with the same fields: the statement is
        // made once, for the first.
        QList<int> fields;
        bool prepared = false;
        forEachReadableRow(copy, table, [&](const QSqlRecord& record) {
            if (!prepared) {
                QStringList names;
                QStringList places;
                // Field 0 is the rowid; the table's own columns follow.
                for (int field = 1; field < record.count(); ++field) {
                    const QString name = quoted(record.fieldName(field));
                    if (!columns.contains(record.fieldName(field)) || names.contains(name))
                        continue;
                    names << name;
                    places << QStringLiteral("?");
                    fields << field;
                }
                prepared = !names.isEmpty()
                    && target.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                                          .arg(quoted(table), names.join(QLatin1Char(',')),
                                               places.join(QLatin1Char(','))));
                if (!prepared) {
                    fields.clear();
                    return;
                }
            }
            for (int i = 0; i < fields.size(); ++i)
                target.bindValue(i, record.value(fields.at(i)));
            if (target.exec() && target.numRowsAffected() > 0)
                ++rows;
        });
        target.finish();
    }
    return rows;
}

QString SqliteRowSalvage::quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}
