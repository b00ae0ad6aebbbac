/*
 * Builds the demo's publication in memory from one program file. The file is read whole and packed
 * as a single executable zip entry. A launch descriptor is then assembled whose signed part names
 * that archive with its SHA-256 and a run action. The descriptor is signed with the test PKI, and
 * the signed bytes and the archive are handed back through `publication`. Any failure returns
 * false with a reason in `error`.
 */
#include "demopublish.h"

#include <QFile>

#include "installtestutil.h"
#include "testpki.h"

namespace demo {

// productId and productVersion are written into the descriptor below; archiveName is also the
// relative reference to the archive inside the signed part, so a server must offer the archive
// under exactly this name beside the descriptor.
const QString productId = QStringLiteral("sk.torvi.movanta2.demo");
const QString productVersion = QStringLiteral("1.0");
const QString descriptorName = QStringLiteral("movanta2-demo.xml");
const QString archiveName = QStringLiteral("movanta2-demo.zip");

bool publish(const QString& programPath, Publication* publication, QString* error)
{
    QFile program(programPath);
    if (!program.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(programPath, program.errorString());
        return false;
    }
    // Mode 0755 marks the entry executable. An empty result is treated as a packing failure, so an
    // empty archive can never be published.
    const QByteArray archive = installtest::zipBytes({{"bin/movanta2-demo", program.readAll(), 0755}});
    if (archive.isEmpty()) {
        *error = QStringLiteral("cannot pack %1 into a zip archive").arg(programPath);
        return false;
    }

    testpki::Descriptor descriptor;
    descriptor.information = "<Id>" + productId.toUtf8() + "</Id>"
        "<Name xml:lang=\"sk\">Ukážka Movanta 2</Name>"
        "<Name xml:lang=\"en\">Movanta 2 Demo</Name>"
        // For every other user-interface language.
        "<Name>Movanta 2 Demo</Name>"
        "<Vendor>Torvi, a.s.</Vendor>"
        "<Version>" + productVersion.toUtf8() + "</Version>"
        "<Notes xml:lang=\"sk\">Malý program zo zdrojov Movanta 2: ukáže, čo mu spúšťač odovzdal.</Notes>"
        "<Notes xml:lang=\"en\">A small program of the Movanta 2 sources: shows what the launcher handed "
        "it.</Notes>"
        "<Notes>A small program of the Movanta 2 sources: shows what the launcher handed it.</Notes>";
    // The archive is named relative to the descriptor, so the descriptor
    // stays valid on any port; over plain http it must carry its digest.
    descriptor.signedContent = "<Resources><Archive sha256=\"" + installtest::sha256Text(archive).toUtf8() + "\">"
        + archiveName.toUtf8() + "</Archive></Resources>"
        "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/movanta2-demo</Path>"
        "<Arguments><ForwardArguments/></Arguments></Action></Actions>";
    // The signature template refers to "signed-data", and sign is given the element names
    // SignedData and Information under the identity "signer".
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    const QByteArray signedDescriptor = testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                                                      {QStringLiteral("SignedData"), QStringLiteral("Information")},
                                                      error);
    // publish sets no text of its own here, so the reason is whatever sign wrote into `error`.
    if (signedDescriptor.isEmpty())
        return false;
    // `publication` is written only once both the archive and the signature exist; on any earlier
    // return it is left as the caller passed it.
    publication->descriptor = signedDescriptor;
    publication->archive = archive;
    return true;
}

} // namespace demo
