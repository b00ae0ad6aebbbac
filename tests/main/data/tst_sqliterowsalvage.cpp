#include <QDir>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtEndian>
#include <QtTest>

#include <functional>

#include "data/database.h"
#include "data/sqlitefilerepair.h"
#include "data/sqliterowsalvage.h"
#include "testenvironment.h"

namespace {

constexpr int kPageSize = 4096;

// The rows of a table by their first column (a key that no two rows
// share), each with all its columns.
using Rows = QHash<QString, QVariantList>;

// A connection of the test's own to the file at `path`, read only, for
// `use`; removed again afterwards.
void withReader(const QString& path, const std::function<void(QSqlDatabase&)>& use)
{
    const QString name = QStringLiteral("reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open())
            use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs the statements on a new file at `path`, in one transaction.
bool makeFile(const QString& path, const QStringList& statements)
{
    QFile::remove(path);
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            made = query.exec(QStringLiteral("BEGIN"));
            for (const QString& statement : statements) {
                made = made && query.exec(statement);
                if (!made)
                    qWarning() << statement << query.lastError().text();
            }
            made = made && query.exec(QStringLiteral("COMMIT"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    return made;
}

// A launcher's state file with `settings` settings, `choices` remembered
// choices and `cached` cached descriptors, as the launcher keeps them.
bool makeStateFile(const QString& path, int settings, int choices, int cached)
{
    const QString rows = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
    QStringList statements = Database::fileSchema().tables;
    statements << rows.arg(settings) + QStringLiteral("INSERT INTO settings SELECT 'setting-' || i, 'value ' || i FROM n")
               << rows.arg(choices)
            + QStringLiteral("INSERT INTO product_settings2 SELECT 'https://example.invalid/p/' || i || '.xml', "
                             "'sk.torvi.product' || i, 1, 'CN=Vydavateľ ' || i FROM n")
               << rows.arg(cached)
            + QStringLiteral("INSERT INTO http_cache SELECT 'https://example.invalid/d/' || i || '.xml', "
                             "'Tue, 15 Dec 2026 10:00:00 GMT', i, 'sk.torvi.product' || i, '1.' || i, "
                             "randomblob(1250) FROM n");
    return makeFile(path, statements);
}

// Every row of each table of the file at `path` (read whole: the file is
// sound).
QHash<QString, Rows> rowsOf(const QString& path, const QStringList& tables)
{
    QHash<QString, Rows> found;
    withReader(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        for (const QString& table : tables) {
            Rows& rows = found[table];
            if (!query.exec(QStringLiteral("SELECT * FROM %1").arg(table)))
                continue;
            while (query.next()) {
                QVariantList values;
                for (int field = 0; field < query.record().count(); ++field)
                    values << query.value(field);
                rows.insert(values.first().toString(), values);
            }
        }
    });
    return found;
}

// A page of a table: its number, and how many cells it holds.
struct Page
{
    int number;
    int cells;
};

// The pages of `table` in the sound file at `path` of the given type
// ("leaf", "internal"), in the order of their keys.
QList<Page> pagesOf(const QString& path, const QString& table, const QString& type)
{
    QList<Page> pages;
    withReader(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("SELECT pageno, ncell FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY path"));
        query.addBindValue(table);
        query.addBindValue(type);
        if (query.exec()) {
            while (query.next())
                pages << Page{query.value(0).toInt(), query.value(1).toInt()};
        }
    });
    return pages;
}

// The keys of `original` whose rows were read whole (every column as it
// was).
class Matches
{
public:
    explicit Matches(const Rows& original)
        : original(original)
    {
    }

    void take(const QVariantList& values)
    {
        if (!values.isEmpty() && original.value(values.first().toString()) == values)
            keys.insert(values.first().toString());
    }

    // A row read with its rowid first.
    void take(const QSqlRecord& record)
    {
        QVariantList values;
        for (int field = 1; field < record.count(); ++field)
            values << record.value(field);
        take(values);
    }

    const Rows& original;
    QSet<QString> keys;
};

// The keys of the rows of `table` that SQLite reads from the damaged file
// at `path` in any of the ways that this test knows: a seek to each rowid
// in `rowids`, a seek to each key of `original` through the table's index
// when it has one (`keyColumn`), and a scan from either end until it fails.
QSet<QString> readableByAnyMeans(const QString& path, const QString& table, const Rows& original,
                                 const QList<qint64>& rowids, const QString& keyColumn)
{
    Matches matches(original);
    withReader(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid = ?").arg(table));
        for (const qint64 rowid : rowids) {
            query.addBindValue(rowid);
            if (query.exec() && query.next())
                matches.take(query.record());
            query.finish();
        }
        if (!keyColumn.isEmpty()) {
            query.prepare(QStringLiteral("SELECT rowid, * FROM %1 WHERE %2 = ?").arg(table, keyColumn));
            for (auto row = original.cbegin(); row != original.cend(); ++row) {
                query.addBindValue(row.key());
                if (query.exec() && query.next())
                    matches.take(query.record());
                query.finish();
            }
        }
        for (const QString& order : {QStringLiteral("ASC"), QStringLiteral("DESC")}) {
            if (query.exec(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid %2").arg(table, order))) {
                while (query.next())
                    matches.take(query.record());
            }
            query.finish();
        }
    });
    return matches.keys;
}

// The keys of `original` missing from `kept`, a few of them, for a message.
QString missingKeys(const QSet<QString>& readable, const QSet<QString>& kept)
{
    QStringList missing = QStringList((readable - kept).values());
    missing.sort();
    const qsizetype count = missing.size();
    return QStringLiteral("%1 missing, e.g. %2").arg(count).arg(missing.mid(0, 5).join(QStringLiteral(", ")));
}

// `content` with page `page` (counted from 1) all zero.
void zeroPage(QByteArray& content, int page)
{
    std::fill(content.begin() + qsizetype(page - 1) * kPageSize, content.begin() + qsizetype(page) * kPageSize, '\0');
}

// `content` with the pointer to cell `cell` of the leaf page `page` set
// to `offset`.
void pointCell(QByteArray& content, int page, int cell, quint16 offset)
{
    constexpr int kLeafHeader = 8;
    const qsizetype at = qsizetype(page - 1) * kPageSize + (page == 1 ? 100 : 0) + kLeafHeader + 2 * cell;
    qToBigEndian<quint16>(offset, content.data() + at);
}

// How a test file is damaged: which table, and what happens to its pages
// (counted in key order from 1; a negative number counts from the last).
struct Damage
{
    enum Kind { ZeroLeaf, ZeroInterior, CellPointer } kind;
    int page;
    // For CellPointer: which cell's pointer, and where it then points.
    int cell = 0;
    quint16 offset = 0;
};

using Damages = QList<QPair<QString, Damage>>;

// Applies `damages` to `content`, the file at `path`; for each table, how
// many rows the zeroed leaves held (-1 where other damage makes that
// unknown). Empty when a page or cell to damage is not there.
QHash<QString, int> applyDamages(QByteArray& content, const QString& path, const Damages& damages)
{
    QHash<QString, int> lost;
    for (const auto& [table, damage] : damages) {
        const QList<Page> pages = pagesOf(
            path, table, damage.kind == Damage::ZeroInterior ? QStringLiteral("internal") : QStringLiteral("leaf"));
        const int index = damage.page > 0 ? damage.page - 1 : int(pages.size()) + damage.page;
        if (index < 0 || index >= pages.size())
            return {};
        const Page& page = pages.at(index);
        int& rows = lost[table];
        if (damage.kind == Damage::CellPointer) {
            if (damage.cell >= page.cells)
                return {};
            pointCell(content, page.number, damage.cell, damage.offset);
            rows = -1;
        } else {
            zeroPage(content, page.number);
            rows = damage.kind == Damage::ZeroLeaf && rows >= 0 ? rows + page.cells : -1;
        }
    }
    return lost;
}

Damage zeroLeaf(int page)
{
    return Damage{Damage::ZeroLeaf, page};
}

} // namespace

Q_DECLARE_METATYPE(Damages)

// The rows kept from damaged state files and tables: every row that SQLite
// still reads in any way is kept, wherever the damage lies.
class TestSqliteRowSalvage : public QObject
{
    Q_OBJECT

private slots:
    void repairKeepsEveryReadableRow_data();
    void repairKeepsEveryReadableRow();
    void farApartRowidsAreFoundWithoutAnIndex_data();
    void farApartRowidsAreFoundWithoutAnIndex();
    void quotedNames_data();
    void quotedNames();
};

// A launcher's state file damaged in the pages of its tables, repaired as
// the launcher repairs it: for each table, every row that a seek to its
// rowid or key or a scan from either end still reads whole is in the new
// file, whole. Where only leaves are zeroed, those are every row but the
// ones that the zeroed leaves held.
void TestSqliteRowSalvage::repairKeepsEveryReadableRow_data()
{
    QTest::addColumn<int>("choices");
    QTest::addColumn<int>("cached");
    QTest::addColumn<Damages>("damages");

    const QString choices = QStringLiteral("product_settings2");
    const QString cached = QStringLiteral("http_cache");
    const auto leaves = [](const QString& table, const QList<int>& zeroed) {
        Damages damages;
        for (const int leaf : zeroed)
            damages << qMakePair(table, zeroLeaf(leaf));
        return damages;
    };
    const auto misled = [](const QString& table, int leaf, int cell, quint16 offset) {
        return qMakePair(table, Damage{Damage::CellPointer, leaf, cell, offset});
    };
    // Cached descriptors lie three to a leaf, remembered choices about fifty.
    QTest::addRow("200 cached descriptors, leaves 10 to 12 and 15 zeroed")
        << 10 << 200 << leaves(cached, {10, 11, 12, 15});
    QTest::addRow("2000 remembered choices, leaves 20 to 22 and 25 zeroed")
        << 2000 << 10 << leaves(choices, {20, 21, 22, 25});
    QTest::addRow("leaves 3 and 5 zeroed, 4 between them readable")
        << 2000 << 200 << leaves(choices, {3, 5}) + leaves(cached, {3, 5});
    QTest::addRow("every other leaf zeroed")
        << 2000 << 200 << leaves(choices, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36})
        + leaves(cached, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40});
    QTest::addRow("first and last leaves zeroed")
        << 2000 << 200 << leaves(choices, {1, -1}) + leaves(cached, {1, -1});
    QTest::addRow("the last leaf and one in the middle zeroed")
        << 2000 << 200 << leaves(choices, {17, -1}) + leaves(cached, {30, -1});
    QTest::addRow("the first leaf and one in the middle zeroed")
        << 2000 << 200 << leaves(choices, {1, 17}) + leaves(cached, {1, 30});
    // A cell pointer that leads elsewhere misleads every seek whose search
    // of the leaf passes that cell, while scans read the cells on either
    // side of it.
    QTest::addRow("the middle cell of a leaf pointed at the page header")
        << 2000 << 10 << Damages{misled(choices, 8, 25, 0)};
    QTest::addRow("the middle cell of a leaf pointed past the cells")
        << 2000 << 10 << Damages{misled(choices, 8, 25, 4000)};
    QTest::addRow("the first cell of a leaf pointed at the page header")
        << 2000 << 10 << Damages{misled(choices, 8, 0, 0)};
    QTest::addRow("misled cells in two leaves with a zeroed leaf between")
        << 2000 << 10 << Damages{misled(choices, 8, 25, 0), qMakePair(choices, zeroLeaf(9)), misled(choices, 10, 25, 0)};
    QTest::addRow("misled cells in the first and the last leaf")
        << 2000 << 10 << Damages{misled(choices, 1, 25, 0), misled(choices, -1, 1, 0)};
    QTest::addRow("misled cells in the leaves of a cached descriptor")
        << 10 << 200 << Damages{misled(cached, 5, 1, 0), misled(cached, 6, 0, 0), misled(cached, 7, 2, 0)};
    // 2000 cached descriptors take two interior pages below the root.
    QTest::addRow("an interior page of the cached descriptors zeroed")
        << 10 << 2000 << Damages{{cached, Damage{Damage::ZeroInterior, 2}}};
    QTest::addRow("the root of the remembered choices zeroed")
        << 2000 << 200 << Damages{{choices, Damage{Damage::ZeroInterior, 1}}};
}

void TestSqliteRowSalvage::repairKeepsEveryReadableRow()
{
    QFETCH(int, choices);
    QFETCH(int, cached);
    QFETCH(Damages, damages);

    static int number = 0;
    const QString dir = testenv::root() + QStringLiteral("/repair-%1").arg(++number);
    QVERIFY(QDir().mkpath(dir));
    const QString sound = dir + QStringLiteral("/sound.sqlite");
    QVERIFY(makeStateFile(sound, 10, choices, cached));
    const QHash<QString, QString> keyColumns{{QStringLiteral("settings"), QStringLiteral("key")},
                                             {QStringLiteral("product_settings2"), QStringLiteral("context")},
                                             {QStringLiteral("http_cache"), QStringLiteral("url")}};
    const QHash<QString, Rows> original = rowsOf(sound, keyColumns.keys());
    QByteArray content = testenv::readBytes(sound);
    const QHash<QString, int> lost = applyDamages(content, sound, damages);
    QVERIFY(!lost.isEmpty());

    // What SQLite reads of the damaged content, on a file of its own.
    const QString reference = dir + QStringLiteral("/reference.sqlite");
    QVERIFY(testenv::writeFile(reference, content));
    QHash<QString, QSet<QString>> readable;
    for (auto table = keyColumns.cbegin(); table != keyColumns.cend(); ++table) {
        const Rows& rows = original[table.key()];
        QList<qint64> rowids;
        for (qint64 rowid = -2; rowid <= rows.size() + 2; ++rowid)
            rowids << rowid;
        readable[table.key()] = readableByAnyMeans(reference, table.key(), rows, rowids, table.value());
        if (lost.value(table.key(), 0) >= 0)
            QCOMPARE(readable.value(table.key()).size(), rows.size() - lost.value(table.key(), 0));
    }

    const QString path = dir + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, content));
    const Result<QString> repaired = SqliteFileRepair::repairIfUnusable(path, Database::fileSchema());
    QVERIFY2(repaired.isOk(), qPrintable(repaired.trace()));
    QVERIFY(!repaired.value().isEmpty());

    const QHash<QString, Rows> after = rowsOf(path, keyColumns.keys());
    for (auto table = keyColumns.cbegin(); table != keyColumns.cend(); ++table) {
        Matches kept(original[table.key()]);
        for (const QVariantList& row : after.value(table.key()))
            kept.take(row);
        const QSet<QString>& wanted = readable.value(table.key());
        QVERIFY2(kept.keys.contains(wanted), qPrintable(QStringLiteral("%1: %2 rows readable, %3 kept whole; %4")
                                                            .arg(table.key())
                                                            .arg(wanted.size())
                                                            .arg(kept.keys.size())
                                                            .arg(missingKeys(wanted, kept.keys))));
    }
}

// A table without an index whose rowids lie far apart (as rowids given
// explicitly may): rows on leaves between damaged ones are found at points
// spread over the rowids that neither end reaches.
void TestSqliteRowSalvage::farApartRowidsAreFoundWithoutAnIndex_data()
{
    QTest::addColumn<QList<int>>("zeroed");

    QTest::addRow("leaves 5 and 7 zeroed") << QList<int>{5, 7};
    QTest::addRow("leaves 3 to 6, 8 and 9 zeroed") << QList<int>{3, 4, 5, 6, 8, 9};
    QTest::addRow("the last leaf and leaves 10 and 12 zeroed") << QList<int>{10, 12, -1};
    QTest::addRow("the first leaf and leaves 10 and 12 zeroed") << QList<int>{1, 10, 12};
}

void TestSqliteRowSalvage::farApartRowidsAreFoundWithoutAnIndex()
{
    QFETCH(QList<int>, zeroed);

    static int number = 0;
    const QString dir = testenv::root() + QStringLiteral("/far-apart-%1").arg(++number);
    QVERIFY(QDir().mkpath(dir));
    const QString sound = dir + QStringLiteral("/sound.sqlite");
    // 800 rows, a trillion rowids apart, from near the lowest rowid.
    constexpr qint64 kStride = 1000000000007LL;
    constexpr qint64 kStart = -4000000000000000000LL;
    QVERIFY(makeFile(sound, {QStringLiteral("CREATE TABLE far (name TEXT, filler TEXT)"),
                             QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                            "800) INSERT INTO far (rowid, name, filler) SELECT %1 + i * %2, "
                                            "'row ' || i, printf('%.80c', '*') FROM n")
                                 .arg(kStart)
                                 .arg(kStride)}));
    const Rows original = rowsOf(sound, {QStringLiteral("far")}).value(QStringLiteral("far"));
    QCOMPARE(original.size(), 800);
    QByteArray content = testenv::readBytes(sound);
    Damages damages;
    for (const int leaf : zeroed)
        damages << qMakePair(QStringLiteral("far"), zeroLeaf(leaf));
    const QHash<QString, int> lost = applyDamages(content, sound, damages);
    QVERIFY(!lost.isEmpty());
    const QString path = dir + QStringLiteral("/damaged.sqlite");
    QVERIFY(testenv::writeFile(path, content));

    QList<qint64> rowids;
    for (qint64 i = 1; i <= 800; ++i)
        rowids << kStart + i * kStride;
    const QSet<QString> wanted = readableByAnyMeans(path, QStringLiteral("far"), original, rowids, QString());
    QCOMPARE(wanted.size(), 800 - lost.value(QStringLiteral("far")));

    Matches kept(original);
    QList<qint64> order;
    withReader(path, [&](QSqlDatabase& db) {
        SqliteRowSalvage::forEachReadableRow(db, QStringLiteral("far"), [&](const QSqlRecord& record) {
            order << record.value(0).toLongLong();
            kept.take(record);
        });
    });
    QVERIFY2(kept.keys == wanted, qPrintable(QStringLiteral("%1 readable, %2 found; %3")
                                                 .arg(wanted.size())
                                                 .arg(kept.keys.size())
                                                 .arg(missingKeys(wanted, kept.keys))));
    QVERIFY(std::is_sorted(order.cbegin(), order.cend()));
    QCOMPARE(order.size(), kept.keys.size());
}

void TestSqliteRowSalvage::quotedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain") << "settings" << "\"settings\"";
    QTest::addRow("with a space") << "my table" << "\"my table\"";
    QTest::addRow("with quotes") << "a\"b\"\"c" << "\"a\"\"b\"\"\"\"c\"";
    QTest::addRow("empty") << "" << "\"\"";
}

void TestSqliteRowSalvage::quotedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QCOMPARE(SqliteRowSalvage::quoted(name), quoted);
}

MOVANTA_TEST_MAIN_CORE(TestSqliteRowSalvage)
#include "tst_sqliterowsalvage.moc"
