#pragma once

// Helpers shared by the product store and descriptor repository tests:
// descriptor files on disk, signed descriptors and a lock_helper process
// that acts as another launcher on the same lock database.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QVersionNumber>

#include "lockhelperprocess.h"
#include "testenvironment.h"
#include "testpki.h"

namespace repotest {

// The Information content of a descriptor with that id and version.
inline QByteArray information(const QString& id, const QString& version, const QString& name = QString())
{
    QByteArray info = "<Id>" + id.toHtmlEscaped().toUtf8() + "</Id>";
    info += "<Name xml:lang=\"sk\">" + (name.isEmpty() ? id : name).toHtmlEscaped().toUtf8() + "</Name>";
    info += "<Vendor>Torvi, a.s.</Vendor><Version>" + version.toUtf8() + "</Version>";
    return info;
}

// An unsigned descriptor, as the offline copies and registered files are.
inline QByteArray plainDescriptor(const QString& id, const QString& version, const QByteArray& rootAttributes = {})
{
    testpki::Descriptor descriptor;
    descriptor.rootAttributes = rootAttributes;
    descriptor.information = information(id, version);
    return descriptor.toXml();
}

// A descriptor signed over SignedData by the development signer; empty on
// failure, with the reason in `error`.
inline QByteArray signedDescriptor(const QString& id, const QString& version, QString* error = nullptr)
{
    testpki::Descriptor descriptor;
    descriptor.information = information(id, version);
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    return testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                         {QStringLiteral("SignedData"), QStringLiteral("Information")}, error);
}

// Writes a file whole, making its folder first (the test environment's one).
using testenv::writeFile;

// Another launcher process on the same lock database.
class LockHelper : public LockHelperProcess
{
public:
    QString move(const QString& from, const QString& to)
    {
        return call(QStringLiteral("move\t") + from + QLatin1Char('\t') + to);
    }
};

} // namespace repotest
