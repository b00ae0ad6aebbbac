/*
 * Checks that XmlDocument::verify validates the XML signature at a given position, returns the
 * certificates from its key information in document order, and reports through SignatureCoverage
 * which elements the signature vouches for. Helpers build descriptors signed by the test PKI and
 * parse them into an XmlDocument. Each test then calls verify(index, optional coverage) and
 * inspects the Result: ok with an empty list where no signature sits at that index, ok with the
 * chain where it verifies, or an error whose developer message names the failing step.
 * ConnectionCounter runs a loopback server on its own thread so the tests can detect whether
 * verification tried to fetch anything over the network.
 */
#include <QAtomicInt>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "testenvironment.h"
#include "testpki.h"
#include "descriptor/xml/xmldocument.h"

namespace {

// Returns null after printing the error trace, so callers' QVERIFY(document) fails with the
// parser's reason visible in the test output.
std::unique_ptr<XmlDocument> parse(const QByteArray& xml)
{
    Result<XmlDocument*> result = XmlDocument::newInstance(xml);
    if (result.isError()) {
        qWarning().noquote() << result.trace();
        return nullptr;
    }
    // The caller takes ownership of the raw pointer from the Result.
    return std::unique_ptr<XmlDocument>(result.value());
}

// Loads a named certificate from the test PKI as PEM, for comparing against what verify returns.
QSslCertificate certificate(const QString& name)
{
    return QSslCertificate(testpki::certificatePem(name), QSsl::Pem);
}

// A descriptor signed over its SignedData by the signer, with the chain
// after the signer's certificate in the key information.
QByteArray signedDescriptor(const QString& signer = QStringLiteral("signer"), const QStringList& chain = {})
{
    // The template's reference points at the "signed-data" identifier, and SignedData is passed to
    // sign, which presumably uses it as the element carrying that identifier.
    testpki::Descriptor descriptor;
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    QString error;
    const QByteArray signedXml = testpki::sign(descriptor.toXml(), signer, chain, {QStringLiteral("SignedData")}, &error);
    // An empty result means signing failed; it is still returned so that callers' emptiness checks
    // or parse failures stop the test.
    if (signedXml.isEmpty())
        qWarning().noquote() << error;
    return signedXml;
}

// Accepts TCP connections on 127.0.0.1 in a thread of its own, answers each
// with an empty 404 and counts them; it sees whoever tries to fetch from it,
// also while the test's own thread is blocked.
class ConnectionCounter : public QThread
{
public:
    // Blocks until run() has published the listening port, so url() never yields port 0.
    ConnectionCounter()
    {
        start();
        while (port.loadAcquire() == 0)
            QThread::msleep(5);
    }
    // quit() ends the event loop in run() and wait() joins the thread, so the server and its
    // sockets are destroyed on their own thread before this object goes.
    ~ConnectionCounter() override
    {
        quit();
        wait();
    }

    QByteArray url(const QByteArray& path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port.loadAcquire()) + path;
    }

    // Incremented on the server thread and read by the test thread, hence atomic.
    QAtomicInt connections;

protected:
    // The server and its sockets live on this thread's event loop, so connections are accepted and
    // counted even while the test thread sleeps or blocks inside verify.
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            // One newConnection signal can stand for several queued connections, so all pending
            // ones are drained and each is counted once.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connections.fetchAndAddOrdered(1);
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->flush();
                socket->disconnectFromHost();
            }
        });
        // Published with release only after listen and the connect, so a constructor that sees a
        // nonzero port finds the server ready.
        port.storeRelease(server.serverPort());
        exec();
    }

private:
    // Stays 0 until run() stores the real port.
    QAtomicInt port;
};

} // namespace

class TestXmlSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The library must be initialised before any document is parsed; the second check prints
        // the PKI directory when the signer's certificate cannot be found.
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY2(!testpki::certificatePem(QStringLiteral("signer")).isEmpty(), qPrintable(testpki::dir()));
    }

    void documentsWithoutSignature_data()
    {
        QTest::addColumn<QByteArray>("xml");
        testpki::Descriptor plain;
        QTest::newRow("no signature") << plain.toXml();
        testpki::Descriptor otherNamespace;
        // A Signature element outside the XML-DSig namespace is not treated as a signature, so
        // verify finds none.
        otherNamespace.signatures = "<Signature xmlns=\"urn:example:not-xmldsig\"><SignedInfo/></Signature>";
        QTest::newRow("signature in another namespace") << otherNamespace.toXml();
    }

    void documentsWithoutSignature()
    {
        QFETCH(QByteArray, xml);
        const auto document = parse(xml);
        QVERIFY(document);
        // Absence of a signature is not an error: verify returns ok with no certificates.
        const Result<QList<QSslCertificate>> result = document->verify(0);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QVERIFY(result.value().isEmpty());
    }

    void validSignatureGivesItsCertificates()
    {
        const auto document = parse(signedDescriptor());
        QVERIFY(document);
        SignatureCoverage coverage;
        // The coverage argument is optional and is filled in as a side result of a successful
        // verification.
        const Result<QList<QSslCertificate>> result = document->verify(0, &coverage);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(result.value(), QList<QSslCertificate>{certificate(QStringLiteral("signer"))});

        // What it vouches for: the SignedData element and what lies inside.
        const XmlElement signedData = document->getDocumentElement().singleElement({QStringLiteral("SignedData")});
        // A reference to one element gives exactly that element; descendants count as covered,
        // while its ancestors, such as the root, do not.
        QVERIFY(!coverage.wholeDocument);
        QCOMPARE(coverage.elements.size(), 1);
        QCOMPARE(coverage.elements.first().domElement(), signedData.domElement());
        QVERIFY(coverage.covers(signedData.singleElement({QStringLiteral("Information"), QStringLiteral("Id")})));
        QVERIFY(!coverage.covers(document->getDocumentElement()));

        // Positions past the last signature, and negative ones, hold none.
        for (int index : {1, 2, -1}) {
            // Out-of-range indices, including negative ones, are treated like a document without a
            // signature rather than as errors.
            const Result<QList<QSslCertificate>> none = document->verify(index);
            QVERIFY(none.isOk());
            QVERIFY(none.value().isEmpty());
        }
    }

    void keyInformationKeepsTheChainInOrder()
    {
        // Signed by signer-publisher with intermediate following it in the key information; the
        // expected result keeps that order.
        QByteArray xml = signedDescriptor(QStringLiteral("signer-publisher"), {QStringLiteral("intermediate")});
        QVERIFY(!xml.isEmpty());
        // Line breaks, carriage returns and blanks inside the Base64 text are
        // skipped; the key information is not signed, so the signature holds.
        const qsizetype keyInfo = xml.indexOf("<KeyInfo>");
        QVERIFY(keyInfo > 0);
        // Only text from KeyInfo onward is altered, leaving SignedInfo and the signed content
        // byte-identical; each "\n" becomes a CRLF plus a space and a tab.
        xml = xml.left(keyInfo) + xml.mid(keyInfo).replace("\n", "\r\n \t ");

        const auto document = parse(xml);
        QVERIFY(document);
        const Result<QList<QSslCertificate>> result = document->verify(0);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        const QList<QSslCertificate> expected = {certificate(QStringLiteral("signer-publisher")),
                                                 certificate(QStringLiteral("intermediate"))};
        QCOMPARE(result.value(), expected);
    }

    void secondSignatureIsCheckedOnItsOwn()
    {
        // Both copies start from a default Descriptor, so each extracted Signature element's
        // reference still matches the SignedData of the combined document, as the ok results below
        // confirm.
        const QByteArray first = testpki::signatureElement(signedDescriptor(QStringLiteral("other-publisher")));
        const QByteArray second = testpki::signatureElement(signedDescriptor(QStringLiteral("signer")));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        testpki::Descriptor descriptor;
        descriptor.signatures = first + "\n" + second;
        const auto document = parse(descriptor.toXml());
        QVERIFY(document);

        const Result<QList<QSslCertificate>> atZero = document->verify(0);
        QVERIFY2(atZero.isOk(), qPrintable(atZero.trace()));
        // value(0) yields a default certificate on an empty list, so a missing result fails the
        // comparison instead of crashing.
        QCOMPARE(atZero.value().value(0), certificate(QStringLiteral("other-publisher")));
        const Result<QList<QSslCertificate>> atOne = document->verify(1);
        QVERIFY2(atOne.isOk(), qPrintable(atOne.trace()));
        QCOMPARE(atOne.value().value(0), certificate(QStringLiteral("signer")));
        const Result<QList<QSslCertificate>> atTwo = document->verify(2);
        QVERIFY(atTwo.isOk());
        QVERIFY(atTwo.value().isEmpty());
    }

    void keyValueWithoutCertificateIsRefused()
    {
        testpki::Descriptor descriptor;
        // KeyValue instead of X509Data: signing fills in the raw RSA key (checked below), leaving
        // no certificate to return, so verify refuses it.
        descriptor.signatures = testpki::signatureTemplate("#signed-data", {testpki::exclusiveC14nTransform},
                                                           "<KeyValue/>");
        QString error;
        const QByteArray xml = testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                                             {QStringLiteral("SignedData")}, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        QVERIFY(xml.contains("RSAKeyValue"));
        const auto document = parse(xml);
        QVERIFY(document);
        const Result<QList<QSslCertificate>> result = document->verify(0);
        QVERIFY(result.isError());
        QCOMPARE(result.devMessage(), QStringLiteral("KeyInfo is empty"));
    }

    void tamperedDocumentsFail_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("message");

        const QByteArray signedXml =
            signedDescriptor(QStringLiteral("signer-publisher"), {QStringLiteral("intermediate")});
        QByteArray changedByte = signedXml;
        // Changing the version alters the signed content, so the digest for the "#signed-data"
        // reference no longer matches and the message names that reference.
        changedByte.replace("<Version>3.1.4</Version>", "<Version>3.1.5</Version>");
        QTest::newRow("changed byte in the signed text") << changedByte << QStringLiteral("Reference URI=\"#signed-data\"");

        // With the CA listed first, the CA's key is used and the signed
        // information does not verify with it.
        const QRegularExpression certificates(QStringLiteral("<X509Certificate>[^<]*</X509Certificate>"));
        QList<QByteArray> found;
        for (const QRegularExpressionMatch& match : certificates.globalMatch(QString::fromLatin1(signedXml)))
            found.append(match.captured().toLatin1());
        // Exactly two certificates are expected: the signer's first and the intermediate second.
        QCOMPARE(found.size(), 2);
        QByteArray caFirst = signedXml;
        // A three-step swap through a placeholder, because replacing the first with the second
        // directly would make both entries identical.
        caFirst.replace(found.at(0), "@@SIGNER@@");
        caFirst.replace(found.at(1), found.at(0));
        caFirst.replace("@@SIGNER@@", found.at(1));
        QTest::newRow("CA certificate before the signer's") << caFirst << QStringLiteral("Validation of <SignedInfo> failed");

        QByteArray changedValue = signedXml;
        // Offset of the first Base64 character of the signature value; flipping it between 'A' and
        // 'B' guarantees a change whatever the character was.
        const qsizetype value = changedValue.indexOf("<SignatureValue>") + int(strlen("<SignatureValue>"));
        changedValue[value] = changedValue.at(value) == 'A' ? 'B' : 'A';
        QTest::newRow("changed signature value") << changedValue << QStringLiteral("Validation of <SignedInfo> failed");
    }

    void tamperedDocumentsFail()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, message);
        const auto document = parse(xml);
        QVERIFY(document);
        const Result<QList<QSslCertificate>> result = document->verify(0);
        QVERIFY(result.isError());
        QVERIFY2(result.devMessage().contains(message), qPrintable(result.devMessage()));
        // A failed verification returns no certificates at all, not a partial chain.
        QVERIFY(result.value().isEmpty());
    }

    // Only references that leave their target as it is count, and only
    // identifiers that name exactly one element.
    void coverageOfReferences_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("wholeDocument");
        QTest::addColumn<QString>("coveredElement");

        testpki::Descriptor whole;
        whole.signatures = testpki::documentSignatureTemplate();
        // An empty reference URI signs the whole document, so wholeDocument is set and no single
        // element is listed.
        QTest::newRow("empty URI") << testpki::sign(whole.toXml(), QStringLiteral("signer")) << true << QString();

        testpki::Descriptor information;
        // Referencing the "information" identifier limits coverage to the Information element
        // alone.
        information.signatures = testpki::elementSignatureTemplate("information");
        QTest::newRow("Information only")
            << testpki::sign(information.toXml(), QStringLiteral("signer"), {}, {QStringLiteral("Information")})
            << false << QStringLiteral("Information");

        QByteArray duplicate = signedDescriptor();
        // A second element inside the root Ozlo now carries "signed-data"; verification still
        // succeeds, but the ambiguous identifier yields no covered element.
        duplicate.replace("</Ozlo>", "<Extra Id=\"signed-data\"/></Ozlo>");
        QTest::newRow("identifier on two elements") << duplicate << false << QString();

    }

    void coverageOfReferences()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, wholeDocument);
        QFETCH(QString, coveredElement);
        const auto document = parse(xml);
        QVERIFY(document);
        SignatureCoverage coverage;
        const Result<QList<QSslCertificate>> result = document->verify(0, &coverage);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QVERIFY(!result.value().isEmpty());
        QCOMPARE(coverage.wholeDocument, wholeDocument);
        QStringList covered;
        for (const XmlElement& element : coverage.elements)
            covered.append(element.localName());
        // An empty coveredElement column means no element is expected in the coverage list.
        QCOMPARE(covered, coveredElement.isEmpty() ? QStringList() : QStringList{coveredElement});
    }

    // The enveloped transform leaves the signature out of what it signs, so
    // nothing inside a Signature element counts as covered, even where the
    // signature lies inside the covered element.
    void signatureContentIsNeverCovered()
    {
        testpki::Descriptor descriptor;
        // The signature sits inside SignedData itself, so the enveloped transform is needed for
        // the digest to stay valid.
        descriptor.signedContent +=
            testpki::signatureTemplate("#signed-data", {testpki::envelopedTransform, testpki::exclusiveC14nTransform});
        QString error;
        QByteArray xml = testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {}, {QStringLiteral("SignedData")},
                                       &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        // Content added inside the signature after signing is dropped by the enveloped transform,
        // so the signature still verifies; Added must nonetheless not count as covered.
        xml.replace("</Signature>", "<Object><Added/></Object></Signature>");

        const auto document = parse(xml);
        QVERIFY(document);
        SignatureCoverage coverage;
        const Result<QList<QSslCertificate>> result = document->verify(0, &coverage);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QVERIFY(!result.value().isEmpty());

        const XmlElement root = document->getDocumentElement();
        const XmlElement signedData = root.singleElement({QStringLiteral("SignedData")});
        QVERIFY(coverage.covers(signedData));
        QVERIFY(coverage.covers(signedData.singleElement({QStringLiteral("Information"), QStringLiteral("Id")})));
        const XmlElement signature = root.singleElement({QStringLiteral("Signature")});
        const XmlElement added = root.singleElement({QStringLiteral("Added")});
        QVERIFY(signature.isValid() && added.isValid());
        QVERIFY(!coverage.covers(signature));
        QVERIFY(!coverage.covers(added));
    }

    // A reference or a key retrieval that points outside the document must
    // not make the launcher fetch anything; the signature simply fails.
    void externalReferencesAreNeverFetched_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("insertion");

        // @URL@ is replaced with the counter's address at test time; the digest value is a
        // placeholder, since the reference should never be resolved.
        QTest::newRow("reference") << QByteArray("/data") << QByteArray("</SignedInfo>")
                                   << QByteArray("<Reference URI=\"@URL@\">"
                                                 "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                                 "<DigestValue>AAAA</DigestValue></Reference>");
        // This row has no @URL@, so the path is unused; a reference with no URI must still produce
        // no connection.
        QTest::newRow("reference without URI") << QByteArray("/") << QByteArray("</SignedInfo>")
                                               << QByteArray("<Reference>"
                                                             "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                                             "<DigestValue>AAAA</DigestValue></Reference>");
        // A RetrievalMethod placed just before X509Data inside KeyInfo asks for key material from
        // the server.
        QTest::newRow("key retrieval") << QByteArray("/key") << QByteArray("<X509Data>")
                                       << QByteArray("<RetrievalMethod URI=\"@URL@\"/>");
    }

    void externalReferencesAreNeverFetched()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, insertion);
        // A fresh server for each row, so its count starts at 0.
        ConnectionCounter server;
        QByteArray xml = signedDescriptor();
        QVERIFY(xml.contains(before));
        // The insertion is copied before the URL is substituted, and the result goes immediately
        // in front of the marker.
        xml.replace(before, QByteArray(insertion).replace("@URL@", server.url(path)) + before);

        const auto document = parse(xml);
        QVERIFY(document);
        const Result<QList<QSslCertificate>> result = document->verify(0);
        QVERIFY(result.isError());
        // Gives any connection attempt time to reach the counter thread before the count is read.
        QThread::msleep(200);
        QCOMPARE(server.connections.loadAcquire(), 0);
    }

    // The control for the test above: left to itself, the library does fetch.
    void libraryAloneWouldFetch()
    {
        ConnectionCounter server;
        QByteArray xml = signedDescriptor();
        xml.replace("</SignedInfo>", "<Reference URI=\"" + server.url("/data")
                                         + "\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                           "<DigestValue>AAAA</DigestValue></Reference></SignedInfo>");
        const auto document = parse(xml);
        QVERIFY(document);
        xercesc::DOMElement* signatureElement =
            document->getSingleElementNS(QString::fromLatin1(testpki::signatureNamespace), QStringLiteral("Signature"));
        QVERIFY(signatureElement);
        XSECProvider provider;
        DSIGSignature* signature = nullptr;
        try {
            signature = provider.newSignatureFromDOM(signatureElement->getOwnerDocument(), signatureElement);
            // Lets "#signed-data" resolve through Id attributes, as in a normal verification.
            signature->setIdByAttributeName(true);
            signature->load();
            // With no key set this throws, but only after the references have been dereferenced,
            // which is what triggers the fetch.
            signature->verify();
        } catch (...) {
            // Without a key it fails after the references; the fetch is what counts.
        }
        // The provider created the signature and must release it.
        if (signature)
            provider.releaseSignature(signature);
        // Polls for up to 60 seconds, since the fetch happens asynchronously to the server thread.
        QTRY_VERIFY_WITH_TIMEOUT(server.connections.loadAcquire() > 0, 60000);
    }
};

MOVANTA_TEST_MAIN_CORE(TestXmlSignature)
#include "tst_xmlsignature.moc"
