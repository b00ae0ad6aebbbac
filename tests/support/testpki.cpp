/*
 * Builds test signing material and signed launch descriptors by running external command-line
 * tools, so that signatures are made independently of the code under test. Bare names resolve into
 * the build's PKI folder, and names containing a slash are used as paths. issueSigner writes an
 * openssl configuration and runs three openssl steps that chain a new key and certificate under
 * the folder's "root" pair. signatureTemplate produces an empty Signature element, which sign()
 * hands to xmlsec1 to fill in. Descriptor::toXml and signatureElement only join and cut bytes, so
 * a signer must exist before sign() names it.
 */
#include "testpki.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

namespace testpki {

// Exported so that tests can build templates with transform lists other than the two helpers below
// use.
const QByteArray signatureNamespace = QByteArrayLiteral("http://www.w3.org/2000/09/xmldsig#");
const QByteArray envelopedTransform = QByteArrayLiteral("http://www.w3.org/2000/09/xmldsig#enveloped-signature");
const QByteArray exclusiveC14nTransform = QByteArrayLiteral("http://www.w3.org/2001/10/xml-exc-c14n#");

QString dir()
{
    // Taken from a compile-time definition, so tests read the PKI that the build generated.
    return QStringLiteral(MOVANTA_DEV_PKI_DIR);
}

namespace {

QString basePath(const QString& name)
{
    // For example, "signer" becomes "<dir>/signer", while "/tmp/x/signer" stays as it is; the
    // callers then append ".pem" or ".key".
    return name.contains(QLatin1Char('/')) ? name : dir() + QLatin1Char('/') + name;
}

} // namespace

QString certificatePath(const QString& name)
{
    return basePath(name) + QStringLiteral(".pem");
}

QString keyPath(const QString& name)
{
    return basePath(name) + QStringLiteral(".key");
}

bool issueSigner(const QString& base, const QStringList& subject, QString* error)
{
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // The string table entry lets a common name be empty, which the
    // command line's -subj would skip.
    QByteArray config = "openssl_conf = init\n[init]\nstbl_section = stbl\n[stbl]\ncommonName = min:0,max:64\n"
                        "[req]\ndistinguished_name = subject\nprompt = no\nutf8 = yes\nstring_mask = utf8only\n"
                        "[subject]\n";
    // The numeric prefix keeps every line distinct, so {"O=A", "CN="} becomes "0.O=A" and "1.CN=".
    // The same attribute may then appear twice, and the subject keeps the list's order.
    for (qsizetype i = 0; i < subject.size(); ++i)
        config += QByteArray::number(i) + "." + subject.at(i).toUtf8() + "\n";
    // The extension profile for a code-signing leaf. The x509 step picks it by name from the same
    // file the req step reads.
    config += "[signer]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
              "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n";
    const QString configPath = base + QStringLiteral(".cnf");
    const QString requestPath = base + QStringLiteral(".csr");
    QFile file(configPath);
    // A short write counts as failure, because comparing the byte count catches a partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return fail(QStringLiteral("cannot write ") + configPath);
    file.close();

    // The steps must run in this order: the key, then a request made with it, then the certificate
    // issued from that request with the root's key, valid for 30 days.
    const QList<QStringList> steps = {
        // RSA: the signature templates name RSA-SHA256.
        {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
         QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"), keyPath(base)},
        {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), configPath, QStringLiteral("-key"),
         keyPath(base), QStringLiteral("-out"), requestPath},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), requestPath, QStringLiteral("-CA"),
         certificatePath(QStringLiteral("root")), QStringLiteral("-CAkey"), keyPath(QStringLiteral("root")),
         QStringLiteral("-set_serial"), QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("-sha256"),
         QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"), configPath,
         QStringLiteral("-extensions"), QStringLiteral("signer"), QStringLiteral("-out"), certificatePath(base)},
    };
    for (const QStringList& arguments : steps) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // A step that passes 60 s, crashes or exits non-zero ends the chain. The message carries
        // the step's merged output and the QProcess error, and files from earlier steps stay in
        // place.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            return fail(QStringLiteral("openssl %1 failed: ").arg(arguments.first())
                        + QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString());
    }
    // The .cnf and .csr files stay beside the new key and certificate.
    return true;
}

QByteArray certificatePem(const QString& name)
{
    QFile file(certificatePath(name));
    // A missing file gives an empty array, which commonName and fingerprint then parse.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString commonName(const QString& name)
{
    // Only the first common name counts. value(0) gives an empty string when there is none.
    return QSslCertificate(certificatePem(name), QSsl::Pem).subjectInfo(QSslCertificate::CommonName).value(0);
}

QByteArray fingerprint(const QString& name)
{
    return QSslCertificate(certificatePem(name), QSsl::Pem).digest(QCryptographicHash::Sha256).toHex();
}

bool anchorIsDevRoot()
{
    // A compile-time definition; any non-zero value means true.
    return MOVANTA_TRUST_ANCHOR_IS_DEV_ROOT != 0;
}

QByteArray signatureTemplate(const QByteArray& referenceUri, const QList<QByteArray>& transforms,
                             const QByteArray& keyInfo)
{
    QByteArray transformElements;
    for (const QByteArray& transform : transforms)
        transformElements += "<Transform Algorithm=\"" + transform + "\"/>";
    // With an empty list no Transforms element is written at all, rather than an empty one.
    if (!transformElements.isEmpty())
        transformElements = "<Transforms>" + transformElements + "</Transforms>";
    // DigestValue and SignatureValue are left empty for xmlsec1 to fill, and keyInfo is inserted
    // unescaped.
    return "<Signature xmlns=\"" + signatureNamespace + "\">"
           "<SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<Reference URI=\"" + referenceUri + "\">" + transformElements
           + "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
             "<DigestValue/>"
             "</Reference>"
             "</SignedInfo>"
             "<SignatureValue/>"
             "<KeyInfo>" + keyInfo + "</KeyInfo>"
             "</Signature>";
}

QByteArray elementSignatureTemplate(const QByteArray& id)
{
    // For example, id "signed-data" gives the URI "#signed-data". It resolves only through an
    // element that sign() registers in idElements.
    return signatureTemplate("#" + id, {exclusiveC14nTransform});
}

QByteArray documentSignatureTemplate()
{
    // The empty URI selects the whole document, and the enveloped transform leaves the Signature
    // itself out of the digest.
    return signatureTemplate(QByteArray(), {envelopedTransform, exclusiveC14nTransform});
}

QByteArray sign(const QByteArray& document, const QString& signer, const QStringList& chain,
                const QStringList& idElements, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return QByteArray();
    };

    // The directory and both files go away when this function returns, so the result is read
    // before that.
    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary directory"));
    const QString input = work.filePath(QStringLiteral("template.xml"));
    const QString output = work.filePath(QStringLiteral("signed.xml"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return fail(QStringLiteral("cannot write ") + input);
    file.close();

    // For example, signer "signer" with chain {"intermediate"} gives
    // "<dir>/signer.key,<dir>/signer.pem,<dir>/intermediate.pem". The key comes first, then the
    // leaf, then the chain in the given order.
    QStringList keyAndCertificates = {keyPath(signer), certificatePath(signer)};
    for (const QString& certificate : chain)
        keyAndCertificates.append(certificatePath(certificate));

    QStringList arguments = {QStringLiteral("--sign"), QStringLiteral("--privkey-pem"),
                             keyAndCertificates.join(QLatin1Char(','))};
    // Each entry adds its own --id-attr:Id option, so "#id" references resolve through the Id
    // attribute of those elements.
    for (const QString& element : idElements)
        arguments << QStringLiteral("--id-attr:Id") << element;
    arguments << QStringLiteral("--output") << output << input;

    QProcess xmlsec;
    xmlsec.setProcessChannelMode(QProcess::MergedChannels);
    // The xmlsec1 path comes from a compile-time definition, not from PATH.
    xmlsec.start(QStringLiteral(MOVANTA_XMLSEC1), arguments);
    if (!xmlsec.waitForFinished(60000) || xmlsec.exitStatus() != QProcess::NormalExit || xmlsec.exitCode() != 0)
        return fail(QStringLiteral("xmlsec1 failed: ") + QString::fromLocal8Bit(xmlsec.readAll()));

    QFile result(output);
    if (!result.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("xmlsec1 wrote nothing"));
    return result.readAll();
}

QByteArray Descriptor::toXml() const
{
    // Parts are joined raw with no escaping, so attribute parts must begin with a space, as the
    // default " Id=..." does. A template placed in signatures is what sign() fills.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Ozlo xmlns=\"http://www.torvi.sk/ep/products/movanta/ozlo/v1.0\"" + rootAttributes + ">\n"
           "  <SignedData" + signedDataAttributes + "><Information Id=\"information\">" + information
           + "</Information>" + signedContent + "</SignedData>\n  " + outside + signatures + "\n</Ozlo>\n";
}

QByteArray signatureElement(const QByteArray& document)
{
    const qsizetype start = document.indexOf("<Signature");
    const QByteArray end = "</Signature>";
    const qsizetype stop = document.indexOf(end, start);
    // For example, in "ab<Signature>x</Signature>", start is 2 and stop is 14, so the length taken
    // is 14 + 12 - 2 = 24.
    if (start < 0 || stop < 0)
        return QByteArray();
    return document.mid(start, stop + end.size() - start);
}

} // namespace testpki
