#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The development PKI that the build generates (cmake/DevPki.cmake) and a
// signer that uses the xmlsec1 command-line tool, so that the launcher is
// checked against signatures made by software it shares no code with.
//
// Certificates and keys are named after their role: "root" (the built-in
// anchor of the default build), "intermediate", "intermediate-serverauth",
// "signer", "signer-anyeku", "signer-noeku", "signer-constrained",
// "signer-publisher" (below "intermediate", restricted in all four fields),
// "signer-serverauth-ca", "other-publisher", "signer-maker" (the maker
// with its country), "foreign-root",
// "signer-foreign", "signer-expired", "signer-future" (valid only from 2090).
namespace testpki {

QString dir();
// A name with a "/" is a path without its ending (an issued certificate).
QString certificatePath(const QString& name);
QString keyPath(const QString& name);
QByteArray certificatePem(const QString& name);
// The certificate's common name: the vendor that a descriptor it signs must
// name.
QString commonName(const QString& name);
// The hexadecimal SHA-256 digest of the certificate's DER form.
QByteArray fingerprint(const QString& name);

// Whether this build compiled the development root in as its trust anchor
// (a release build names the maker's root instead).
bool anchorIsDevRoot();

// Issues a code-signing certificate and its new key below the development
// root with the openssl command-line tool, as <base>.pem and <base>.key:
// the subject holds the entries in their order ("O=Torvi, a.s.", "CN=", ...),
// empty values included. The base serves as a name for sign() and the
// paths above. Returns false and sets the error on failure.
bool issueSigner(const QString& base, const QStringList& subject, QString* error = nullptr);

// The namespace of XML signatures.
extern const QByteArray signatureNamespace;

// A Signature element to be filled in by sign(): RSA-SHA256 over exclusive
// canonicalisation, one SHA-256 reference with the given URI and transforms
// (algorithm URIs), and the given key information content ("<X509Data/>"
// by default: xmlsec1 puts the certificates there).
QByteArray signatureTemplate(const QByteArray& referenceUri, const QList<QByteArray>& transforms,
                             const QByteArray& keyInfo = QByteArrayLiteral("<X509Data/>"));

// A template for the usual descriptor signature: a reference to the element
// with the identifier, exclusive canonicalisation.
QByteArray elementSignatureTemplate(const QByteArray& id);

// A template for a whole-document signature: the empty URI with the
// enveloped-signature transform.
QByteArray documentSignatureTemplate();

extern const QByteArray envelopedTransform;
extern const QByteArray exclusiveC14nTransform;

// Signs the first signature template of the document with the signer's key;
// the key information gets the signer's certificate followed by the chain
// certificates, in that order. idElements are the local names of the
// elements whose attribute Id identifies them. On failure returns an empty
// array and sets the error.
QByteArray sign(const QByteArray& document, const QString& signer, const QStringList& chain = {},
                const QStringList& idElements = {QStringLiteral("SignedData")}, QString* error = nullptr);

// A launch descriptor to sign, in parts; toXml() puts them together as
// <Ozlo rootAttributes><SignedData signedDataAttributes><Information ...>
// information</Information> signedContent</SignedData> outside signatures
// </Ozlo>. The defaults describe the maker's signing product, vendor
// "Torvi, a.s.", with SignedData identified as "signed-data" and
// Information as "information".
class Descriptor
{
public:
    QByteArray toXml() const;

    QByteArray rootAttributes;
    QByteArray signedDataAttributes = QByteArrayLiteral(" Id=\"signed-data\"");
    QByteArray information = QByteArrayLiteral(
        "<Id>sk.torvi.ep.podpisovac</Id>"
        "<Name xml:lang=\"sk\">Podpisova\xc4\x8d dokumentov</Name>"
        "<Name xml:lang=\"en\">Document Signer</Name>"
        "<Vendor>Torvi, a.s.</Vendor>"
        "<Version>3.1.4</Version>");
    QByteArray signedContent = QByteArrayLiteral(
        "<Resources><Archive sha256=\"kqXcBL1vn7jyn4Bm/tilwegbxZrUihEoO2NzaGfk8qg=\">podpisovac.zip</Archive></Resources>"
        "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/podpisovac</Path>"
        "<Arguments><Argument>--safe</Argument></Arguments></Action></Actions>");
    QByteArray outside;
    QByteArray signatures;
};

// The first Signature element of a signed document, as text.
QByteArray signatureElement(const QByteArray& document);

} // namespace testpki
