#include "benchsupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <zip.h>

namespace bench {

namespace {

// Content of one file: words that deflate well, or bytes that do not.
QByteArray content(QRandomGenerator& random, qint64 size, bool compressible)
{
    QByteArray data(size, Qt::Uninitialized);
    if (compressible) {
        static const char* const kWords[] = {"podpis ", "dokument ", "certifikat ", "overenie ", "subor ",
                                             "kluc ", "retazec ", "\n", "<Element attr=\"1\"/> ", "0123456789 "};
        qint64 at = 0;
        while (at < size) {
            const char* word = kWords[random.bounded(10)];
            for (const char* c = word; *c && at < size; ++c)
                data[at++] = *c;
        }
    } else {
        random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
        for (qint64 at = size / 4 * 4; at < size; ++at)
            data[at] = char(random.bounded(256));
    }
    return data;
}

} // namespace

// A "Vm..." line of /proc/self/status in KiB; -1 when missing.
qint64 statusKib(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Makes VmHWM start again from the current resident size.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Writes the source files below `sourceDir` and packs them into `archivePath`.
// Returns the total content size, or -1.
qint64 makeArchive(const QString& sourceDir, const QString& archivePath, qint64 totalSize, int files)
{
    QRandomGenerator random(20260501);
    // Four large entries take a third of the size; the rest is spread over
    // small files of varying size.
    const int largeCount = 4;
    const qint64 largeSize = totalSize / 3 / largeCount;
    const qint64 smallAverage = (totalSize - largeCount * largeSize) / qMax(1, files - largeCount);

    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return -1;
    qint64 total = 0;
    for (int i = 0; i < files; ++i) {
        const QString dirName = QStringLiteral("dir%1").arg(i / 50, 3, 10, QLatin1Char('0'));
        const QString name = dirName + QStringLiteral("/file%1.%2").arg(i).arg(i % 2 ? QStringLiteral("bin")
                                                                                     : QStringLiteral("txt"));
        const qint64 size = i < largeCount ? largeSize : smallAverage / 2 + random.bounded(smallAverage);
        if (i % 50 == 0 && zip_dir_add(archive, QFile::encodeName(dirName).constData(), ZIP_FL_ENC_UTF_8) < 0)
            break;

        const QString sourcePath = sourceDir + QLatin1Char('/') + QString(name).replace(QLatin1Char('/'), QLatin1Char('_'));
        QFile out(sourcePath);
        const QByteArray data = content(random, size, i % 2 == 0);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            break;
        out.close();

        // libzip reads the file only when the archive is written.
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(sourcePath).constData(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8)
                                         : -1;
        if (index < 0) {
            zip_source_free(source);
            break;
        }
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0100644u) << 16);
        total += size;
    }
    if (zip_get_num_entries(archive, 0) != files + (files + 49) / 50) {
        zip_discard(archive);
        return -1;
    }
    return zip_close(archive) == 0 ? total : -1;
}

} // namespace bench
