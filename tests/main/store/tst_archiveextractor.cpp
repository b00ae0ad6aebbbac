/*
 * Tests ArchiveExtractor by building zip archives with libzip from Entry descriptions, unpacking
 * them into a Sandbox's target directory and checking what appears there. Each test writes the
 * archive with writeArchive and snapshots everything outside the target. It then runs the
 * extraction, usually through extractInto, and compares the Result's developer and user messages,
 * the target's contents and the outside snapshot, which must not change. Data-driven checks pair a
 * _data slot that fills table rows with a slot that fetches them, and the Q_DECLARE_METATYPE lines
 * let those rows carry Entry lists.
 */
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtEndian>

#include <zip.h>

#include "store/archiveextractor.h"
#include "testenvironment.h"

namespace {

// One entry of an archive the test builds with libzip.
struct Entry
{
    // Written to the archive byte for byte and flagged as UTF-8, so it may hold "..", absolute
    // paths, drive letters or backslashes.
    QByteArray name;
    QByteArray data;
    // Recorded with the external attributes; the refused rows show that only Unix and MS-DOS hosts
    // are expected to pass.
    zip_uint8_t host = ZIP_OPSYS_UNIX;
    // Stored as given: for a Unix host the full st_mode sits in the upper 16 bits, for MS-DOS the
    // attribute byte sits in the low bits.
    zip_uint32_t attributes = 0;
    // Seconds since the epoch; zip keeps times in two-second steps, so the tests use even values.
    qint64 mtime = 0; // 0: whatever libzip records
    // Forces ZIP_CM_STORE, so damaged bytes surface as a CRC error, where a deflated entry gives a
    // decompression error.
    bool stored = false;
};

// Unix st_mode file-type bits in octal (regular file, directory, symbolic link), combined with
// permission bits such as 0644.
constexpr zip_uint32_t kRegular = 0100000;
constexpr zip_uint32_t kDirectory = 0040000;
constexpr zip_uint32_t kSymbolicLink = 0120000;

// Shifts the whole mode into the upper half of the attributes; for example dir("doc/") has mode
// 040755, stored as 040755 << 16 with 0x10 added.
Entry unixEntry(const QByteArray& name, zip_uint32_t mode, const QByteArray& data = QByteArray())
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    entry.attributes = mode << 16;
    // Unix zip tools set the MS-DOS directory bit as well.
    if ((mode & 0170000) == kDirectory)
        entry.attributes |= 0x10;
    return entry;
}

// Regular file; file("run.sh", "x", 0750) yields mode 0100750.
Entry file(const QByteArray& name, const QByteArray& data, zip_uint32_t mode = 0644)
{
    return unixEntry(name, kRegular | mode, data);
}

// The trailing slash is the caller's choice, so dir("a") builds the inconsistent entry that
// refusedEntries expects to be refused.
Entry dir(const QByteArray& name, zip_uint32_t mode = 0755)
{
    return unixEntry(name, kDirectory | mode);
}

// The attribute byte is taken raw: 0x20 archive, 0x21 archive plus read-only, 0x10 directory, 0x11
// read-only directory.
Entry dosEntry(const QByteArray& name, zip_uint32_t attributes, const QByteArray& data = QByteArray())
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    entry.host = ZIP_OPSYS_DOS;
    entry.attributes = attributes;
    return entry;
}

// The modifiers take the entry by value and return the changed copy, so they can wrap file(),
// dir() or dosEntry() inside a list initializer.
Entry withTime(Entry entry, qint64 mtime)
{
    entry.mtime = mtime;
    return entry;
}

Entry withHost(Entry entry, zip_uint8_t host)
{
    entry.host = host;
    return entry;
}

Entry storedEntry(Entry entry)
{
    entry.stored = true;
    return entry;
}

// Writes the entries in this order; names are taken as they are, so an
// archive may hold what no well-behaved zip tool would write.
bool writeArchive(const QString& path, const QList<Entry>& entries)
{
    if (entries.isEmpty()) {
        // libzip removes an archive that has no entries; this is the bare
        // end-of-central-directory record of an empty one.
        QFile out(path);
        // 22 bytes: the four-byte signature and eighteen zero bytes for counts, sizes, offset and
        // comment length, which declare no entries.
        return out.open(QIODevice::WriteOnly) && out.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')) == 22;
    }
    int code = 0;
    // ZIP_TRUNCATE discards whatever lies at path, so one sandbox's archive.zip can be rewritten.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return false;
    bool ok = true;
    for (const Entry& entry : entries) {
        // With freep 0 the buffer is borrowed, not freed by libzip, and is read at zip_close; the
        // caller's entries list outlives that call.
        zip_source_t* source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        // ZIP_FL_ENC_UTF_8 keeps non-ASCII names as written; a null source counts as a failed add.
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes the source only on success, so it is freed here when the add
            // fails.
            zip_source_free(source);
            ok = false;
            break;
        }
        const zip_uint64_t i = zip_uint64_t(index);
        // Optional settings apply only when asked for: mtime 0 and stored false leave libzip's
        // defaults in place.
        ok = zip_file_set_external_attributes(archive, i, 0, entry.host, entry.attributes) == 0
            && (!entry.mtime || zip_file_set_mtime(archive, i, time_t(entry.mtime), 0) == 0)
            && (!entry.stored || zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) == 0);
        if (!ok)
            break;
    }
    // zip_discard drops the archive without writing anything, so a half-built archive never
    // reaches a test.
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    // libzip writes the file only at zip_close, so a failure here leaves no usable archive.
    return zip_close(archive) == 0;
}

// A file that cannot be opened reads as the marker "<missing>", so a comparison fails with a
// readable value rather than an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The nine rwx bits; the mask drops QFileDevice's user flags, which depend on the running process.
constexpr QFileDevice::Permissions kOwnerGroupOther =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
    | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;

// Everything below `root` except `excluded` and what lies inside it, with
// what an extraction could change about each entry.
QMap<QString, QString> snapshot(const QString& root, const QString& excluded)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The '/' check keeps the sibling outer/app.tmpx in the snapshot while leaving out
        // everything under outer/app.tmp.
        if (path == excluded || path.startsWith(excluded + QLatin1Char('/')))
            continue;
        const QFileInfo info = it.fileInfo();
        // Kind, size, modification time in milliseconds, masked permissions and, for files, the
        // hex content: comparing two snapshots catches any write, chmod or touch outside the
        // target.
        entries.insert(path, QStringLiteral("%1 %2 %3 %4 %5")
                                 .arg(info.isSymLink() ? QStringLiteral("link") : info.isDir() ? QStringLiteral("dir")
                                                                                               : QStringLiteral("file"))
                                 .arg(info.size())
                                 .arg(info.lastModified().toMSecsSinceEpoch())
                                 .arg(int(info.permissions() & kOwnerGroupOther))
                                 .arg(QString::fromLatin1(info.isFile() ? readAll(path).toHex() : QByteArray())));
    }
    return entries;
}

// A scratch tree: <root>/archive.zip, the target <root>/outer/app.tmp, a
// sibling <root>/outer/app.tmpx and a file beside them, so that every way
// out of the target has something to hit.
class Sandbox
{
public:
    // The target, its prefix sibling app.tmpx and outer/x give an entry that escapes by "..", by a
    // name prefix or by an absolute path something the snapshot would record.
    Sandbox()
    {
        QDir(tmp.path()).mkpath(QStringLiteral("outer/app.tmp"));
        QDir(tmp.path()).mkpath(QStringLiteral("outer/app.tmpx"));
        writeAll(tmp.filePath(QStringLiteral("outer/x")), "outside");
    }

    ~Sandbox()
    {
        // A test may take permissions away from a directory; the temporary
        // directory must still go away.
        QDirIterator it(tmp.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // The QTemporaryDir member is destroyed after this body, so restored permissions are in
        // place when it removes the tree.
        while (it.hasNext())
            QFile::setPermissions(it.next(), kOwnerGroupOther);
    }

    QString root() const { return tmp.path(); }
    QString archive() const { return tmp.filePath(QStringLiteral("archive.zip")); }
    QString target() const { return tmp.filePath(QStringLiteral("outer/app.tmp")); }
    // Joined with '/' without cleaning, so a path a test gives is looked up as written.
    QString inTarget(const QString& relative) const { return target() + QLatin1Char('/') + relative; }
    // Taken before and after an extraction; the two must be equal.
    QMap<QString, QString> outside() const { return snapshot(root(), target()); }
    QStringList targetContents() const
    {
        QStringList names;
        QDirIterator it(target(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next().mid(target().size() + 1);
        names.sort();
        return names;
    }

private:
    QTemporaryDir tmp;
};

Result<void> extractInto(const Sandbox& box)
{
    // A fresh extractor per call; passes builds its own to call extract for each pass separately.
    ArchiveExtractor extractor(box.archive());
    return extractor.extractAll(QDir(box.target()));
}

// Content big enough for several read blocks, and not one repeated block.
QByteArray largeContent()
{
    QByteArray data;
    // Stops at the first size of at least 200000 bytes; the numbers keep growing, so no stretch of
    // the text repeats.
    for (int i = 0; data.size() < 200000; ++i)
        data += QByteArray::number(i * 7919) + ' ';
    return data;
}

} // namespace

// QTest::addColumn and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(QList<Entry>)

class TestArchiveExtractor : public QObject
{
    Q_OBJECT

private slots:
    // Kind, place and permissions of accepted entries, by host system.
    void acceptedEntries_data()
    {
        // Each row gives the entries, one path to check in the target, whether it must be a
        // directory, the content of a file and the expected rwx bits after masking.
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");

        using P = QFileDevice;
        const int rwxrxrx = P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadGroup | P::ExeGroup | P::ReadOther
            | P::ExeOther;
        const int rwrr = P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther;
        const int dosReadOnly = P::ReadOwner | P::ReadGroup | P::ReadOther;

        QTest::newRow("unix directory 0755") << QList<Entry>{dir("doc/")} << "doc" << true << QByteArray() << rwxrxrx;
        // No bin/ entry exists, so bin is made only as the file's parent.
        QTest::newRow("unix file 0644 in a directory without its own entry")
            << QList<Entry>{file("bin/run", "#!/bin/sh\n")} << "bin/run" << false << QByteArray("#!/bin/sh\n")
            << rwrr;
        QTest::newRow("unix file 0750")
            << QList<Entry>{file("run.sh", "x", 0750)} << "run.sh" << false << QByteArray("x")
            << int(P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadGroup | P::ExeGroup);
        // No entry keeps a write permission of its group or of others, and a
        // directory without an entry of its own is its owner's alone,
        // whatever the umask: nobody else can change what the launcher runs.
        QTest::newRow("unix file 0777 loses the others' write")
            << QList<Entry>{file("all", "x", 0777)} << "all" << false << QByteArray("x") << rwxrxrx;
        QTest::newRow("unix file 0664 loses the group's write")
            << QList<Entry>{file("shared", "x", 0664)} << "shared" << false << QByteArray("x") << rwrr;
        QTest::newRow("unix directory 0777 loses the others' write")
            << QList<Entry>{dir("open/", 0777)} << "open" << true << QByteArray() << rwxrxrx;
        // lib and lib/deep both come only from a.so's path; lib/deep is expected to be 0700.
        QTest::newRow("directory without its own entry is the owner's alone")
            << QList<Entry>{file("lib/deep/a.so", "a")} << "lib/deep" << true << QByteArray()
            << int(P::ReadOwner | P::WriteOwner | P::ExeOwner);
        // Mode 0000 gains owner read alone, not owner write.
        QTest::newRow("unix file 0000 stays readable by its owner")
            << QList<Entry>{file("none", "x", 0)} << "none" << false << QByteArray("x") << int(P::ReadOwner);
        // Directories end up with at least rwx for their owner: 0000 becomes 0700 and 0555 becomes
        // 0755.
        QTest::newRow("unix directory 0000 stays usable by its owner")
            << QList<Entry>{dir("closed/", 0)} << "closed" << true << QByteArray()
            << int(P::ReadOwner | P::WriteOwner | P::ExeOwner);
        QTest::newRow("unix directory 0555 stays writable by its owner")
            << QList<Entry>{dir("fixed/", 0555)} << "fixed" << true << QByteArray() << rwxrxrx;
        // MS-DOS attributes carry no Unix mode: 0x20 gives 0644, and the read-only bit in 0x21
        // takes owner write away, giving 0444.
        QTest::newRow("ms-dos file") << QList<Entry>{dosEntry("A.TXT", 0x20, "dos")} << "A.TXT" << false
                                     << QByteArray("dos") << int(dosReadOnly | P::WriteOwner);
        QTest::newRow("ms-dos read-only file") << QList<Entry>{dosEntry("RO.TXT", 0x21, "ro")} << "RO.TXT" << false
                                               << QByteArray("ro") << dosReadOnly;
        // Both MS-DOS directory rows expect 0744: the read-only bit 0x01 in 0x11 does not take
        // owner write or search away.
        QTest::newRow("ms-dos directory") << QList<Entry>{dosEntry("DIR/", 0x10)} << "DIR" << true << QByteArray()
                                          << int(dosReadOnly | P::WriteOwner | P::ExeOwner);
        QTest::newRow("ms-dos read-only directory") << QList<Entry>{dosEntry("RODIR/", 0x11)} << "RODIR" << true
                                                    << QByteArray() << int(dosReadOnly | P::WriteOwner | P::ExeOwner);
        // The UTF-8 name and content must come out unchanged.
        QTest::newRow("non-ascii name")
            << QList<Entry>{file("dokumenty/čaj ľadový.txt", "čaj")} << "dokumenty/čaj ľadový.txt" << false
            << QByteArray("čaj") << rwrr;
        QTest::newRow("several read blocks")
            << QList<Entry>{file("lib/big.bin", largeContent())} << "lib/big.bin" << false << largeContent() << rwrr;
        // a/./b/.. collapses to a, so the name resolves to a/c.txt inside the target and is
        // accepted.
        QTest::newRow("dot segments that stay inside")
            << QList<Entry>{file("a/./b/../c.txt", "c")} << "a/c.txt" << false << QByteArray("c") << rwrr;
        // This lies at target/app.tmpx/f; it only shares its spelling with the sandbox sibling,
        // which the outside snapshot guards.
        QTest::newRow("a name that only looks like a sibling's")
            << QList<Entry>{file("app.tmpx/f", "f")} << "app.tmpx/f" << false << QByteArray("f") << rwrr;
    }

    void acceptedEntries()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);

        Sandbox box;
        QVERIFY(writeArchive(box.archive(), entries));
        // Taken after writing the archive, since archive.zip lies outside the target.
        const auto outside = box.outside();

        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));

        const QFileInfo info(box.inTarget(path));
        QVERIFY2(info.exists(), qPrintable(path));
        QCOMPARE(info.isDir(), isDir);
        if (!isDir)
            QCOMPARE(readAll(info.filePath()), content);
        // Only the nine rwx bits count; the per-process user flags are masked away.
        QCOMPARE(int(info.permissions() & kOwnerGroupOther), permissions);
        QCOMPARE(box.outside(), outside);
    }

    // What was unpacked can be removed again by its owner, whatever the
    // archive said about its directories (the uninstallation and the
    // clean-up remove versions this way).
    void unpackedTreeCanBeRemoved_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        // Read-only parents with a 0500 directory and files of modes 0444 and 0000 inside; removal
        // needs owner write and search on every directory.
        QTest::newRow("unix read-only directories")
            << QList<Entry>{dir("r/", 0555), dir("r/s/", 0500), file("r/s/f.txt", "f", 0444), file("r/g", "g", 0)};
        QTest::newRow("unix directory without permissions")
            << QList<Entry>{dir("closed/", 0), file("closed/f", "f")};
        QTest::newRow("ms-dos read-only directories")
            << QList<Entry>{dosEntry("D/", 0x11), dosEntry("D/E/", 0x11), dosEntry("D/E/F.TXT", 0x21, "F")};
    }

    void unpackedTreeCanBeRemoved()
    {
        QFETCH(QList<Entry>, entries);
        Sandbox box;
        QVERIFY(writeArchive(box.archive(), entries));
        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));

        // removeRecursively returns false when anything below the target cannot be removed.
        QVERIFY(QDir(box.target()).removeRecursively());
        QVERIFY(!QFileInfo::exists(box.target()));
    }

    // Every refused entry stops the extraction in the file pass, before any
    // directory of the archive has been made, and nothing outside the
    // target changes.
    void refusedEntries_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        // message must appear in the developer message; most rows check the forbidden-path prefix
        // with its opening quote, and the drive-letter row also checks the quoted "C:".
        QTest::addColumn<QString>("message");

        QTest::newRow("parent") << QList<Entry>{file("../x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("parent of a directory") << QList<Entry>{file("a/../../x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("two levels up") << QList<Entry>{file("../../x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("directory outside") << QList<Entry>{dir("../d/")} << "Forbidden dir path: \"";
        // a/.. resolves to the target itself, which a file entry may not replace.
        QTest::newRow("the target itself as a file") << QList<Entry>{file("a/..", "evil")} << "Forbidden dir path: \"";
        // ../app.tmpx/x starts with the target's own path as a string, so a plain prefix
        // comparison of paths would let it through.
        QTest::newRow("prefix sibling") << QList<Entry>{file("../app.tmpx/x", "evil")} << "Forbidden dir path: \"";
        // Variants of the target's name in another letter case are refused, even where the file
        // system tells letter cases apart.
        QTest::newRow("letter-case sibling, file")
            << QList<Entry>{file("../APP.TMP/x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("letter-case sibling, directory")
            << QList<Entry>{dir("../App.Tmp/sub/")} << "Forbidden dir path: \"";
        // @ROOT@ and @TARGET@ are replaced by the sandbox's paths in refusedEntries; an absolute
        // name is refused even when it points into the target.
        QTest::newRow("absolute, outside") << QList<Entry>{file("@ROOT@/outer/x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("absolute, into the target")
            << QList<Entry>{file("@TARGET@/x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("drive letter") << QList<Entry>{file("C:/x", "evil")} << "Forbidden dir path: \"C:\"";
        QTest::newRow("drive-relative") << QList<Entry>{file("c:x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("leading backslash") << QList<Entry>{file("\\x", "evil")} << "Forbidden dir path: \"";
        QTest::newRow("unc name") << QList<Entry>{file("\\\\server\\share\\x", "evil")} << "Forbidden dir path: \"";
        // Links are refused whatever they point to, even doc inside the archive.
        QTest::newRow("symbolic link inside the target")
            << QList<Entry>{unixEntry("link", kSymbolicLink | 0777, "doc")}
            << "Symbolic links in archives are refused by the launcher: \"";
        QTest::newRow("symbolic link out of the target")
            << QList<Entry>{unixEntry("link", kSymbolicLink | 0777, "../x")}
            << "Symbolic links in archives are refused by the launcher: \"";
        // The expected message shows that the name is checked before the entry's type.
        QTest::newRow("symbolic link with a name outside")
            << QList<Entry>{unixEntry("../link", kSymbolicLink | 0777, "x")} << "Forbidden dir path: \"";
        // 0010644 and 0020644 carry the Unix fifo and character-device type bits.
        QTest::newRow("fifo") << QList<Entry>{unixEntry("fifo", 0010644)} << "File type is not supported";
        QTest::newRow("character device") << QList<Entry>{unixEntry("tty", 0020644)} << "File type is not supported";
        // The content is a plain file, so only the host byte causes these refusals.
        QTest::newRow("windows ntfs host")
            << QList<Entry>{withHost(file("ntfs.txt", "x"), ZIP_OPSYS_WINDOWS_NTFS)} << "Unsupported external attribute";
        QTest::newRow("macintosh host")
            << QList<Entry>{withHost(file("mac.txt", "x"), ZIP_OPSYS_MACINTOSH)} << "Unsupported external attribute";
        // The trailing slash and the directory type must agree; the MS-DOS 0x10 bit counts as a
        // directory type too.
        QTest::newRow("directory name, file attributes")
            << QList<Entry>{file("a/", "")} << "Directory attribute is inconsistant with filename";
        QTest::newRow("file name, directory attributes")
            << QList<Entry>{dir("a")} << "Directory attribute is inconsistant with filename";
        QTest::newRow("file name, ms-dos directory bit")
            << QList<Entry>{dosEntry("a", 0x10)} << "Directory attribute is inconsistant with filename";
    }

    void refusedEntries()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, message);

        Sandbox box;
        for (Entry& entry : entries) {
            // Absolute names are built per run, since the sandbox's temporary root differs each
            // time.
            entry.name.replace("@ROOT@", QFile::encodeName(box.root()));
            entry.name.replace("@TARGET@", QFile::encodeName(box.target()));
        }
        // The accepted doc/ entry comes first, so an empty target at the end shows that directory
        // entries wait until the file pass has succeeded.
        entries.prepend(dir("doc/"));
        QVERIFY(writeArchive(box.archive(), entries));
        const auto outside = box.outside();

        const Result<void> result = extractInto(box);
        QVERIFY(result.isError());
        QVERIFY2(result.effectiveDevMessage().contains(message), qPrintable(result.trace()));
        QCOMPARE(box.outside(), outside);
        QCOMPARE(box.targetContents(), QStringList());
    }

    // Archives that cannot be read at all, or whose content is damaged:
    // a clear error, and nothing under the entry's name.
    void unreadableArchives_data()
    {
        // kind says how a valid archive is spoiled; message is a prefix of the developer message;
        // an empty userText skips the user-text check.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("userText"); // %1: the archive's native path

        QTest::newRow("missing") << "missing" << "Unable to open archive: No such file"
                                 << "Nepodarilo sa otvoriť súbor \"%1\". Dôvod: Súbor alebo adresár nebol nájdený.";
        QTest::newRow("empty file") << "empty" << "Unable to open archive: Not a zip archive" << QString();
        QTest::newRow("not a zip file") << "text" << "Unable to open archive: Not a zip archive" << QString();
        QTest::newRow("first half only") << "half" << "Unable to open archive: Not a zip archive" << QString();
        QTest::newRow("last bytes cut") << "cut" << "Unable to open archive: Not a zip archive" << QString();
        // Only the common prefix is checked, since the reason that follows comes from opening a
        // directory.
        QTest::newRow("a directory") << "directory" << "Unable to open archive: " << QString();
        QTest::newRow("duplicate names") << "duplicate" << "Unable to open archive: File already exists"
                                         << "Nepodarilo sa otvoriť súbor \"%1\". Dôvod: Súbor alebo adresár už existuje.";
        // The stored and deflated rows damage the same place in the data; only the compression
        // method differs.
        QTest::newRow("damaged stored content") << "stored" << "zip_fread: CRC error" << QString();
        QTest::newRow("damaged compressed content") << "deflated" << "zip_fread: Zlib error" << QString();
    }

    void unreadableArchives()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, userText);

        Sandbox box;
        const QString path = box.archive();
        const QByteArray content = largeContent();
        // By default one deflated 200000-byte file; the stored and duplicate kinds replace it with
        // their own entries.
        QList<Entry> entries{file("data.bin", content)};
        if (kind == QLatin1String("stored"))
            entries = {storedEntry(file("data.bin", content))};
        if (kind == QLatin1String("duplicate"))
            entries = {file("dup1", "one"), file("dup2", "two")};
        QVERIFY(writeArchive(path, entries));
        // The valid archive's bytes, kept for the kinds that cut or change it.
        QByteArray bytes = readAll(path);

        if (kind == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(writeAll(path, QByteArray()));
        } else if (kind == QLatin1String("text")) {
            QVERIFY(writeAll(path, "This is a text file, not an archive.\n"));
        } else if (kind == QLatin1String("half")) {
            // Half the file loses the end-of-central-directory record at the end, so libzip finds
            // no index.
            QVERIFY(writeAll(path, bytes.left(bytes.size() / 2)));
        } else if (kind == QLatin1String("cut")) {
            // Cutting 10 bytes truncates the 22-byte end record.
            QVERIFY(writeAll(path, bytes.left(bytes.size() - 10)));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("duplicate")) {
            QCOMPARE(bytes.count("dup2"), 2); // the local and the central header
            // Both copies become dup1, so the central directory names one path twice and libzip
            // refuses to open it.
            QVERIFY(writeAll(path, bytes.replace("dup2", "dup1")));
        } else {
            // The entry's data begins after its local header and name.
            const int dataStart = 30 + qFromLittleEndian<quint16>(bytes.constData() + 26)
                + qFromLittleEndian<quint16>(bytes.constData() + 28);
            // XOR with 0x55 changes one byte 100 bytes into the data and leaves the headers
            // intact, so the archive opens and the damage shows only when zip_fread reads the
            // content.
            bytes[dataStart + 100] = char(bytes[dataStart + 100] ^ 0x55);
            QVERIFY(writeAll(path, bytes));
        }
        // Taken after the archive was changed, since archive.zip lies outside the target.
        const auto outside = box.outside();

        const Result<void> result = extractInto(box);
        QVERIFY(result.isError());
        QVERIFY2(result.effectiveDevMessage().startsWith(message), qPrintable(result.trace()));
        if (!userText.isEmpty())
            QCOMPARE(result.effectiveUserMessage().text, userText.arg(QDir::toNativeSeparators(path)));
        QCOMPARE(box.outside(), outside);
        // Nothing is left under data.bin or any other name, although reading failed partway.
        QCOMPARE(box.targetContents(), QStringList());
    }

    // A file or directory that cannot be made is named in the user text;
    // what was made before stays, and no half-made file is left behind.
    void writeFailures_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("userText"); // %1: the target's native path
        QTest::addColumn<QStringList>("remaining");

        // a already exists as a file when a/b needs it as a directory; the file a is kept.
        QTest::newRow("a file where a directory is needed")
            << QList<Entry>{file("a", "file"), file("a/b", "below")}
            << QStringLiteral("Nepodarilo sa vytvoriť adresár \"%1/a\".") << QStringList{"a"};
        // d/x makes d a directory first, so writing the file d fails; d and d/x remain.
        QTest::newRow("a directory where a file goes")
            << QList<Entry>{file("d/x", "x"), file("d", "file")} << QStringLiteral("Zápis do súboru \"%1/d\" zlyhal.")
            << QStringList{"d", "d/x"};
    }

    void writeFailures()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, userText);
        QFETCH(QStringList, remaining);

        Sandbox box;
        QVERIFY(writeArchive(box.archive(), entries));
        const auto outside = box.outside();

        const Result<void> result = extractInto(box);
        QVERIFY(result.isError());
        // startsWith leaves room for a reason that follows the named path.
        QVERIFY2(result.effectiveUserMessage().text.startsWith(userText.arg(QDir::toNativeSeparators(box.target()))),
                 qPrintable(result.effectiveUserMessage().text + QLatin1Char('\n') + result.trace()));
        QCOMPARE(box.outside(), outside);
        QCOMPARE(box.targetContents(), remaining);
    }

    // A later entry of the same path replaces the earlier file whole, with
    // its own permissions and time, and leaves nothing beside it.
    void laterEntryReplacesFile()
    {
        const qint64 t = 1600000000;
        Sandbox box;
        // ./x names the same path as x; the first is large and 0600, the second small and 0755 two
        // seconds later, so a partial overwrite or a kept mode would show.
        QVERIFY(writeArchive(box.archive(), {withTime(file("x", largeContent(), 0600), t),
                                             withTime(file("./x", "second", 0755), t + 2)}));
        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(box.targetContents(), QStringList{"x"});
        QCOMPARE(readAll(box.inTarget("x")), QByteArray("second"));
        const QFileInfo info(box.inTarget("x"));
        QCOMPARE(int(info.permissions() & kOwnerGroupOther),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                     | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // The time is the second entry's t + 2, not the first's t.
        QCOMPARE(info.lastModified().toSecsSinceEpoch(), t + 2);
    }

    // The unpacked files reach the disk in one flush after the last archive;
    // when that fails, the flush says so.
    void failedSyncIsReported()
    {
        Sandbox box;
        QVERIFY(writeArchive(box.archive(), {file("a.txt", "a")}));
        const Result<void> extracted = extractInto(box);
        QVERIFY2(extracted.isOk(), qPrintable(extracted.trace()));
        // Writable and searchable but not readable: it cannot be opened to
        // flush its file system.
        QVERIFY(QFile::setPermissions(box.target(), QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // A user who may read every directory would flush without error, so the check is skipped.
        if (QFileInfo(box.target()).isReadable())
            QSKIP("this user may read every directory");

        // Called on its own after the extraction, on the now unreadable target.
        const Result<void> result = syncToDisk(box.target());
        QVERIFY(result.isError());
        QCOMPARE(result.effectiveUserMessage().text,
                 QStringLiteral("Nepodarilo sa zapísať súbory v adresári \"%1\" na disk. Dôvod: Prístup odmietnutý.")
                     .arg(QDir::toNativeSeparators(box.target())));
        QVERIFY2(result.effectiveDevMessage().startsWith(QStringLiteral("syncFileSystem: Write Error")),
                 qPrintable(result.trace()));
    }

    void emptyArchiveCreatesNothing()
    {
        Sandbox box;
        // Goes through writeArchive's branch for an empty list: a bare end record and no entries.
        QVERIFY(writeArchive(box.archive(), {}));
        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(box.targetContents(), QStringList());
    }

    // Files and their directories keep the times of the archive, including
    // a directory whose subdirectories are made after its own entry.
    void modificationTimes()
    {
        const qint64 t = 1600000000; // even: zip times have two-second steps
        Sandbox box;
        // a, r and D get contents after their own entries, and r (0555) and D (0x11) are read-only
        // in the archive, so the expected times hold only if each directory's time survives the
        // making of its contents.
        QVERIFY(writeArchive(box.archive(),
                             {withTime(dir("a/"), t), withTime(dir("a/empty/"), t + 2),
                              withTime(file("a/f.txt", "f"), t + 4), withTime(dir("r/", 0555), t + 6),
                              withTime(dir("r/s/"), t + 8), withTime(dosEntry("D/", 0x11), t + 10),
                              withTime(dosEntry("D/E/", 0x10), t + 12), withTime(dosEntry("D/F.TXT", 0x21, "F"), t + 14)}));

        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        const QList<QPair<QString, qint64>> expected{{"a", t},         {"a/empty", t + 2}, {"a/f.txt", t + 4},
                                                     {"r", t + 6},     {"r/s", t + 8},     {"D", t + 10},
                                                     {"D/E", t + 12},  {"D/F.TXT", t + 14}};
        for (const auto& [path, time] : expected) {
            const QFileInfo info(box.inTarget(path));
            QVERIFY2(info.exists(), qPrintable(path));
            QCOMPARE(info.lastModified().toSecsSinceEpoch(), time);
        }
    }

    // Entry names up to the file system's limit of 255 bytes are unpacked
    // and leave nothing beside them; a longer one is refused for its length.
    void longEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Lengths are UTF-8 bytes of one path component: 244 letters plus ".txt" give 248.
        QTest::addRow("248 bytes") << QString(244, QLatin1Char('a')) + QStringLiteral(".txt") << true;
        QTest::addRow("249 bytes") << QString(245, QLatin1Char('a')) + QStringLiteral(".txt") << true;
        QTest::addRow("255 bytes") << QString(251, QLatin1Char('a')) + QStringLiteral(".txt") << true;
        QTest::addRow("255 bytes in a directory")
            << QStringLiteral("sub/") + QString(255, QLatin1Char('b')) << true;
        // 127 two-byte characters plus one ASCII letter give 255 bytes, although only 128
        // characters.
        QTest::addRow("255 bytes of two-byte characters") << QString(127, QChar(0x010D)) + QLatin1Char('a') << true;
        QTest::addRow("256 bytes") << QString(256, QLatin1Char('c')) << false;
        // The over-long component is a directory here, so the user text names the first path
        // section.
        QTest::addRow("256 bytes for a directory") << QString(256, QLatin1Char('d')) + QStringLiteral("/f") << false;
    }

    void longEntryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        Sandbox box;
        QVERIFY(writeArchive(box.archive(), {file(name.toUtf8(), "long")}));
        const Result<void> result = extractInto(box);
        if (accepted) {
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
            QCOMPARE(readAll(box.inTarget(name)), QByteArray("long"));
            QStringList expected{name};
            // A name in a subdirectory also lists that directory, e.g. "sub" before "sub/bbb…",
            // which matches the sorted order.
            if (name.contains(QLatin1Char('/')))
                expected.prepend(name.section(QLatin1Char('/'), 0, 0));
            QCOMPARE(box.targetContents(), expected);
        } else {
            QVERIFY(result.isError());
            QVERIFY2(result.effectiveDevMessage().contains(QStringLiteral("File name too long")),
                     qPrintable(result.trace()));
            // The user is told that the archive's name is too long here.
            QCOMPARE(result.effectiveUserMessage().text,
                     QStringLiteral("Archív obsahuje súbor alebo adresár, ktorého názov je pre tento systém príliš "
                                    "dlhý: \"%1\".")
                         .arg(QDir::toNativeSeparators(box.inTarget(name.section(QLatin1Char('/'), 0, 0)))));
            QCOMPARE(result.effectiveUserMessage().advice, QStringLiteral("Obráťte sa na vydavateľa aplikácie."));
            QCOMPARE(box.targetContents(), QStringList());
        }
    }

    // The file pass writes only files (their parents on the way), the
    // directory pass only makes directory entries.
    void passes()
    {
        Sandbox box;
        QVERIFY(writeArchive(box.archive(), {dir("doc/"), file("bin/run", "run"), dir("empty/")}));
        ArchiveExtractor extractor(box.archive());

        // false runs only the file pass: bin is made as the parent of run, and doc/ and empty/ are
        // not made.
        Result<void> result = extractor.extract(QDir(box.target()), false);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(box.targetContents(), (QStringList{"bin", "bin/run"}));

        // The directory pass then adds the directory entries and leaves the files alone.
        result = extractor.extract(QDir(box.target()), true);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(box.targetContents(), (QStringList{"bin", "bin/run", "doc", "empty"}));
    }

    // Two entries whose names differ only in letter case are two files
    // where the file system tells them apart.
    void namesDifferingInCase()
    {
        Sandbox box;
        // Both files are expected only on a file system that tells the two names apart.
        QVERIFY(writeArchive(box.archive(), {file("Read.me", "upper"), file("read.me", "lower")}));
        const Result<void> result = extractInto(box);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(readAll(box.inTarget("Read.me")), QByteArray("upper"));
        QCOMPARE(readAll(box.inTarget("read.me")), QByteArray("lower"));
    }
};

MOVANTA_TEST_MAIN_CORE(TestArchiveExtractor)
#include "tst_archiveextractor.moc"
