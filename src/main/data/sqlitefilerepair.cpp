#include "data/sqlitefilerepair.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "data/sqlitemendlayer.h"
#include "data/sqliterawfile.h"
#include "data/sqliterepairlock.h"
#include "data/sqliterepairmessages.h"
#include "data/sqliterowsalvage.h"
#include "platform/files.h"
#include "utils/fileerror.h"

namespace {

// SQLite's primary result codes that tell of a file that cannot serve its
// purpose: a generic error (an unusable header, no such table or column), a
// malformed file, a file that is no database, and the read-only code that a
// connection gets once its file was replaced (SQLITE_READONLY_DBMOVED). The
// driver may report extended codes, whose low byte is the primary code.
constexpr int kErrorCode = 1;
constexpr int kCorruptCode = 11;
constexpr int kNotADatabaseCode = 26;
constexpr int kReadOnlyMovedCode = 1032;
// The read-only code itself, without an extended part: the file or its
// header allows no writes (SQLITE_READONLY).
constexpr int kReadOnlyCode = 8;

// The primary codes of a failure that says nothing about the file's content:
// permission, busy, locked, out of memory, read-only, interrupted, I/O,
// full, cannot open (a missing file), locking protocol, authorisation.
constexpr int kTransientCodes[] = {3, 5, 6, 7, 8, 9, 10, 13, 14, 15, 23};

// The native code of `error` as a number; -1 when it has none.
int nativeCode(const QSqlError& error)
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber);
    return isNumber ? code : -1;
}

// True when the failure of a look at the file says that the file cannot
// serve its purpose; a file that could not be looked at now is no verdict.
bool isVerdictUnusable(const QSqlError& failure)
{
    if (!failure.isValid())
        return false;
    const int code = nativeCode(failure);
    if (code == kReadOnlyMovedCode)
        return false;
    if (code < 0)
        return true;
    for (const int transient : kTransientCodes) {
        if ((code & 0xff) == transient)
            return false;
    }
    return true;
}

// The SQLite handle behind a Qt connection to an SQLite file.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The first failure of reading the whole database of `db` and of preparing
// the statements of `schema` that its users run; no error when it serves.
QSqlError checkContent(const QSqlDatabase& db, const StateFileSchema& schema)
{
    QSqlQuery query(db);
    QSqlError failure;
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        failure = query.lastError();
    } else if (!query.next() || query.value(0).toString() != QLatin1String("ok")) {
        failure = QSqlError(QString(), QStringLiteral("quick check: ") + query.value(0).toString(),
                            QSqlError::StatementError, QString::number(kCorruptCode));
    }
    query.finish();
    for (const QString& use : schema.uses) {
        if (failure.isValid())
            break;
        if (!query.prepare(use))
            failure = query.lastError();
        query.finish();
    }
    return failure;
}

// A connection of its own to `databaseName` with `options`, for `use`;
// removed again afterwards.
template <typename T>
T withConnection(const QString& databaseName, const QString& options, const std::function<T(QSqlDatabase&)>& use)
{
    const QString name = QStringLiteral("REPAIR_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    T result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseName);
        db.setConnectOptions(options);
        result = use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The first failure of reading the whole file at `path` and of preparing
// the statements of `schema` that its users run, on a connection that
// creates nothing and writes nothing; no error when the file serves as it
// is. SQLite opens a file whose header names a file format write version
// above 2 read-only: it reads, but every write fails as on a read-only
// file, so a file that the user may write and that SQLite serves read-only
// cannot serve a program that writes its state. Whether it does is asked
// of SQLite, which reads the header where it lies now (in the write-ahead
// log, when the file has one), not of the bytes in the file.
QSqlError probe(const QString& path, const StateFileSchema& schema)
{
    return withConnection<QSqlError>(
        QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + QStringLiteral("?mode=rw"),
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"), [&](QSqlDatabase& db) {
            if (!db.open())
                return db.lastError();
            const QSqlError failure = checkContent(db, schema);
            if (failure.isValid())
                return failure;
            sqlite3* handle = handleOf(db);
            if (handle && sqlite3_db_readonly(handle, "main") == 1 && QFileInfo(path).isWritable()) {
                return QSqlError(QString(), QStringLiteral("its header makes it read-only"),
                                 QSqlError::StatementError, QString::number(kNotADatabaseCode));
            }
            return QSqlError();
        });
}

// Writes `content` to the new file `aside`, the user's alone like the
// database it keeps (whatever the umask); a part written is removed. The
// failure is taken where it happens: a write that the disk cuts short
// reports nothing itself, the next one meets the cause (a full disk), and
// a close clears what was there.
Result<void> writeCopy(const QString& aside, const QByteArray& content)
{
    QFile copy(aside);
    const QString context = QStringLiteral("Could not keep a copy of a damaged database");
    std::optional<FileError> failure;
    if (!platform::openPrivateFile(copy, QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        failure = FileError::fromFile(copy, context, UserMessage());
    for (qint64 done = 0; !failure && done < content.size();) {
        const qint64 step = copy.write(content.constData() + done, content.size() - done);
        if (step <= 0)
            failure = FileError::fromFile(copy, context, UserMessage());
        else
            done += step;
    }
    if (!failure && !copy.flush())
        failure = FileError::fromFile(copy, context, UserMessage());
    if (!failure) {
        copy.close();
        if (copy.error() == QFileDevice::NoError)
            return Result<void>::success();
        failure = FileError::fromFile(copy, context, UserMessage());
    }
    copy.close();
    copy.remove();
    return Result<void>::error(SOURCE_LOCATION, *failure);
}

// How the copy of a damaged file is read: under which header, and whether
// it then serves as it is.
struct Reading
{
    // Empty: the copy's own header.
    QByteArray header;
    bool whole = false;
};

// The first of mendedHeaders under which the copy at `aside` serves
// `schema` whole; else the first under which its schema can be read, to
// read its rows through; else its own header.
Reading readingOf(const QString& aside, const QByteArray& content, const StateFileSchema& schema)
{
    Reading readable;
    for (const QByteArray& header : SqliteMendLayer::mendedHeaders(content)) {
        const int outcome = withConnection<int>(
            SqliteMendLayer::uriOf(aside, header), QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"),
            [&](QSqlDatabase& db) {
                if (!db.open())
                    return 0;
                if (!checkContent(db, schema).isValid())
                    return 2;
                QSqlQuery query(db);
                return query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next()
                        && query.value(0).toInt() > 0
                    ? 1
                    : 0;
            });
        if (outcome == 2)
            return Reading{header, true};
        if (outcome == 1 && readable.header.isEmpty())
            readable.header = header;
    }
    return readable;
}

// Gives the new content `made` (for the file whose content was `old`) a
// change counter and a schema cookie that differ from the old file's, so
// that every connection that read the old file reads the new one anew, and
// the size in pages that the file has.
void markAsNew(QByteArray& made, const QByteArray& old)
{
    if (made.size() < SqliteMendLayer::kHeaderSize)
        return;
    const quint32 counter = old.size() >= SqliteMendLayer::kHeaderSize ? SqliteMendLayer::bigEndianAt(old, 24) + 1 : 1;
    SqliteMendLayer::putBigEndian(made, 24, counter);
    SqliteMendLayer::putBigEndian(made, 92, counter);
    const quint32 cookie = old.size() >= SqliteMendLayer::kHeaderSize ? qMax(SqliteMendLayer::bigEndianAt(old, 40), SqliteMendLayer::bigEndianAt(made, 40)) : 0;
    SqliteMendLayer::putBigEndian(made, 40, cookie + 1);
    if (const int pageSize = SqliteMendLayer::pageSizeOf(made))
        SqliteMendLayer::putBigEndian(made, 28, quint32(made.size() / pageSize));
}

// A failure of the repair with SQLite's error, for the log.
Result<void> sqlFailure(const SourceLocation& location, const QString& what, const QSqlError& error)
{
    return Result<void>::error(location, what + QStringLiteral(": ") + error.text().simplified());
}

// Writes `content` into the new file `target`, the user's alone, and to
// disk; a part written is removed.
Result<void> writeToDisk(const QString& target, const QByteArray& content)
{
    const Result<void> written = writeCopy(target, content);
    if (written.isError())
        return written;
    if (!platform::syncFileSystem(QFileInfo(target).absolutePath())) {
        QFile::remove(target);
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not write \"%1\" to disk").arg(QDir::toNativeSeparators(target)),
                                   UserMessage());
    }
    return Result<void>::success();
}

// Makes the new file at `fresh` with the tables of `schema` and every row
// that the copy at `aside` still gives, read through `reading`; its content.
Result<QByteArray> buildFromRows(const QString& fresh, const QString& aside, const Reading& reading,
                                 const StateFileSchema& schema, int* rows)
{
    QFile::remove(fresh);
    const Result<void> built = withConnection<Result<void>>(
        fresh, QString(), [&](QSqlDatabase& db) {
            if (!db.open())
                return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not make a new database"), db.lastError());
            QSqlQuery query(db);
            // The file is made whole or thrown away: it needs no journal.
            const QStringList statements = QStringList{QStringLiteral("PRAGMA journal_mode = OFF"),
                                                       QStringLiteral("PRAGMA synchronous = OFF"),
                                                       QStringLiteral("BEGIN")}
                + schema.tables;
            for (const QString& statement : statements) {
                if (!query.exec(statement))
                    return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not make its tables"), query.lastError());
                query.finish();
            }
            if (!aside.isEmpty()) {
                *rows = withConnection<int>(SqliteMendLayer::uriOf(aside, reading.header),
                                            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"),
                                            [&](QSqlDatabase& copy) {
                                                return copy.open() ? SqliteRowSalvage::putBackRows(query, copy) : 0;
                                            });
            }
            if (!query.exec(QStringLiteral("COMMIT")))
                return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not write its rows"), query.lastError());
            return Result<void>::success();
        });
    if (built.isError()) {
        QFile::remove(fresh);
        return Result<QByteArray>::errorCausedBy(SOURCE_LOCATION, QString(), built);
    }
    QFile made(fresh);
    if (!made.open(QIODevice::ReadOnly)) {
        QFile::remove(fresh);
        return Result<QByteArray>::error(SOURCE_LOCATION,
                                         FileError::fromFile(made, QStringLiteral("Could not read the new database"),
                                                             UserMessage()));
    }
    const QByteArray content = made.readAll();
    made.close();
    QFile::remove(fresh);
    return Result<QByteArray>::success(content);
}

// The number of rows in the tables of the database at `path`; -1 when they
// cannot be counted.
int rowsOf(const QString& path)
{
    return withConnection<int>(path, QStringLiteral("QSQLITE_OPEN_READONLY"), [](QSqlDatabase& db) {
        if (!db.open())
            return -1;
        QSqlQuery query(db);
        QStringList tables;
        if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            return -1;
        while (query.next())
            tables << query.value(0).toString();
        int rows = 0;
        for (const QString& table : std::as_const(tables)) {
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(SqliteRowSalvage::quoted(table))) || !query.next())
                return -1;
            rows += query.value(0).toInt();
        }
        return rows;
    });
}

// Brings what the write-ahead log of the file at `path` still holds into
// the file, where there is such a log: a copy and a new file are made of
// the file alone, and a log left beside the new file would be played back
// over it. The log's path.
QString bringInLog(const QString& path)
{
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo(wal).size() > 0) {
        withConnection<bool>(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"), [](QSqlDatabase& db) {
            return db.open() && QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        });
    }
    return wal;
}

// Where a repair builds the new file, where it lies once proven, until it
// has taken the damaged file's place, and where the copy of the content is
// written before it takes its name.
QString freshPath(const QString& path)
{
    return path + QStringLiteral("-repair.new");
}

QString provenPath(const QString& path)
{
    return path + QStringLiteral("-repair.proven");
}

QString copyPath(const QString& path)
{
    return path + QStringLiteral("-repair.copy");
}

// A name `base` followed by the time that nothing uses yet.
QString timedName(const QString& base)
{
    const QString timed = base + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = timed;
    for (int number = 2; QFileInfo::exists(name); ++number)
        name = timed + QLatin1Char('-') + QString::number(number);
    return name;
}

// Where the content of the damaged file at `path` is kept.
QString asidePath(const QString& path)
{
    return timedName(path + QStringLiteral(".damaged-"));
}

// The copies of damaged content that repairs kept beside `path`, newest
// first.
QStringList keptCopies(const QString& path)
{
    const QFileInfo info(path);
    QStringList copies;
    for (const QFileInfo& kept : info.absoluteDir().entryInfoList({info.fileName() + QStringLiteral(".damaged-*")},
                                                                  QDir::Files, QDir::Time))
        copies << kept.absoluteFilePath();
    return copies;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy beside `path` that an earlier repair kept and that holds `content`
// byte for byte (one whose new file could not be made); empty when there
// is none.
QString keptCopyOf(const QString& path, const QByteArray& content)
{
    for (const QString& kept : keptCopies(path)) {
        if (QFileInfo(kept).size() == content.size() && contentOf(kept) == content)
            return kept;
    }
    return QString();
}

// The files whose repair failed in this process, with the failure: they
// are not repaired again by it, so that no copy follows another and no
// statement starts a repair that ends as the last one did. A later process
// tries again.
std::mutex givenUpMutex;
QHash<QString, Result<QString>> givenUpPaths;

std::optional<Result<QString>> givenUpFor(const QString& path)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    const auto found = givenUpPaths.constFind(QFileInfo(path).absoluteFilePath());
    if (found == givenUpPaths.constEnd())
        return std::nullopt;
    return *found;
}

Result<QString> giveUp(const QString& path, const Result<QString>& failure)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    givenUpPaths.insert(QFileInfo(path).absoluteFilePath(), failure);
    return failure;
}

// Whether `now` is what a write of `made` over `old` in place leaves at
// some moment (see SqliteRawFile::replaceContent): every byte as in one of
// the two at its place, the size between theirs. A write into the file
// after the repair changes its change counter to a value that neither
// holds, so a file written since is never taken for such a moment.
bool isWriteOf(const QByteArray& now, const QByteArray& made, const QByteArray& old)
{
    if (now.size() < qMin(made.size(), old.size()) || now.size() > qMax(made.size(), old.size()))
        return false;
    constexpr qsizetype kBlock = 4096;
    const auto sameAs = [&now](const QByteArray& other, qsizetype offset, qsizetype length) {
        return offset + length <= other.size() && std::memcmp(now.constData() + offset, other.constData() + offset,
                                                              size_t(length)) == 0;
    };
    for (qsizetype offset = 0; offset < now.size(); offset += kBlock) {
        const qsizetype length = qMin(kBlock, now.size() - offset);
        if (sameAs(made, offset, length) || sameAs(old, offset, length))
            continue;
        // A write cut off inside a block leaves part of each.
        for (qsizetype at = offset; at < offset + length; ++at) {
            if (!(at < made.size() && made.at(at) == now.at(at)) && !(at < old.size() && old.at(at) == now.at(at)))
                return false;
        }
    }
    return true;
}

// The content that the proven file `made` was built from, when `now` (the
// file's content) shows that it was built from it: a copy kept beside
// `path` or, for a file that was empty, nothing.
std::optional<QByteArray> witnessOf(const QString& path, const QByteArray& now, const QByteArray& made)
{
    for (const QString& kept : keptCopies(path)) {
        const qint64 size = QFileInfo(kept).size();
        if (now.size() < qMin<qint64>(made.size(), size) || now.size() > qMax<qint64>(made.size(), size))
            continue;
        const QByteArray old = contentOf(kept);
        if (isWriteOf(now, made, old))
            return old;
    }
    if (isWriteOf(now, made, QByteArray()))
        return QByteArray();
    return std::nullopt;
}

// Puts the proven file of `path` aside under a name of its own, where no
// repair takes it for its own again; it is kept, never removed: what it
// holds may be all that is left of something.
void setProvenAside(const QString& path, const QString& why)
{
    const QString proven = provenPath(path);
    const QString aside = timedName(path + QStringLiteral(".set-aside-"));
    const bool moved = QFile::rename(proven, aside);
    qWarning().noquote() << QStringLiteral("A repaired database \"%1\" that an earlier process left was not put in "
                                           "place (%2); %3")
                                .arg(QDir::toNativeSeparators(proven), why,
                                     moved ? QStringLiteral("it is kept as \"%1\"").arg(QDir::toNativeSeparators(aside))
                                           : QStringLiteral("it could not be set aside"));
}

// The proven file that a killed repair left beside `path`, read and looked
// at as any file found on disk: one that does not serve is set aside.
std::optional<QByteArray> provenLeftover(const QString& path, const StateFileSchema& schema)
{
    const QString proven = provenPath(path);
    if (!QFileInfo::exists(proven))
        return std::nullopt;
    const QSqlError failure = probe(proven, schema);
    QFile file(proven);
    if (failure.isValid() || !file.open(QIODevice::ReadOnly)) {
        setProvenAside(path, failure.isValid() ? QStringLiteral("it does not serve: ") + failure.text().simplified()
                                               : QStringLiteral("it cannot be read: ") + file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Writes the proven new content `made` into the file in place, under
// SQLite's exclusive lock of it (held by `file`), and removes the proven
// file once the content is on disk. Where the write fails, `old` (what the
// file held before the write) is put back through a handle of its own
// (`file` keeps its first failure and writes nothing more); where that
// fails too, the proven file stays, and the next repair finishes it as
// long as nothing else has been written into the file meanwhile.
Result<void> putInPlace(const QString& path, SqliteRawFile& file, const QByteArray& made, const QByteArray& old)
{
    const QString proven = provenPath(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (file.replaceContent(made)) {
        QFile::remove(proven);
        platform::syncFileSystem(folder);
        return Result<void>::success();
    }
    SqliteRawFile restorer(path, true);
    const bool restored = restorer.replaceContent(old);
    if (restored) {
        QFile::remove(proven);
        platform::syncFileSystem(folder);
    }
    return Result<void>::error(SOURCE_LOCATION,
                               QStringLiteral("Could not write the new database into \"%1\" (%2); %3")
                                   .arg(QDir::toNativeSeparators(path), file.errorText(),
                                        restored ? QStringLiteral("its old content is back")
                                                 : QStringLiteral("its old content could not be put back (%1); "
                                                                  "\"%2\" finishes it later")
                                                       .arg(restorer.errorText(), QDir::toNativeSeparators(proven))),
                               UserMessage());
}

// What a repair came to.
struct RepairOutcome
{
    // Finished: a proven file that an earlier process left is in place.
    enum Kind { Repaired, Finished, Sound, Busy, Failed } kind = Failed;
    Result<void> failure = Result<void>::success();
    // The copy of the content, when one was kept (also by an earlier repair).
    QString aside;
    // The copy's check, and how many rows the new file holds.
    QSqlError found;
    int rows = 0;
    bool empty = false;
    // The content served whole under a mended header.
    bool whole = false;
};

// One repair of the file at `path`, under the repair lock, from top to
// bottom. The file is never written before a new file has been proven,
// and never without a copy of what it held being kept:
//  1. Parts that a killed repair left unproven go (the file was not
//     touched yet); a proven file that it left is looked at as any file
//     found on disk.
//  2. Under SQLite's exclusive lock of the file (no connection of any
//     process reads or writes it meanwhile; a journal that a dead writer
//     left played back first), its content is read.
//  3. A proven file left by an earlier repair is put in place only where
//     the file still holds what it was built from (the kept copy is the
//     witness), or a part of its own write; anything else is set aside,
//     and the file is judged on its own.
//  4. Else the content is kept in a copy beside the file, on disk, and
//     looked at once more (another repair may have made the file sound,
//     or another process written its tables into it).
//  5. A new file is made beside it (the copy under a mended header where
//     that serves whole, else the tables of `schema` with every row that
//     the copy still gives), written to disk, checked, and renamed to its
//     proven name.
//  6. Only then is it written into the file in place.
// A process killed at any instant leaves the old file whole (and at most a
// new file not yet proven) or a proven new file that the next repair
// finishes as in 3.
RepairOutcome repairLocked(const QString& path, const StateFileSchema& schema)
{
    RepairOutcome outcome;
    const auto fail = [&outcome](RepairOutcome::Kind kind, const Result<void>& failure) {
        outcome.kind = kind;
        outcome.failure = failure;
        return outcome;
    };

    // 1.
    QFile::remove(freshPath(path));
    QFile::remove(copyPath(path));
    const std::optional<QByteArray> leftover = provenLeftover(path, schema);
    if (!QFileInfo::exists(path)) {
        if (!leftover) {
            outcome.kind = RepairOutcome::Sound;
            return outcome;
        }
        // Nothing is lost where the file is gone: the proven one is written
        // into a new file of that name.
        QFile missing(path);
        if (!platform::openPrivateFile(missing, QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return fail(RepairOutcome::Failed, Result<void>::error(SOURCE_LOCATION,
                                                                   FileError::fromFile(missing,
                                                                                       QStringLiteral("Could not make "
                                                                                                      "the database "
                                                                                                      "again"),
                                                                                       UserMessage())));
        }
    }

    // 2.
    const QString wal = bringInLog(path);
    SqliteRawFile file(path, true);
    if (!file.lockExclusive(SqliteFileRepair::kLockWaitMs)) {
        return fail(file.wasBusy() ? RepairOutcome::Busy : RepairOutcome::Failed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not lock \"%1\" itself (%2)")
                                                             .arg(QDir::toNativeSeparators(path), file.errorText())));
    }
    if (QFileInfo(wal).size() > 0) {
        // Readers that keep the log open hold it: that is no failure of
        // the file.
        return fail(RepairOutcome::Busy,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("its write-ahead log \"%1\" holds what could "
                                                                        "not be brought into it")
                                                             .arg(QDir::toNativeSeparators(wal))));
    }
    const QByteArray content = file.read();
    if (file.error() != SQLITE_OK) {
        return fail(RepairOutcome::Failed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not read \"%1\": %2")
                                                             .arg(QDir::toNativeSeparators(path), file.errorText())));
    }
    outcome.empty = content.isEmpty();

    // 3.
    QByteArray made;
    QByteArray old = content;
    if (leftover) {
        if (const std::optional<QByteArray> witness = witnessOf(path, content, *leftover)) {
            made = *leftover;
            old = *witness;
            outcome.kind = RepairOutcome::Finished;
        } else {
            setProvenAside(path, QStringLiteral("the database no longer holds what it was made from"));
        }
    }

    if (outcome.kind != RepairOutcome::Finished) {
        // 4.
        const QString fresh = freshPath(path);
        Reading reading;
        if (!outcome.empty) {
            outcome.aside = keptCopyOf(path, content);
            const bool keptBefore = !outcome.aside.isEmpty();
            if (!keptBefore) {
                // Written under a name of its own and renamed once on disk:
                // a copy under its lasting name is always whole.
                outcome.aside = asidePath(path);
                const QString part = copyPath(path);
                Result<void> kept = writeToDisk(part, content);
                if (kept.isOk() && !QFile::rename(part, outcome.aside)) {
                    QFile::remove(part);
                    kept = Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not name the copy \"%1\"")
                                                                    .arg(QDir::toNativeSeparators(outcome.aside)));
                }
                if (kept.isError()) {
                    outcome.aside.clear();
                    return fail(RepairOutcome::Failed,
                                Result<void>::errorCausedBy(SOURCE_LOCATION,
                                                            QStringLiteral("Could not keep damaged \"%1\" aside")
                                                                .arg(QDir::toNativeSeparators(path)),
                                                            kept));
                }
            }
            outcome.found = probe(outcome.aside, schema);
            if (!isVerdictUnusable(outcome.found)) {
                if (!keptBefore)
                    QFile::remove(outcome.aside);
                outcome.aside.clear();
                outcome.kind = RepairOutcome::Sound;
                return outcome;
            }
            reading = readingOf(outcome.aside, content, schema);
            outcome.whole = reading.whole;
        }

        // 5.
        if (reading.whole) {
            made = content;
            made.replace(0, SqliteMendLayer::kHeaderSize, reading.header);
        } else {
            const Result<QByteArray> built = buildFromRows(fresh, outcome.aside, reading, schema, &outcome.rows);
            if (built.isError())
                return fail(RepairOutcome::Failed, Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), built));
            made = built.value();
        }
        markAsNew(made, content);
        const Result<void> written = writeToDisk(fresh, made);
        if (written.isError())
            return fail(RepairOutcome::Failed, written);
        const QSqlError proof = probe(fresh, schema);
        if (proof.isValid()) {
            QFile::remove(fresh);
            return fail(RepairOutcome::Failed,
                        sqlFailure(SOURCE_LOCATION, QStringLiteral("The new database would not serve"), proof));
        }
        if (outcome.whole)
            outcome.rows = rowsOf(fresh);
        const QString proven = provenPath(path);
        if (!QFile::rename(fresh, proven) || !platform::syncFileSystem(QFileInfo(path).absolutePath())) {
            QFile::remove(fresh);
            QFile::remove(proven);
            return fail(RepairOutcome::Failed,
                        Result<void>::error(SOURCE_LOCATION,
                                            QStringLiteral("Could not keep the new database as \"%1\"")
                                                .arg(QDir::toNativeSeparators(proven))));
        }
        outcome.kind = RepairOutcome::Repaired;
    }

    // 6.
    const Result<void> put = putInPlace(path, file, made, old);
    if (put.isError())
        return fail(RepairOutcome::Failed, put);
    return outcome;
}

// Whether a repair left something beside `path` that the next one is to
// finish or clear away, its lock file included.
bool leftoversBeside(const QString& path)
{
    for (const QString& left : {freshPath(path), provenPath(path), copyPath(path), SqliteRepairLock::pathFor(path)}) {
        if (QFileInfo::exists(left))
            return true;
    }
    return false;
}

} // namespace

bool SqliteFileRepair::mayBeUnusable(const QSqlError& error)
{
    const int code = nativeCode(error);
    if (!error.isValid() || code < 0)
        return false;
    // A file that the user may write whose header allows no writes is met
    // as a read-only file: the look tells the two apart.
    if (code == kReadOnlyMovedCode || code == kReadOnlyCode)
        return true;
    const int primary = code & 0xff;
    return primary == kErrorCode || primary == kCorruptCode || primary == kNotADatabaseCode;
}

Result<QString> SqliteFileRepair::repairIfUnusable(const QString& path, const StateFileSchema& schema)
{
    // A look without the lock first: most calls find the file sound and
    // nothing left beside it.
    if (!leftoversBeside(path) && !isVerdictUnusable(probe(path, schema)))
        return Result<QString>::success(QString());
    if (const std::optional<Result<QString>> failed = givenUpFor(path)) {
        return Result<QString>::errorCausedBy(SOURCE_LOCATION,
                                              QStringLiteral("\"%1\" could not be repaired before; it is not "
                                                             "repaired again")
                                                  .arg(QDir::toNativeSeparators(path)),
                                              failed->userMessage(), *failed);
    }
    SqliteRepairLock lock(path);
    switch (lock.lock()) {
    case SqliteRepairLock::Outcome::Taken:
        break;
    case SqliteRepairLock::Outcome::Held:
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not lock \"%1\" for its repair: another process keeps it "
                                                     "locked")
                                          .arg(QDir::toNativeSeparators(path)),
                                      SqliteRepairMessages::repairBusy(path));
    case SqliteRepairLock::Outcome::Failed:
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not lock \"%1\" for its repair: %2")
                                          .arg(QDir::toNativeSeparators(path), lastWin32ErrorText()),
                                      SqliteRepairMessages::cannotWrite(path));
    }

    // Another process may have repaired the file since this one found it
    // unusable; a busy file is no damage either.
    if (!QFileInfo::exists(provenPath(path)) && !isVerdictUnusable(probe(path, schema))) {
        QFile::remove(freshPath(path));
        QFile::remove(copyPath(path));
        return Result<QString>::success(QString());
    }

    const RepairOutcome outcome = repairLocked(path, schema);
    switch (outcome.kind) {
    case RepairOutcome::Sound:
        return Result<QString>::success(QString());
    case RepairOutcome::Busy:
        // Not given up on: the next statement tries again.
        return Result<QString>::errorCausedBy(SOURCE_LOCATION,
                                              QStringLiteral("Could not repair \"%1\": other connections keep it "
                                                             "busy; it is left as it is")
                                                  .arg(QDir::toNativeSeparators(path)),
                                              SqliteRepairMessages::repairBusy(path), outcome.failure);
    case RepairOutcome::Failed: {
        // The file is as it was, and so is the copy of its content: the
        // user is told where that lies, and why no new file could be made.
        const UserMessage message = SqliteRepairMessages::notRepaired(path, outcome.aside);
        return giveUp(path, Result<QString>::errorCausedBy(
                                SOURCE_LOCATION,
                                QStringLiteral("Could not make damaged \"%1\" a new database; it is left as it "
                                               "is%2")
                                    .arg(QDir::toNativeSeparators(path),
                                         outcome.aside.isEmpty()
                                             ? QString()
                                             : QStringLiteral(", and its content is kept in \"%1\"")
                                                   .arg(QDir::toNativeSeparators(outcome.aside))),
                                message.text.isEmpty() ? outcome.failure.userMessage() : message, outcome.failure));
    }
    case RepairOutcome::Repaired:
    case RepairOutcome::Finished:
        break;
    }
    // What was made must serve; else the next repair would only keep one
    // more copy and make the same file again.
    const QSqlError after = probe(path, schema);
    if (isVerdictUnusable(after)) {
        return giveUp(path, Result<QString>::error(SOURCE_LOCATION,
                                                   QStringLiteral("\"%1\" was made a new database, but it still "
                                                                  "cannot be used (%2); it is not repaired again")
                                                       .arg(QDir::toNativeSeparators(path), after.text().simplified()),
                                                   SqliteRepairMessages::notRepaired(path, outcome.aside)));
    }
    if (outcome.kind == RepairOutcome::Finished) {
        qWarning().noquote() << QStringLiteral("Finished the repair of \"%1\" that an earlier process began")
                                    .arg(QDir::toNativeSeparators(path));
        return Result<QString>::success(QString());
    }
    if (outcome.empty) {
        qWarning().noquote() << QStringLiteral("\"%1\" was empty; made its tables").arg(QDir::toNativeSeparators(path));
        return Result<QString>::success(QString());
    }
    qWarning().noquote() << QStringLiteral("\"%1\" is not a usable database (%2); kept its content in \"%3\" "
                                           "and made it a new one with the %4 rows that could still be read%5")
                                .arg(QDir::toNativeSeparators(path), outcome.found.text().simplified(),
                                     QDir::toNativeSeparators(outcome.aside))
                                .arg(outcome.rows)
                                .arg(outcome.whole ? QStringLiteral(", under a mended header") : QString());
    return Result<QString>::success(outcome.aside);
}

UserMessage SqliteFileRepair::unwritableMessage(const QString& path)
{
    return SqliteRepairMessages::unwritable(path);
}
