// The whole trust check of one realistic signed launch descriptor (parse,
// XML signature, certificate chain, publisher check) in a loop, against the
// floor that no implementation can beat: the RSA verifications and SHA-256
// digests that the check needs, done directly with OpenSSL.
//
// The descriptor is signed by the development PKI's publisher certificate
// below the intermediate CA (three certificates up to the anchor, with
// publisher constraints), through xmlsec1.
//
// A third line does what the check needs of its libraries and nothing else:
// Xerces-C parses the bytes, XML-Security-C verifies the signature, OpenSSL
// verifies the chain. What the whole check takes beyond that round is the
// launcher's own code; what that round takes beyond the floor is the
// libraries'.
//
// Usage: trustbench [seconds per measurement, default 3]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSslCertificate>

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoX509.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "descriptor/ozlofile.h"
#include "testpki.h"
#include "descriptor/xml/xmldocument.h"

namespace {

const QUrl kUrl(QStringLiteral("https://ep.torvi.sk/products/podpisovac/ozlo.xml"));

// A descriptor of the size and shape that publishers ship: several languages,
// archives for five platforms, three actions, four dependencies.
QByteArray realisticDescriptor()
{
    testpki::Descriptor descriptor;
    // The split literals such as "\xc4\x8d" "at" end the hex escape, since a following hex digit
    // like a would otherwise be read as part of it.
    descriptor.information =
        "<Id>sk.torvi.ep.podpisovac</Id>"
        "<Name xml:lang=\"sk\">Podpisova\xc4\x8d dokumentov</Name>"
        "<Name xml:lang=\"en\">Document Signer</Name>"
        "<Name xml:lang=\"de\">Dokumentensignierer</Name>"
        "<Name>Podpisovac</Name>"
        "<Notes xml:lang=\"sk\">Elektronick\xc3\xa9 podpisovanie dokumentov kvalifikovan\xc3\xbdm certifik\xc3\xa1tom, "
        "overovanie podpisov a pe\xc4\x8d" "at\xc3\xad, \xc4\x8d" "asov\xc3\xa9 pe\xc4\x8diatky.</Notes>"
        "<Notes xml:lang=\"en\">Electronic signing of documents with a qualified certificate, verification of "
        "signatures and seals, time stamps.</Notes>"
        "<Notes xml:lang=\"de\">Elektronisches Signieren von Dokumenten mit qualifiziertem Zertifikat.</Notes>"
        "<ChangeLog xml:lang=\"sk\">https://www.torvi.sk/podpisovac/zmeny.html</ChangeLog>"
        "<ChangeLog>https://www.torvi.sk/podpisovac/changes.html</ChangeLog>"
        "<Vendor>Torvi, a.s.</Vendor>"
        "<Version>3.1.4</Version>"
        "<Platform>windows, linux-x86_64</Platform>";
    // The newlines and indentation are part of SignedData's text, so they are in the canonical
    // bytes that the reference digest covers and whose size main prints.
    descriptor.signedContent =
        "\n    <Resources>"
        "\n      <Archive sha256=\"kqXcBL1vn7jyn4Bm/tilwegbxZrUihEoO2NzaGfk8qg=\">podpisovac-common.zip</Archive>"
        "\n      <Archive platform=\"windows-x86\" sha256=\"uQNV2zX1xUdwtFyU458h2C9v/5eFYkdxcAieiXNJs78=\">win32/podpisovac-win32.zip</Archive>"
        "\n      <Archive platform=\"windows-x86_64\" sha256=\"8G5SFmZhZkvuJat+dHiCgIodo68pIJgJZ3enPZVC08k=\">win64/podpisovac-win64.zip</Archive>"
        "\n      <Archive platform=\"linux-amd64\" sha256=\"fw79kV+jE0Cqxf5vFl5bCrpoqZU7EcsD+YP7C7biBak=\">https://cdn.torvi.sk/podpisovac/3.1.4/podpisovac-linux64.zip</Archive>"
        "\n      <Archive platform=\"mac\" sha256=\"NIpin1zu0DLD6HBuxH2b+vsA+0JQsBjdllQ1ylDLg24=\">mac/podpisovac-mac.zip</Archive>"
        "\n    </Resources>"
        "\n    <Actions>"
        "\n      <Action platform=\"windows\"><Id>run</Id><Name xml:lang=\"sk\">Spusti\xc5\xa5</Name><Name xml:lang=\"en\">Run</Name>"
        "<Path>bin\\podpisovac.exe</Path></Action>"
        "\n      <Action platform=\"linux\"><Id>run</Id><Name xml:lang=\"sk\">Spusti\xc5\xa5</Name><Name xml:lang=\"en\">Run</Name>"
        "<Path>bin/podpisovac</Path><Arguments><Argument>--lang</Argument><Argument>${MV2_LANGUAGE}</Argument>"
        "<ForwardArguments from=\"0\" to=\"1\"/><Argument>--pipe</Argument><ForwardArguments from=\"2\"/></Arguments>"
        "<EnvironmentVariables><EnvironmentVariable name=\"PODPISOVAC_HOME\">${MV2_PATH}</EnvironmentVariable>"
        "<EnvironmentVariable name=\"JAVA_OPTS\">-Xmx512m -Dfile.encoding=UTF-8</EnvironmentVariable>"
        "</EnvironmentVariables></Action>"
        "\n      <Action><Id>settings</Id><Name xml:lang=\"sk\">Nastavenia</Name><Name xml:lang=\"en\">Settings</Name>"
        "<Hidden/><Path>bin/podpisovac-settings</Path><Arguments><Argument>--settings</Argument></Arguments></Action>"
        "\n    </Actions>"
        "\n    <Dependencies>"
        "\n      <Dependency>../runtime/jre17/ozlo.xml</Dependency>"
        "\n      <Dependency platform=\"windows\" optional=\"true\">https://ep.torvi.sk/products/pkcs11/win/ozlo.xml</Dependency>"
        "\n      <Dependency platform=\"linux\" optional=\"true\">https://ep.torvi.sk/products/pkcs11/linux/ozlo.xml</Dependency>"
        "\n      <Dependency optional=\"false\">fonts/ozlo.xml</Dependency>"
        "\n    </Dependencies>\n  ";
    // XML-Security-C resolves a reference by identifier only through setIdByAttributeName, which
    // LibraryRound::signature turns on.
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    QString error;
    // The publisher certificate signs, with the intermediate named as its chain. Only SignedData
    // is listed, so the Information block is outside the signature, and the floor computes one
    // reference digest over SignedData alone.
    const QByteArray signedXml = testpki::sign(descriptor.toXml(), QStringLiteral("signer-publisher"),
                                               {QStringLiteral("intermediate")}, {QStringLiteral("SignedData")}, &error);
    // On failure the result is empty, and main returns 1 on an empty descriptor without printing
    // again.
    if (signedXml.isEmpty())
        std::fprintf(stderr, "signing failed: %s\n", qPrintable(error));
    return signedXml;
}

// The exclusive canonical form of the one element with that local name.
QByteArray canonical(const QByteArray& xml, const QString& localName)
{
    // The document is parsed again for each element, once per name at startup, so none of this is
    // in the timed rounds.
    Result<XmlDocument*> parsed = XmlDocument::newInstance(xml);
    if (parsed.isError())
        return QByteArray();
    const std::unique_ptr<XmlDocument> document(parsed.value());
    // If no such element is found, the result is empty; its digest then differs from digestValue
    // and floor.once() fails in main.
    xercesc::DOMElement* element = document->getDocumentElement().singleElement({localName}).domElement();
    if (!element)
        return QByteArray();
    // Exclusive canonical form without comments must match the transforms the signature declares.
    // Otherwise the floor's digest or RSA check differs and main stops before timing.
    XSECC14n20010315 canonicaliser(element->getOwnerDocument(), element);
    canonicaliser.setExclusive();
    canonicaliser.setCommentsProcessing(false);
    QByteArray bytes;
    unsigned char buffer[4096];
    // outputBuffer returns 0 once the canonical output is exhausted, which ends the loop; each
    // pass appends at most 4096 bytes.
    while (const XMLSize_t read = canonicaliser.outputBuffer(buffer, sizeof buffer))
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(read));
    return bytes;
}

QByteArray elementText(const QByteArray& xml, const QByteArray& name)
{
    // The pattern matches only an unprefixed, attribute-free element with text and no markup
    // inside, and the first occurrence wins. With no match captured(1) is empty, so fromBase64
    // gives empty bytes and floor.once() fails.
    const QRegularExpression expression(QStringLiteral("<%1>([^<]*)</%1>").arg(QString::fromLatin1(name)));
    return expression.match(QString::fromLatin1(xml)).captured(1).toLatin1();
}

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

X509Pointer loadCertificate(const QString& name)
{
    // The PEM is turned into DER by Qt, and d2i_X509 then builds OpenSSL's own object from those
    // bytes.
    const QByteArray der = QSslCertificate(testpki::certificatePem(name), QSsl::Pem).toDer();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 advances the pointer it is given, hence the local copy of constData().
    return X509Pointer(d2i_X509(nullptr, &data, der.size()), &X509_free);
}

// The work the check cannot avoid: the reference digest over the signed
// element, the digest and RSA verification of the signed information, and
// the digest and RSA verification of each certificate's signature up to the
// anchor (whose own signature OpenSSL does not check).
struct Floor
{
    // The canonical SignedData, whose SHA-256 must equal digestValue.
    QByteArray signedData;
    // The canonical SignedInfo: the bytes that signatureValue signs.
    QByteArray signedInfo;
    QByteArray signatureValue;
    QByteArray digestValue;
    // A unique_ptr whose deleter is a function pointer cannot be default-constructed, so each
    // field starts as null with X509_free.
    X509Pointer signer = X509Pointer(nullptr, &X509_free);
    X509Pointer intermediate = X509Pointer(nullptr, &X509_free);
    X509Pointer root = X509Pointer(nullptr, &X509_free);

    // The count of four SHA-256 digests is one here, one inside EVP_DigestVerify, and one inside
    // each X509_verify over a certificate's signed part. The three RSA verifications are
    // SignedInfo, signer and intermediate.
    bool once() const
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (!EVP_Digest(signedData.constData(), static_cast<size_t>(signedData.size()), digest, &digestLength,
                        EVP_sha256(), nullptr))
            return false;
        // The computed digest is compared byte for byte with the decoded DigestValue.
        if (QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)) != digestValue)
            return false;

        // A new context is made and freed on every round, so its cost counts in the floor whether
        // verification succeeds or not.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // With no padding set, an RSA key verifies with PKCS#1 v1.5 over SHA-256. The first
        // floor.once() in main confirms that this matches the descriptor's signature.
        bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(signer.get())) == 1
                  && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signatureValue.constData()),
                                      static_cast<size_t>(signatureValue.size()),
                                      reinterpret_cast<const unsigned char*>(signedInfo.constData()),
                                      static_cast<size_t>(signedInfo.size()))
                         == 1;
        EVP_MD_CTX_free(context);

        // The chain check is the signer's signature under the intermediate's key, then the
        // intermediate's under the root's. The root's self-signature is left out, as OpenSSL does
        // for an anchor.
        ok = ok && X509_verify(signer.get(), X509_get0_pubkey(intermediate.get())) == 1;
        ok = ok && X509_verify(intermediate.get(), X509_get0_pubkey(root.get())) == 1;
        return ok;
    }
};

// The libraries' calls alone, each used the fastest way it allows: one parser
// kept for every round, the signer's key and the chain's store made once.
class LibraryRound
{
public:
    // The store and the untrusted stack are made once here and reused by every chain() call.
    LibraryRound(const QByteArray& descriptor, X509* signer, X509* intermediate, X509* root)
        : descriptor(descriptor), signerCertificate(signer), store(X509_STORE_new()), untrusted(sk_X509_new_null())
    {
        parser.setDoNamespaces(true);
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
        // X509_STORE_add_cert takes its own reference to the root.
        X509_STORE_add_cert(store, root);
        sk_X509_push(untrusted, intermediate);
        // sk_X509_push takes no reference, so one is added here to balance the sk_X509_pop_free in
        // the destructor.
        X509_up_ref(intermediate);
        // The public key is cloned once from a temporary wrapper, so no round extracts it from a
        // certificate.
        signerKey.reset(OpenSSLCryptoX509(signer).clonePublicKey());
    }
    ~LibraryRound()
    {
        sk_X509_pop_free(untrusted, X509_free);
        X509_STORE_free(store);
    }
    // Copies are deleted because two objects holding the same store and stack would free them
    // twice.
    LibraryRound(const LibraryRound&) = delete;
    LibraryRound& operator=(const LibraryRound&) = delete;

    // The parser is kept between calls; each parse replaces the document it held. The buffer is
    // not adopted, so the bytes stay owned by the descriptor member.
    bool parse()
    {
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(descriptor.constData()),
                                          static_cast<XMLSize_t>(descriptor.size()), u"", false);
        parser.parse(source);
        return parser.getErrorCount() == 0 && parser.getDocument();
    }

    // This works on whatever document the last parse() left, so parse must have succeeded first.
    // It fails unless exactly one ds:Signature element exists.
    bool signature()
    {
        xercesc::DOMDocument* document = parser.getDocument();
        xercesc::DOMNodeList* found = document->getElementsByTagNameNS(u"http://www.w3.org/2000/09/xmldsig#",
                                                                       u"Signature");
        if (!found || found->getLength() != 1)
            return false;
        XSECProvider provider;
        DSIGSignature* signature = provider.newSignatureFromDOM(document, found->item(0));
        signature->setIdByAttributeName(true);
        signature->load();
        // The key is supplied directly rather than from KeyInfo. A clone is passed because the
        // signature takes ownership of the key it is given.
        signature->setSigningKey(signerKey->clone());
        const bool ok = signature->verify();
        provider.releaseSignature(signature);
        return ok;
    }

    // A fresh context per call builds signer, then intermediate from the untrusted stack, then
    // root from the store.
    bool chain()
    {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        const bool ok = X509_STORE_CTX_init(context, store, signerCertificate, untrusted) == 1
                        && X509_verify_cert(context) == 1;
        X509_STORE_CTX_free(context);
        return ok;
    }

    // && keeps the required order and stops at the first failing step.
    bool once() { return parse() && signature() && chain(); }

private:
    // A copy is kept because the input source in parse() points into these bytes.
    QByteArray descriptor;
    X509* signerCertificate;
    X509_STORE* store;
    STACK_OF(X509)* untrusted;
    xercesc::XercesDOMParser parser;
    std::unique_ptr<XSECCryptoKey> signerKey;
};

// Rounds run in batches of ten until the time is spent, so the rate counts whole batches over the
// exact elapsed time. For example, 30000 rounds in 3.0 s gives 10000 per second. With seconds at
// or below zero no round runs and the rate is 0.
template <typename Body>
double perSecond(double seconds, Body body, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    qint64 rounds = 0;
    *ok = true;
    while (timer.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (int i = 0; i < 10; ++i)
            *ok = body() && *ok;
        rounds += 10;
    }
    return double(rounds) / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number converts to 0.
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 3.0;
    if (XmlDocument::init().isError() || !testpki::anchorIsDevRoot()) {
        std::fprintf(stderr, "needs the XML libraries and a build whose anchor is the development root\n");
        return 1;
    }

    const QByteArray descriptor = realisticDescriptor();
    if (descriptor.isEmpty())
        return 1;

    // All floor inputs are extracted once, before any timing.
    Floor floor;
    floor.signedData = canonical(descriptor, QStringLiteral("SignedData"));
    floor.signedInfo = canonical(descriptor, QStringLiteral("SignedInfo"));
    floor.signatureValue = QByteArray::fromBase64(elementText(descriptor, "SignatureValue"));
    floor.digestValue = QByteArray::fromBase64(elementText(descriptor, "DigestValue"));
    floor.signer = loadCertificate(QStringLiteral("signer-publisher"));
    floor.intermediate = loadCertificate(QStringLiteral("intermediate"));
    floor.root = loadCertificate(QStringLiteral("root"));
    // The floor must do the very operations that make the signature valid.
    if (!floor.once()) {
        std::fprintf(stderr, "the floor's operations do not verify the descriptor\n");
        return 1;
    }

    // The vendor comparison makes the whole check also prove the descriptor was parsed and its
    // content read.
    const auto check = [&] {
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOnlineFromArray(descriptor, kUrl);
        return loaded.isOk() && loaded.value()->getVendor() == QLatin1String("Torvi, a.s.");
    };
    if (!check()) {
        std::fprintf(stderr, "the descriptor is not accepted: %s\n",
                     qPrintable(OzloFile::loadOnlineFromArray(descriptor, kUrl).trace()));
        return 1;
    }

    std::printf("descriptor: %lld bytes, signed part %lld bytes canonical; chain of 3 (RSA 2048, 2048, anchor 3072)\n",
                static_cast<long long>(descriptor.size()), static_cast<long long>(floor.signedData.size()));
    // The raw pointers stay owned by floor, which is declared earlier and so destroyed after
    // libraries.
    LibraryRound libraries(descriptor, floor.signer.get(), floor.intermediate.get(), floor.root.get());
    if (!libraries.once()) {
        std::fprintf(stderr, "the libraries' calls alone do not verify the descriptor\n");
        return 1;
    }

    bool checkOk = false;
    bool floorOk = false;
    bool librariesOk = false;
    bool partsOk[3] = {false, false, false};
    const double checks = perSecond(seconds, check, &checkOk);
    const double floors = perSecond(seconds, [&] { return floor.once(); }, &floorOk);
    const double libraryRounds = perSecond(seconds, [&] { return libraries.once(); }, &librariesOk);
    // The parts are timed separately. signature() and chain() repeat on the document from the last
    // parse, so each part's rate excludes the others.
    const double parses = perSecond(seconds, [&] { return libraries.parse(); }, &partsOk[0]);
    const double signatures = perSecond(seconds, [&] { return libraries.signature(); }, &partsOk[1]);
    const double chains = perSecond(seconds, [&] { return libraries.chain(); }, &partsOk[2]);
    if (!checkOk || !floorOk || !librariesOk || !partsOk[0] || !partsOk[1] || !partsOk[2]) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    std::printf("whole check (parse, signature, chain, publisher): %10.0f checks/s  %8.1f us each\n", checks,
                1e6 / checks);
    std::printf("floor (3 RSA verifications, 4 SHA-256 digests):   %10.0f rounds/s  %8.1f us each\n", floors,
                1e6 / floors);
    std::printf("libraries' calls alone (parse, signature, chain): %10.0f rounds/s  %8.1f us each\n", libraryRounds,
                1e6 / libraryRounds);
    std::printf("  Xerces-C parse %.1f us, XML-Security-C signature %.1f us, OpenSSL chain %.1f us\n", 1e6 / parses,
                1e6 / signatures, 1e6 / chains);
    // rounds per second inverted is time per round, so floors over checks is a check's time over
    // the floor's. For example, 2000 floors and 500 checks per second give 4.0.
    std::printf("ratio: the whole check takes %.1f times the floor\n", floors / checks);
    std::printf("ratio: the libraries' calls alone take %.1f times the floor\n", floors / libraryRounds);
    std::printf("ratio: the whole check takes %.2f times the libraries' calls alone\n", libraryRounds / checks);
    return 0;
}
