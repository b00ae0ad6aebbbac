#include "store/archiveextractor.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <memory>
#include <vector>

#include <zip.h>

#include "platform/files.h"
#include "utils/fileerror.h"

namespace {

enum class EntryKind { File, Directory, SymbolicLink };

// Kind and permissions of an entry, from its external attributes.
struct EntryType
{
    EntryKind kind = EntryKind::File;
    QFileDevice::Permissions permissions;
};

constexpr zip_uint32_t kDosDirectory = 0x10;
constexpr zip_uint32_t kDosReadOnly = 0x01;

constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegular = 0100000;
constexpr zip_uint32_t kUnixDirectory = 0040000;
constexpr zip_uint32_t kUnixSymbolicLink = 0120000;

// Only the owner, group and other flags: the per-user flags would make Qt
// look at the process's own access rights.
QFileDevice::Permissions unixPermissions(zip_uint32_t mode)
{
    static const struct
    {
        zip_uint32_t bit;
        QFileDevice::Permission permission;
    } kBits[] = {
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
        {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}, {0001, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto& entry : kBits) {
        if (mode & entry.bit)
            permissions |= entry.permission;
    }
    return permissions;
}

// Archives are made for Windows, so a name with a drive letter or a leading
// backslash is as absolute as one with a leading slash, whatever this
// platform makes of it.
bool isAbsoluteEntryName(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    if (name.size() < 2 || name.at(1) != QLatin1Char(':'))
        return false;
    const char16_t drive = name.at(0).toLower().unicode();
    return drive >= u'a' && drive <= u'z';
}

// True when `path` is the target path or lies below it. Letter case counts
// wherever the file system tells names apart by it: there `APP.TMP` is a
// sibling of `app.tmp`, not the same directory.
bool isInsideTarget(const QString& path, const QString& targetPath)
{
    const Qt::CaseSensitivity cs = platform::fileNameCaseSensitivity();
    return path.compare(targetPath, cs) == 0 || path.startsWith(targetPath + QLatin1Char('/'), cs);
}

// The error of a file written under a temporary name, told by the name it
// is written for; `fallback` stands in for an unspecified kind. The
// system's error is read at once, before anything else (closing or
// removing the file) can change it; it also gives the reason, because Qt
// keeps no text for a write that stopped part-way (a full disk).
FileError fileError(const QString& path, const QFileDevice& file, QFileDevice::FileError fallback)
{
    const int errnoValue = lastErrorToErrno();
    const QFileDevice::FileError kind = file.error() == QFileDevice::UnspecifiedError ? fallback : file.error();
    const QString reason = errnoValue != 0 ? errnoText(errnoValue) : file.errorString();
    return FileError(path, errnoValue, kind, reason, QString(), UserMessage());
}

// A name that the file system cannot take (a component longer than it
// allows, a path longer than the system's limit) is the archive's fault:
// the user is told so, and that neither the disk nor this system is to
// blame. Null unless the error says the name was too long.
UserMessage nameTooLongMessage(const QString& path, int errnoValue)
{
    if (errnoValue != ENAMETOOLONG)
        return UserMessage();
    return UserMessage(ArchiveExtractor::tr("Archív obsahuje súbor alebo adresár, ktorého názov je pre tento systém "
                                            "príliš dlhý: \"%1\".")
                           .arg(QDir::toNativeSeparators(path)),
                       ArchiveExtractor::tr("Obráťte sa na vydavateľa aplikácie."));
}

// A directory entry of the directory pass, waiting for its permissions and
// time until every directory has been made.
struct MadeDirectory
{
    QString path;
    QFileDevice::Permissions permissions;
    zip_stat_t stat;
};

} // namespace

ArchiveExtractor::ArchiveExtractor(QString archivePath, QObject* parent)
    : QObject(parent)
    , archivePath(std::move(archivePath))
{
}

ArchiveExtractor::~ArchiveExtractor()
{
    // Discarding the archive also releases its source.
    if (archive)
        zip_discard(archive);
}

Result<void> ArchiveExtractor::extractAll(QDir targetDir)
{
    const Result<void> files = extract(targetDir, false);
    if (files.isError())
        return files;
    return extract(targetDir, true);
}

Result<void> ArchiveExtractor::extract(const QDir& targetDir, bool directories)
{
    const Result<void> opened = open();
    if (opened.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), opened);

    const QString targetPath = targetDir.absolutePath();
    const QDir target(targetPath);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return zipError(SOURCE_LOCATION, QStringLiteral("Invalid entires count"), nullptr);

    std::vector<MadeDirectory> madeDirectories;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            return zipError(SOURCE_LOCATION, QStringLiteral("Unable to stat entry"), nullptr);
        if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_INDEX) || !stat.name)
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Name or index for ZIP entry is not avaiable"));
        const QString name = QString::fromUtf8(stat.name);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, stat.index, ZIP_FL_UNCHANGED, &opsys, &attributes) != 0)
            return zipError(SOURCE_LOCATION, QStringLiteral("Unable to obtain external attributes"), nullptr);

        EntryType type;
        if (opsys == ZIP_OPSYS_DOS) {
            type.kind = (attributes & kDosDirectory) ? EntryKind::Directory : EntryKind::File;
            type.permissions = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
            if (!(attributes & kDosReadOnly))
                type.permissions |= QFileDevice::WriteOwner;
        } else if (opsys == ZIP_OPSYS_UNIX) {
            const zip_uint32_t mode = attributes >> 16;
            switch (mode & kUnixTypeMask) {
            case kUnixRegular:
                type.kind = EntryKind::File;
                break;
            case kUnixDirectory:
                type.kind = EntryKind::Directory;
                break;
            case kUnixSymbolicLink:
                type.kind = EntryKind::SymbolicLink;
                break;
            default:
                return Result<void>::error(SOURCE_LOCATION, QStringLiteral("File type is not supported"));
            }
            type.permissions = unixPermissions(mode);
        } else {
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Unsupported external attribute"));
        }
        type.permissions |= QFileDevice::ReadOwner;
        // What the launcher unpacks (and later runs) is the user's alone to
        // change, whatever the archive says: no entry keeps a write
        // permission for its group or for others.
        type.permissions &= ~(QFileDevice::WriteGroup | QFileDevice::WriteOther);
        // A directory without owner write cannot have its entries removed:
        // the version could never be uninstalled or cleaned up. Directories
        // are always the owner's to read, write and search.
        if (type.kind == EntryKind::Directory)
            type.permissions |= QFileDevice::WriteOwner | QFileDevice::ExeOwner;

        if (name.endsWith(QLatin1Char('/')) != (type.kind == EntryKind::Directory))
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Directory attribute is inconsistant with filename"));

        // An absolute name is refused even where it points into the target:
        // entries are placed relative to the target only.
        const bool absolute = isAbsoluteEntryName(name);
        const QString resolved = QDir::cleanPath(absolute ? name : target.absoluteFilePath(name));
        QString dirPath;
        QString filePath;
        if (type.kind == EntryKind::Directory) {
            dirPath = resolved;
        } else {
            dirPath = QFileInfo(resolved).path();
            filePath = resolved;
        }
        if (absolute || !isInsideTarget(dirPath, targetPath))
            return Result<void>::error(SOURCE_LOCATION,
                                       QStringLiteral("Forbidden dir path: \"") + dirPath + QStringLiteral("\" \"")
                                           + targetPath + QStringLiteral("\""));
        if (!filePath.isEmpty() && !isInsideTarget(filePath, targetPath))
            return Result<void>::error(SOURCE_LOCATION,
                                       QStringLiteral("Forbidden file path: \"") + filePath + QStringLiteral("\" \"")
                                           + targetPath + QStringLiteral("\""));

        switch (type.kind) {
        case EntryKind::SymbolicLink:
            if (!directories) {
                const Result<void> link = mklink(filePath, &stat);
                if (link.isError())
                    return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), link);
            }
            break;
        case EntryKind::Directory:
            if (directories) {
                const Result<void> made = mkpath(dirPath);
                if (made.isError())
                    return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), made);
                madeDirectories.push_back({dirPath, type.permissions, stat});
            }
            break;
        case EntryKind::File:
            if (!directories) {
                const Result<void> parent = mkpath(dirPath);
                if (parent.isError())
                    return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), parent);
                const Result<void> written = mkfile(filePath, &stat);
                if (written.isError())
                    return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), written);
                // Neither failure stops the extraction: the content is there.
                setPermissions(filePath, type.permissions);
                updateMTime(filePath, &stat);
            }
            break;
        }
    }

    // Only now that every directory exists: making a directory inside one
    // that already had its time would change that time again.
    for (const MadeDirectory& made : madeDirectories) {
        setPermissions(made.path, made.permissions);
        updateMTime(made.path, &made.stat);
    }
    return Result<void>::success();
}

Result<void> ArchiveExtractor::open()
{
    if (archive)
        return Result<void>::success();

    zip_error_t error;
    zip_error_init(&error);
    source = zip_source_file_create(QFile::encodeName(archivePath).constData(), 0, -1, &error);
    if (!source) {
        const Result<void> result = zipError(SOURCE_LOCATION, QStringLiteral("Unable to open archive"), &error);
        zip_error_fini(&error);
        return result;
    }
    archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        const Result<void> result = zipError(SOURCE_LOCATION, QStringLiteral("Unable to open archive"), &error);
        zip_error_fini(&error);
        zip_source_free(source);
        source = nullptr;
        return result;
    }
    zip_error_fini(&error);
    return Result<void>::success();
}

Result<void> ArchiveExtractor::mkfile(const QString& path, const zip_stat_t* stat)
{
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive, stat->index, 0), zip_fclose);
    if (!entry)
        return zipError(SOURCE_LOCATION, QStringLiteral("zip_fopen_index"), nullptr);

    // What stands under the name is replaced only when it is a file that may
    // be written.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isWritable())
        return Result<void>::error(SOURCE_LOCATION, FileError(path, EACCES, QFileDevice::WriteError,
                                                              QStringLiteral("Existing file is not writable"),
                                                              QString(), UserMessage()));
    if (existing.isDir())
        return Result<void>::error(SOURCE_LOCATION, FileError(path, EISDIR, QFileDevice::WriteError,
                                                              QStringLiteral("Filename refers to a directory"),
                                                              QString(), UserMessage()));

    // The content goes into a file created exclusively under a fresh, short
    // name beside `path` (the entry's own name may leave no room for a
    // suffix) and is renamed onto `path` only when complete, so a
    // failed or interrupted file never exists under its name (a failed one's
    // temporary is removed with `file`). Unlike QSaveFile this flushes
    // nothing to disk per file: the caller syncs the file system once for
    // everything it unpacked (syncToDisk), which is what makes archives of
    // many small files quick to unpack.
    QTemporaryFile file(platform::temporarySiblingTemplate(path));
    if (!file.open())
        return Result<void>::error(SOURCE_LOCATION, fileError(path, file, QFileDevice::OpenError));

    char buffer[4096];
    for (;;) {
        const zip_int64_t count = zip_fread(entry.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A read error is kept by the entry, not by the archive.
            return zipError(SOURCE_LOCATION, QStringLiteral("zip_fread"), zip_file_get_error(entry.get()));
        }
        if (count == 0)
            break;
        qint64 written = 0;
        while (written < count) {
            const qint64 step = file.write(buffer + written, count - written);
            if (step <= 0)
                return Result<void>::error(SOURCE_LOCATION, fileError(path, file, QFileDevice::WriteError));
            written += step;
        }
    }
    // The last bytes are written here rather than by close(): a failure
    // (a full disk) is read while the system's error and the file's text
    // still tell it, which closing the file would no longer.
    if (!file.flush())
        return Result<void>::error(SOURCE_LOCATION, fileError(path, file, QFileDevice::WriteError));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return Result<void>::error(SOURCE_LOCATION, fileError(path, file, QFileDevice::WriteError));
    if (!platform::replaceFile(file.fileName(), path)) {
        const int errnoValue = lastErrorToErrno();
        return Result<void>::error(SOURCE_LOCATION, FileError::fromErrno(path, errnoValue, QString(),
                                                                         QFileDevice::RenameError,
                                                                         nameTooLongMessage(path, errnoValue)));
    }
    file.setAutoRemove(false);
    return Result<void>::success();
}

Result<void> ArchiveExtractor::mkpath(const QString& path)
{
    const QDir dir(path);
    // A directory without an entry of its own is the user's alone, whatever
    // the umask; one with an entry gets the entry's permissions later.
    if (platform::createOwnerOnlyDirectories(dir.absolutePath()))
        return Result<void>::success();
    const int errnoValue = lastErrorToErrno();
    const QString absolute = dir.absolutePath();
    UserMessage message = nameTooLongMessage(absolute, errnoValue);
    if (message.text.isEmpty())
        message.text = tr("Nepodarilo sa vytvoriť adresár \"%1\".").arg(QDir::toNativeSeparators(absolute));
    return Result<void>::error(SOURCE_LOCATION, FileError::fromErrno(absolute, errnoValue, QStringLiteral("mkpath"),
                                                                     QFileDevice::UnspecifiedError, message));
}

Result<void> ArchiveExtractor::mklink(const QString& path, const zip_stat_t* stat)
{
    Q_UNUSED(stat);
    return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Symbolic links in archives are refused by the launcher: \"")
                                                    + path + QStringLiteral("\""));
}

Result<void> ArchiveExtractor::setPermissions(const QString& path, QFileDevice::Permissions permissions)
{
    if (QFile::setPermissions(path, permissions))
        return Result<void>::success();
    return Result<void>::error(
        SOURCE_LOCATION, QStringLiteral("Could not update file permissions: ") + path,
        UserMessage(tr("Nepodarilo sa nastaviť oprávnenia pre súbor \"%1\".").arg(QDir::toNativeSeparators(path)),
                    QString()));
}

Result<bool> ArchiveExtractor::updateMTime(const QString& path, const zip_stat_t* stat)
{
    if (!(stat->valid & ZIP_STAT_MTIME))
        return Result<bool>::success(false);
    const Result<void> set = setMTime(path, static_cast<qint64>(stat->mtime));
    if (set.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not update mtime"), set);
    return Result<bool>::success(true);
}

Result<void> ArchiveExtractor::zipError(const SourceLocation& location, QString context, zip_error_t* error)
{
    zip_error_t none;
    zip_error_init(&none);
    if (!error)
        error = archive ? zip_get_error(archive) : &none;

    QString message = context.isEmpty() ? QString() : context + QStringLiteral(": ");
    message += QString::fromUtf8(zip_error_strerror(error));

    int errnoValue = zip_error_code_system(error);
    int kind = QFileDevice::NoError;
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_RENAME:
        kind = QFileDevice::RenameError;
        break;
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
        kind = QFileDevice::PositionError;
        break;
    case ZIP_ER_READ:
        kind = QFileDevice::ReadError;
        break;
    case ZIP_ER_WRITE:
        kind = QFileDevice::WriteError;
        break;
    case ZIP_ER_NOENT:
        errnoValue = 2;
        kind = QFileDevice::OpenError;
        break;
    case ZIP_ER_EXISTS:
        errnoValue = 17;
        kind = QFileDevice::OpenError;
        break;
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
        kind = QFileDevice::OpenError;
        break;
    case ZIP_ER_REMOVE:
        kind = QFileDevice::RemoveError;
        break;
    default:
        break;
    }
    zip_error_fini(&none);

    if (kind == QFileDevice::NoError)
        return Result<void>::error(location, message);
    return Result<void>::error(location, FileError::fromErrno(archivePath, errnoValue, message, kind, UserMessage()));
}

Result<void> setMTime(QString path, qint64 secondsSinceEpoch)
{
    if (platform::setFileTimes(path, secondsSinceEpoch))
        return Result<void>::success();
    return Result<void>::errorWithoutUserMessage(
        SOURCE_LOCATION, FileError::fromLastError(path, QStringLiteral("setFileTimes"), UserMessage()));
}

Result<void> syncToDisk(const QString& directory)
{
    // A target that does not exist holds nothing that could be lost.
    if (!QFileInfo(directory).isDir() || platform::syncFileSystem(directory))
        return Result<void>::success();
    const UserMessage message(
        QCoreApplication::translate("ArchiveExtractor", "Nepodarilo sa zapísať súbory v adresári \"%1\" na disk.")
            .arg(QDir::toNativeSeparators(directory)),
        QString());
    return Result<void>::error(
        SOURCE_LOCATION,
        FileError::fromLastError(directory, QStringLiteral("syncFileSystem"), QFileDevice::WriteError, message));
}
