#pragma once

// Helpers of the installation tests, the clean-up tests and the install
// benchmark: zip archives built with libzip, signed descriptors that name
// them, and the product store's temporary entries.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <zip.h>

#include "testpki.h"

namespace installtest {

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    unsigned mode = 0644;
};

// A zip file at `path` with the files (mode 0644 unless told) in order; directories are
// made by the names' paths, or by entries whose names end in "/". False on any libzip
// failure.
inline bool writeZip(const QString& path, const QList<ZipEntry>& entries, bool store = false)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        const unsigned type = entry.name.endsWith('/') ? 0040000u : 0100000u;
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (type | entry.mode) << 16);
        if (store)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

// The bytes of such a zip file.
inline QByteArray zipBytes(const QList<ZipEntry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    if (!writeZip(path, entries))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Base64 text of the SHA-256 digest, as descriptors give it.
inline QString sha256Text(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64());
}

struct ArchiveRef
{
    QString url; // as written in the descriptor (may be relative)
    QString sha256;
};

// A descriptor signed over SignedData by the development signer (or the
// one named, with its common name as the vendor): the archives, one action,
// and `outside` (Dependencies, say) outside the signed part. Empty on
// failure, with the reason in `error`.
inline QByteArray signedProduct(const QString& id, const QString& version, const QList<ArchiveRef>& archives,
                                const QByteArray& outside = {}, const QByteArray& actions = {},
                                QString* error = nullptr, const QString& signer = QStringLiteral("signer"))
{
    testpki::Descriptor descriptor;
    descriptor.information = "<Id>" + id.toHtmlEscaped().toUtf8() + "</Id><Name xml:lang=\"sk\">"
        + id.toHtmlEscaped().toUtf8() + "</Name><Vendor>" + testpki::commonName(signer).toHtmlEscaped().toUtf8()
        + "</Vendor><Version>" + version.toUtf8() + "</Version>";
    QByteArray resources = "<Resources>";
    for (const ArchiveRef& archive : archives) {
        resources += "<Archive";
        if (!archive.sha256.isNull())
            resources += " sha256=\"" + archive.sha256.toHtmlEscaped().toUtf8() + "\"";
        resources += ">" + archive.url.toHtmlEscaped().toUtf8() + "</Archive>";
    }
    resources += "</Resources>";
    descriptor.signedContent = resources
        + (actions.isEmpty() ? QByteArray("<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/app</Path></Action>"
                                          "</Actions>")
                             : actions);
    descriptor.outside = outside;
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    return testpki::sign(descriptor.toXml(), signer, {}, {QStringLiteral("SignedData"), QStringLiteral("Information")},
                         error);
}

// Every entry below the directory, relative to it, sorted (directories end
// in "/").
inline QStringList tree(const QString& path)
{
    QStringList entries;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        entries.append(QDir(path).relativeFilePath(entry) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries;
}

} // namespace installtest
