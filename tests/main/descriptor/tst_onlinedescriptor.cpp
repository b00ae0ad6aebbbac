/*
 * Tests OzloFile::loadOnlineFromArray, which parses fetched descriptor bytes, checks their XML
 * signatures and the signer's chain and publisher, and returns the descriptor or an error Result.
 * Signed inputs come from testpki::sign applied to a testpki::Descriptor, either as an element
 * signature over the part with a given Id or as a signature over the whole document. Cases then
 * alter the bytes and compare what the loaded descriptor gives: its signer, URL, actions and
 * dependencies, or, on refusal, the error chain, the logged warnings and the user texts. init
 * makes every unexpected warning fail the test, and it skips all but three slots unless the
 * built-in anchor is the development root.
 */
#include <QRegularExpression>

#include <thread>
#include <vector>

#include <openssl/x509_vfy.h>

#include "descriptor/ozlofile.h"
#include "testenvironment.h"
#include "testpki.h"

namespace {

// The URL most loads claim to come from; relative references such as archive and dependency paths
// resolve against it.
const QUrl kFetchUrl(QStringLiteral("https://ep.torvi.sk/products/podpisovac/ozlo.xml"));
// The headline user text of every refusal; the specific reason arrives through the innermost
// cause.
const QString kRefused = QStringLiteral("Kontrola vydavateľa aplikácie zlyhala.");

QSslCertificate certificate(const QString& name)
{
    return QSslCertificate(testpki::certificatePem(name), QSsl::Pem);
}

// The descriptor with an element signature over SignedData (or the element
// with the identifier) by the signer, the chain after it.
QByteArray signedOver(testpki::Descriptor descriptor, const QByteArray& id = "signed-data",
                      const QString& signer = QStringLiteral("signer"), const QStringList& chain = {})
{
    // Replaces the descriptor's signatures with one template that references id; by default that
    // is the SignedData element.
    descriptor.signatures = testpki::elementSignatureTemplate(id);
    QString error;
    const QByteArray xml = testpki::sign(descriptor.toXml(), signer, chain,
                                         {QStringLiteral("SignedData"), QStringLiteral("Information")}, &error);
    // An empty result is logged and returned, and callers check for empty XML; under failOnWarning
    // the warning also fails the test.
    if (xml.isEmpty())
        qWarning().noquote() << error;
    return xml;
}

// A document template instead, so the signature covers the whole document, including attributes of
// the document element such as href.
QByteArray signedWhole(testpki::Descriptor descriptor, const QString& signer = QStringLiteral("signer"))
{
    descriptor.signatures = testpki::documentSignatureTemplate();
    QString error;
    const QByteArray xml = testpki::sign(descriptor.toXml(), signer, {}, {}, &error);
    if (xml.isEmpty())
        qWarning().noquote() << error;
    return xml;
}

// A SignedData with the expected id, vendor and version but an action path of its own, put into
// signed documents unsigned to see whether the readers pick it up.
const QByteArray kForgedSignedData =
    "<SignedData><Information><Id>sk.torvi.ep.podpisovac</Id><Vendor>Torvi, a.s.</Vendor>"
    "<Version>3.1.4</Version></Information>"
    "<Actions><Action><Id>run</Id><Path>/tmp/evil</Path></Action></Actions></SignedData>";

// A Dependencies element with one dependency (%1).
const QString kDependencies = QStringLiteral("<Dependencies><Dependency>%1</Dependency></Dependencies>");

// The signed SignedData element of a signed descriptor, as text.
QByteArray signedDataElement(const QByteArray& xml)
{
    // Cuts from the first "<SignedData" through the first "</SignedData>" after it. For a start at
    // 40 and an end tag at 300, the length is 300 + 13 - 40 = 273.
    const qsizetype start = xml.indexOf("<SignedData");
    const QByteArray end = "</SignedData>";
    return xml.mid(start, xml.indexOf(end, start) + end.size() - start);
}

} // namespace

class TestOnlineDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY2(!testpki::certificatePem(QStringLiteral("signer")).isEmpty(), qPrintable(testpki::dir()));
    }

    void init()
    {
        // Every warning must be one that the test expects.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // These three slots are refused before any certificate is checked, so they run whichever
        // anchor the build compiled in.
        static const QList<QByteArray> withoutAnchor = {"relativeUrlFailsBeforeParsing",
                                                        "brokenXmlFailsWithTheParseError",
                                                        "unsignedDescriptorIsRefusedQuietly"};
        if (!testpki::anchorIsDevRoot() && !withoutAnchor.contains(QTest::currentTestFunction()))
            QSKIP("the built-in anchor is not the development root");
    }

    // A relative URL is refused first, with its own message, no user text and no cause, even
    // though the bytes are not XML.
    void relativeUrlFailsBeforeParsing()
    {
        const auto result = OzloFile::loadOnlineFromArray("not xml at all", QUrl(QStringLiteral("products/ozlo.xml")));
        QVERIFY(result.isError());
        QCOMPARE(result.devMessage(), QStringLiteral("URL \"products/ozlo.xml\" must be absolute"));
        QVERIFY(result.userMessage().text.isEmpty());
        QVERIFY(!result.cause());
    }

    void brokenXmlFailsWithTheParseError_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("reason");
        // An empty reason matches any parse error text, since every string contains the empty one.
        QTest::newRow("mismatched end tag") << QByteArray("<Ozlo><SignedData></Ozlo>") << QString();
        // Refused while parsing, long before any signature is looked at.
        const int depth = 100000;
        // The expected reason names a limit of 100 levels, far below the 100,000 built here.
        QTest::newRow("nested 100,000 levels deep")
            << QByteArray("<Ozlo>" + QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth) + "</Ozlo>")
            << QStringLiteral("nested deeper than 100 levels");
    }

    void brokenXmlFailsWithTheParseError()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, reason);
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY(result.isError());
        // The outer Result carries no text of its own, for developer or user; the parse error is
        // only its cause.
        QVERIFY(result.devMessage().isEmpty());
        QVERIFY(result.userMessage().text.isEmpty());
        QVERIFY(result.cause());
        const QString parseError = result.cause()->devMessage();
        QVERIFY2(parseError.startsWith(QStringLiteral("SAXParseException: ")), qPrintable(parseError));
        QVERIFY2(parseError.contains(reason), qPrintable(parseError));
    }

    void unsignedDescriptorIsRefusedQuietly()
    {
        // Unsigned input gets the general refusal with no advice and no developer message, and it
        // logs no warning, which failOnWarning enforces.
        const auto result = OzloFile::loadOnlineFromArray(testpki::Descriptor().toXml(), kFetchUrl);
        QVERIFY(result.isError());
        QCOMPARE(result.userMessage().text, kRefused);
        QVERIFY(result.userMessage().advice.isEmpty());
        QVERIFY(result.devMessage().isEmpty());
    }

    void signedDescriptorIsAccepted()
    {
        const QByteArray xml = signedOver(testpki::Descriptor());
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        const QSharedPointer<OzloFile> descriptor = result.value();
        QCOMPARE(descriptor->getSignerCertificate(), certificate(QStringLiteral("signer")));
        QCOMPARE(descriptor->getUrl(), kFetchUrl);
        QCOMPARE(descriptor->getId(), QStringLiteral("sk.torvi.ep.podpisovac"));
        QCOMPARE(descriptor->getVendor(), QStringLiteral("Torvi, a.s."));
        QVERIFY(!descriptor->isRegistered());
        QVERIFY(descriptor->getLocalPath().isEmpty());
        QCOMPARE(descriptor->getActions().value(0).getPath(), QStringLiteral("bin/podpisovac"));
    }

    // The signer's fingerprint, and whether the Dependencies that the
    // readers read lie outside what the accepted signature covers.
    void signerAndDependencyCoverage_data()
    {
        // hasUnsignedDependencies is expected only when Dependencies lie outside an element
        // signature over SignedData; a whole-document signature covers them wherever they are.
        QTest::addColumn<bool>("wholeDocument");
        QTest::addColumn<bool>("insideSignedData");
        QTest::addColumn<bool>("withDependencies");
        QTest::addColumn<bool>("unsignedDependencies");

        QTest::addRow("outside SignedData") << false << false << true << true;
        QTest::addRow("inside SignedData") << false << true << true << false;
        QTest::addRow("whole document signed") << true << false << true << false;
        QTest::addRow("no dependencies") << false << false << false << false;
    }

    void signerAndDependencyCoverage()
    {
        QFETCH(bool, wholeDocument);
        QFETCH(bool, insideSignedData);
        QFETCH(bool, withDependencies);
        QFETCH(bool, unsignedDependencies);

        testpki::Descriptor descriptor;
        const QByteArray dependencies = kDependencies.arg(QStringLiteral("https://ep.torvi.sk/lib.xml")).toUtf8();
        if (withDependencies && insideSignedData)
            descriptor.signedContent += dependencies;
        else if (withDependencies)
            descriptor.outside = dependencies;
        const auto result = OzloFile::loadOnlineFromArray(
            wholeDocument ? signedWhole(descriptor) : signedOver(descriptor), kFetchUrl);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(result.value()->getDependencies().size(), withDependencies ? 1 : 0);
        QCOMPARE(result.value()->hasUnsignedDependencies(), unsignedDependencies);
        // The fingerprint is the lowercase hex SHA-256 of the DER certificate, checked against
        // testpki's value and against Qt's own digest.
        QCOMPARE(result.value()->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
        QCOMPARE(result.value()->getSignerFingerprint(),
                 certificate(QStringLiteral("signer")).digest(QCryptographicHash::Sha256).toHex());
    }

    void signerBelowAnIntermediateWithConstraints()
    {
        const QByteArray xml = signedOver(testpki::Descriptor(), "signed-data", QStringLiteral("signer-publisher"),
                                          {QStringLiteral("intermediate")});
        const auto accepted = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY2(accepted.isOk(), qPrintable(accepted.trace()));
        QCOMPARE(accepted.value()->getSignerCertificate(), certificate(QStringLiteral("signer-publisher")));

        // The same bytes fetched from a host that its URL patterns do not allow.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid certificate #0\n")));
        const auto elsewhere = OzloFile::loadOnlineFromArray(xml, QUrl(QStringLiteral("https://mirror.example/ozlo.xml")));
        QVERIFY(elsewhere.isError());
        QCOMPARE(elsewhere.userMessage().text, kRefused);
    }

    // Checks on several threads at once share the trust store and the
    // decoded certificates; each descriptor still gets its own signer.
    void concurrentChecksKeepTheirOwnSigners()
    {
        // Two descriptors with different signers and chains, so a mix-up between concurrent checks
        // shows as a wrong signer.
        const QByteArray descriptors[] = {
            signedOver(testpki::Descriptor()),
            signedOver(testpki::Descriptor(), "signed-data", QStringLiteral("signer-publisher"),
                       {QStringLiteral("intermediate")})};
        const QByteArray signers[] = {certificate(QStringLiteral("signer")).toDer(),
                                      certificate(QStringLiteral("signer-publisher")).toDer()};
        constexpr int kThreads = 4;
        constexpr int kRounds = 10;
        // Failures are collected per thread and checked after the join, on the test thread, since
        // a failed check there returns from the slot.
        std::vector<QStringList> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    // The threads alternate between the two descriptors; thread 1, for example,
                    // loads descriptor 1 in round 0 and descriptor 0 in round 1.
                    const int which = (t + round) % 2;
                    const auto result = OzloFile::loadOnlineFromArray(descriptors[which], kFetchUrl);
                    if (result.isError())
                        failures[t].append(result.trace());
                    else if (result.value()->getSignerCertificate().toDer() != signers[which])
                        failures[t].append(QStringLiteral("descriptor %1 got another signer").arg(which));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const QStringList& failed : failures)
            QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    }

    void firstRejectedSecondAccepted()
    {
        // Each Signature element is taken from its own signed copy, and both are placed into one
        // unsigned descriptor: the other publisher's first, then the valid signer's.
        const QByteArray first = testpki::signatureElement(signedOver(testpki::Descriptor(), "signed-data",
                                                                      QStringLiteral("other-publisher")));
        const QByteArray second = testpki::signatureElement(signedOver(testpki::Descriptor()));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        testpki::Descriptor descriptor;
        descriptor.signatures = first + "\n" + second;

        // Only signature #0 is refused and logged; the search goes on and accepts the second one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid certificate #0\n")));
        const auto result = OzloFile::loadOnlineFromArray(descriptor.toXml(), kFetchUrl);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(result.value()->getSignerCertificate(), certificate(QStringLiteral("signer")));
    }

    void invalidSignatureIsPassedOverSilently()
    {
        QByteArray xml = signedOver(testpki::Descriptor());
        // Changing one letter of the signed action path breaks the reference digest; unlike a
        // refused signer, this logs no warning.
        xml.replace("bin/podpisovac", "bin/podpisovaC");
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY(result.isError());
        QCOMPARE(result.userMessage().text, kRefused);
    }

    // Each rejected signer is logged with the reason, and nothing is accepted.
    void rejectedSigners_data()
    {
        // The reason column is the text expected at the end of the warning. An empty reason
        // matches any warning that starts with the index line.
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("reason");

        const QString id = QStringLiteral("sk.torvi.ep.podpisovac");
        auto reason = [](int error) { return QString::fromUtf8(X509_verify_cert_error_string(error)); };
        QTest::newRow("no extended key usage") << "signer-noeku" << QStringList() << id << reason(X509_V_ERR_INVALID_PURPOSE);
        QTest::newRow("TLS intermediate") << "signer-serverauth-ca" << QStringList{"intermediate-serverauth"} << id
                                          << reason(X509_V_ERR_INVALID_PURPOSE);
        QTest::newRow("unknown issuer") << "signer-foreign" << QStringList{"foreign-root"} << id
                                        << reason(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
        QTest::newRow("expired") << "signer-expired" << QStringList() << id << reason(X509_V_ERR_CERT_HAS_EXPIRED);
        QTest::newRow("other publisher") << "other-publisher" << QStringList() << id << QString();
        // The constrained signer may sign only some product ids, and this id is not one of them.
        QTest::newRow("constrained signer, other product")
            << "signer-constrained" << QStringList() << "com.other.tool" << QString();
    }

    void rejectedSigners()
    {
        QFETCH(QString, signer);
        QFETCH(QStringList, chain);
        QFETCH(QString, id);
        QFETCH(QString, reason);

        testpki::Descriptor descriptor;
        // The id is swapped before signing, so the signature covers the new id and only the
        // signer's limits can refuse it.
        descriptor.information.replace("sk.torvi.ep.podpisovac", id.toUtf8());
        const QByteArray xml = signedOver(descriptor, "signed-data", signer, chain);
        QVERIFY(!xml.isEmpty());
        // The warning must begin with the index line and contain the escaped reason after it, with
        // anything in between.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Invalid certificate #0\n(.|\n)*")
                                                + QRegularExpression::escape(reason)));
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY(result.isError());
        QCOMPARE(result.userMessage().text, kRefused);
    }

    // Whatever refuses a descriptor, its error chain says why: in the log's
    // trace, where no link is without a message, and in the innermost user
    // text that the launch shows below the headline.
    void everyRefusalSaysWhy_data()
    {
        // The columns give the XML, whether a warning is logged, a text the trace must contain,
        // and the innermost user text.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("userReason");

        auto libraryText = [](int error) { return QString::fromUtf8(X509_verify_cert_error_string(error)); };
        auto signedBy = [](const QString& signer, const QStringList& chain = {}, const QByteArray& id = {}) {
            testpki::Descriptor descriptor;
            if (!id.isEmpty())
                descriptor.information.replace("sk.torvi.ep.podpisovac", id);
            return signedOver(descriptor, "signed-data", signer, chain);
        };
        const QString untrusted = QStringLiteral("Súbor nepodpísal dôveryhodný vydavateľ.");

        // Failures of the signature itself are not logged; the certificate and publisher refusals
        // further down are.
        QTest::newRow("not signed at all") << testpki::Descriptor().toXml() << false
                                           << QStringLiteral("The descriptor is not signed")
                                           << QStringLiteral("Súbor nie je podpísaný.");
        QByteArray changed = signedOver(testpki::Descriptor());
        changed.replace("bin/podpisovac", "bin/podpisovaC");
        QTest::newRow("digest does not verify") << changed << false << QStringLiteral("Signature #0 does not verify")
                                                << QStringLiteral("Podpis súboru nie je platný.");
        QByteArray changedValue = signedOver(testpki::Descriptor());
        // Points at the first character of the signature value. Swapping it between 'A' and 'B'
        // keeps the value valid base64, so the signature check fails rather than decoding.
        const qsizetype value = changedValue.indexOf("<SignatureValue>") + int(strlen("<SignatureValue>"));
        changedValue[value] = changedValue.at(value) == 'A' ? 'B' : 'A';
        QTest::newRow("signature value does not verify")
            << changedValue << false << QStringLiteral("Validation of <SignedInfo> failed")
            << QStringLiteral("Podpis súboru nie je platný.");
        // Signed over the Information element only: the signature holds, but the rest of what the
        // readers use lies outside it.
        QTest::newRow("part of what is read is unsigned")
            << signedOver(testpki::Descriptor(), "information") << false
            << QStringLiteral("Signature #0 does not cover all that the descriptor's readers read")
            << QStringLiteral("Podpis súboru nepokrýva celý jeho obsah.");
        QTest::newRow("issuer is not the anchor")
            << signedBy(QStringLiteral("signer-foreign"), {QStringLiteral("foreign-root")}) << true
            << libraryText(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) << untrusted;
        QTest::newRow("issuer missing") << signedBy(QStringLiteral("signer-foreign")) << true
                                        << libraryText(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) << untrusted;
        QTest::newRow("not for code signing")
            << signedBy(QStringLiteral("signer-noeku")) << true << libraryText(X509_V_ERR_INVALID_PURPOSE)
            << QStringLiteral("Certifikát, ktorým je súbor podpísaný, nie je určený na podpisovanie aplikácií.");
        QTest::newRow("expired") << signedBy(QStringLiteral("signer-expired")) << true
                                 << libraryText(X509_V_ERR_CERT_HAS_EXPIRED)
                                 << QStringLiteral("Platnosť certifikátu, ktorým je súbor podpísaný, skončila.");
        QTest::newRow("not yet valid") << signedBy(QStringLiteral("signer-future")) << true
                                       << libraryText(X509_V_ERR_CERT_NOT_YET_VALID)
                                       << QStringLiteral("Platnosť certifikátu, ktorým je súbor podpísaný, sa ešte "
                                                         "nezačala.");
        QTest::newRow("signer is not the vendor")
            << signedBy(QStringLiteral("other-publisher")) << true
            << QStringLiteral("The signer \"%1\" is not the vendor \"Torvi, a.s.\" that the descriptor names")
                   .arg(testpki::commonName(QStringLiteral("other-publisher")))
            << QStringLiteral("Súbor nepodpísal jeho vydavateľ \"Torvi, a.s.\".");
        // The constrained signer is refused by its product list, and the user text names the
        // vendor.
        QTest::newRow("publisher constraints refuse the id")
            << signedBy(QStringLiteral("signer-constrained"), {}, "com.other.tool") << true
            << QStringLiteral("do not allow the id \"com.other.tool\"")
            << QStringLiteral("Vydavateľ \"Torvi, a.s.\" nemá dovolené vydať tento produkt.");
    }

    void everyRefusalSaysWhy()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, logged);
        QFETCH(QString, reason);
        QFETCH(QString, userReason);
        QVERIFY(!xml.isEmpty());

        if (logged) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Invalid certificate #0\n(.|\n)*")
                                                    + QRegularExpression::escape(reason)));
        }
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        QVERIFY(result.isError());
        QCOMPARE(result.userMessage().text, kRefused);
        QVERIFY(result.userMessage().advice.isEmpty());

        const QString trace = result.trace();
        // Each refusal nests its reason as a cause, so the trace holds at least one "Caused by:"
        // link.
        QVERIFY2(trace.contains(QStringLiteral("Caused by: ")), qPrintable(trace));
        QVERIFY2(trace.contains(reason), qPrintable(trace));
        // No trace line may be blank, and no "Caused by:" line may have only blanks after its
        // label, so every link in the chain carries a message.
        for (const QString& line : trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QVERIFY2(!isBlank(line), qPrintable(trace));
            if (line.startsWith(QLatin1String("Caused by:")))
                QVERIFY2(!isBlank(line.mid(int(strlen("Caused by:")))), qPrintable(trace));
        }
        QVERIFY2(!isBlank(result.effectiveDevMessage()), qPrintable(trace));

        // The innermost user text is the specific reason, and detailedUserMessage joins the
        // headline to it with a newline.
        QCOMPARE(result.innermostUserText(), userReason);
        QCOMPARE(result.detailedUserMessage().text, kRefused + QLatin1Char('\n') + userReason);
    }

    // Several refused signatures are all named, the first one's chain below.
    void everyRefusedSignatureIsNamed()
    {
        // The first signature's signer is not the vendor and the second's has expired; each logs
        // its own indexed warning.
        const QByteArray first = testpki::signatureElement(
            signedOver(testpki::Descriptor(), "signed-data", QStringLiteral("other-publisher")));
        const QByteArray second = testpki::signatureElement(
            signedOver(testpki::Descriptor(), "signed-data", QStringLiteral("signer-expired")));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        testpki::Descriptor descriptor;
        descriptor.signatures = first + "\n" + second;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid certificate #0\n")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid certificate #1\n")));
        const auto result = OzloFile::loadOnlineFromArray(descriptor.toXml(), kFetchUrl);
        QVERIFY(result.isError());
        const QString trace = result.trace();
        // The summary counts both signatures and names each in order, separated by "; ".
        QVERIFY2(trace.contains(QStringLiteral("None of the 2 signatures was accepted: Invalid certificate #0: The "
                                               "signer \"")),
                 qPrintable(trace));
        QVERIFY2(trace.contains(QStringLiteral("; Invalid certificate #1: The signer's certificate is not trusted: ")
                                + QString::fromUtf8(X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED))),
                 qPrintable(trace));
        // The user detail comes from the first refused signature, not from the last.
        QCOMPARE(result.innermostUserText(), QStringLiteral("Súbor nepodpísal jeho vydavateľ \"Torvi, a.s.\"."));
    }

    void constrainedSignerWithinItsProducts()
    {
        testpki::Descriptor descriptor;
        // The constrained signer is accepted for an id within its product list.
        descriptor.information.replace("sk.torvi.ep.podpisovac", "sk.torvi.ep.citac");
        const auto result = OzloFile::loadOnlineFromArray(
            signedOver(descriptor, "signed-data", QStringLiteral("signer-constrained")), kFetchUrl);
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(result.value()->getId(), QStringLiteral("sk.torvi.ep.citac"));
    }

    void hrefCountsOnlyUnderAWholeDocumentSignature()
    {
        const QUrl href(QStringLiteral("https://ep.torvi.sk/products/podpisovac/3.1.4/ozlo.xml"));
        testpki::Descriptor descriptor;
        // The href sits on the document element, outside SignedData.
        descriptor.rootAttributes = " href=\"" + href.toEncoded() + "\"";

        const auto whole = OzloFile::loadOnlineFromArray(signedWhole(descriptor), kFetchUrl);
        QVERIFY2(whole.isOk(), qPrintable(whole.trace()));
        // Under a whole-document signature the href is signed, so it becomes the URL and the base
        // for archives; the archive name resolves beside the href's ozlo.xml, in the 3.1.4
        // directory.
        QCOMPARE(whole.value()->getUrl(), href);
        QCOMPARE(whole.value()->getArchives().value(0).getUrl(), href.resolved(QUrl(QStringLiteral("podpisovac.zip"))));

        // Signed over SignedData, published with an href: the href is not
        // signed, so the fetch URL stands.
        const auto element = OzloFile::loadOnlineFromArray(signedOver(descriptor), kFetchUrl);
        QVERIFY2(element.isOk(), qPrintable(element.trace()));
        QCOMPARE(element.value()->getUrl(), kFetchUrl);
        QCOMPARE(element.value()->getArchives().value(0).getUrl(),
                 kFetchUrl.resolved(QUrl(QStringLiteral("podpisovac.zip"))));

        // An href added to a whole-document signature breaks it.
        QByteArray added = signedWhole(testpki::Descriptor());
        // An href inserted after signing changes the signed document, so the signature fails and
        // the load is an error.
        added.replace("<Ozlo ", "<Ozlo href=\"https://evil.example/ozlo.xml\" ");
        QVERIFY(OzloFile::loadOnlineFromArray(added, kFetchUrl).isError());
    }

    // Attempts to make the readers read something else than what was signed,
    // against a descriptor that is validly signed over its SignedData or
    // over the whole document. What an accepted descriptor gives must be the
    // signed actions and the expected dependencies.
    void wrappingAttempts_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("dependencies");

        // Every row below alters this element-signed document by text replacement.
        const QByteArray original = signedOver(testpki::Descriptor());
        const QByteArray signedData = signedDataElement(original);
        // Guards the extraction: if signedDataElement had missed the element with the Id, the
        // replacements below would find nothing to replace.
        QVERIFY(signedData.contains("Id=\"signed-data\""));
        QTest::newRow("unchanged (control)") << original << true << QStringList();

        QByteArray moved = original;
        // The signed element is kept but hidden in a wrapper, with a forged one where the readers
        // look.
        moved.replace(signedData, "<Wrapper>" + signedData + "</Wrapper>" + kForgedSignedData);
        QTest::newRow("signed part moved into a wrapper, forged one in its place") << moved << false << QStringList();

        QByteArray movedFirst = original;
        movedFirst.replace(signedData, kForgedSignedData + "<Wrapper>" + signedData + "</Wrapper>");
        QTest::newRow("forged part before the wrapped signed one") << movedFirst << false << QStringList();

        QByteArray second = original;
        second.replace(signedData, signedData + kForgedSignedData);
        QTest::newRow("second SignedData added") << second << false << QStringList();

        QByteArray sameId = original;
        // A forged copy carrying the same Id as the signed element makes a reference by Id
        // ambiguous.
        sameId.replace(signedData, signedData + QByteArray(kForgedSignedData).replace("<SignedData>",
                                                                                      "<SignedData Id=\"signed-data\">"));
        QTest::newRow("forged SignedData with the same Id") << sameId << false << QStringList();

        QByteArray otherElementSameId = original;
        // Another element sharing the Id, though it is not a SignedData.
        otherElementSameId.replace("</Ozlo>", "<Note Id=\"signed-data\"/></Ozlo>");
        QTest::newRow("another element with the same Id") << otherElementSameId << false << QStringList();

        QTest::newRow("reference covers only Information") << signedOver(testpki::Descriptor(), "information")
                                                            << false << QStringList();

        testpki::Descriptor otherPlatform;
        // The signed SignedData is marked for another platform, and the forged one after it
        // carries no platform attribute.
        otherPlatform.signedDataAttributes = " Id=\"signed-data\" platform=\"mac\"";
        QByteArray platformSwap = signedOver(otherPlatform);
        platformSwap.replace("</SignedData>", "</SignedData>" + kForgedSignedData);
        QTest::newRow("signed part for another platform, forged one for this") << platformSwap << false
                                                                                << QStringList();

        // Dependencies are looked up from the document element, so they may
        // lie outside the signed part: every dependency is a descriptor that
        // must pass the whole trust check itself before it is used.
        const QByteArray runtimeDependencies = kDependencies.arg(QStringLiteral("runtime/ozlo.xml")).toUtf8();
        // The relative path resolves against the fetch URL, giving runtime/ozlo.xml beside the
        // fetched ozlo.xml.
        const QString runtime = kFetchUrl.resolved(QUrl(QStringLiteral("runtime/ozlo.xml"))).toString();
        const QString evil = QStringLiteral("https://evil.example/ozlo.xml");
        const QByteArray evilDependencies = kDependencies.arg(evil).toUtf8();
        testpki::Descriptor dependenciesOutside;
        dependenciesOutside.outside = runtimeDependencies;
        QTest::newRow("SignedData signed by id, Dependencies outside")
            << signedOver(dependenciesOutside) << true << QStringList{runtime};

        QByteArray dependenciesAdded = original;
        // Accepted, and the added dependency is read even though unsigned; hasUnsignedDependencies
        // is what tells callers, as signerAndDependencyCoverage checks.
        dependenciesAdded.replace("</SignedData>", "</SignedData>" + evilDependencies);
        QTest::newRow("Dependencies added outside the signed part")
            << dependenciesAdded << true << QStringList{evil};

        // Signed dependencies must stay what the readers read: a second
        // Dependencies element would make them read none.
        testpki::Descriptor dependenciesInside;
        dependenciesInside.signedContent += runtimeDependencies;
        QByteArray twoDependencies = signedOver(dependenciesInside);
        // Signed Dependencies inside SignedData plus an unsigned second one after them: refused
        // instead of reading either.
        twoDependencies.replace("</SignedData>", "</SignedData>" + evilDependencies);
        QTest::newRow("second Dependencies outside signed ones") << twoDependencies << false << QStringList();
        QTest::newRow("Dependencies inside the signed part (control)")
            << signedOver(dependenciesInside) << true << QStringList{runtime};

        const QByteArray whole = signedWhole(dependenciesOutside);
        QTest::newRow("whole document signed") << whole << true << QStringList{runtime};

        // The content of a Signature element is not covered by its own
        // enveloped signature: nothing may be read from there.
        auto intoSignature = [](QByteArray xml, const QByteArray& content) {
            // Every closing Signature tag gains an Object holding the content; each document given
            // here has one signature.
            return xml.replace("</Signature>", "<Object>" + content + "</Object></Signature>");
        };
        QTest::newRow("whole document: Dependencies added inside the signature")
            << intoSignature(whole, evilDependencies) << true << QStringList{runtime};
        QTest::newRow("whole document without Dependencies: Dependencies added inside the signature")
            << intoSignature(signedWhole(testpki::Descriptor()), evilDependencies) << true << QStringList();
        QTest::newRow("whole document: SignedData added inside the signature")
            << intoSignature(whole, kForgedSignedData) << true << QStringList{runtime};

        // An enveloped signature inside the very SignedData it signs.
        testpki::Descriptor signatureInside;
        // The signature sits inside the SignedData it signs; the enveloped transform removes it
        // from its own digest before exclusive canonicalisation.
        signatureInside.signedContent +=
            testpki::signatureTemplate("#signed-data", {testpki::envelopedTransform, testpki::exclusiveC14nTransform});
        QString error;
        const QByteArray inside = testpki::sign(signatureInside.toXml(), QStringLiteral("signer"), {},
                                                {QStringLiteral("SignedData")}, &error);
        QVERIFY2(!inside.isEmpty(), qPrintable(error));
        QTest::newRow("signature inside SignedData (control)") << inside << true << QStringList();
        // Content put into that inner signature lies within SignedData's text yet outside what was
        // signed. The document is accepted, but the readers must still see the one signed action
        // and no dependencies.
        QTest::newRow("signature inside SignedData: Actions and Dependencies added inside it")
            << intoSignature(inside, "<Actions><Action><Id>run</Id><Path>/tmp/evil</Path></Action></Actions>"
                                     + evilDependencies)
            << true << QStringList();

        // Canonicalisation signs a CDATA section's content as text.
        QByteArray cdata = original;
        // The CDATA section holds the same text, so canonicalisation gives the same digest and the
        // path still reads as the signed one.
        cdata.replace("<Path>bin/podpisovac</Path>", "<Path><![CDATA[bin/]]>podpisovac</Path>");
        QTest::newRow("part of a signed text in a CDATA section") << cdata << true << QStringList();

        QByteArray comment = original;
        // A comment and an unknown element after SignedData change nothing the readers read, so
        // the element signature still holds.
        comment.replace("</SignedData>", "</SignedData><!-- unsigned --><Unrelated>ignored</Unrelated>");
        QTest::newRow("unread content outside the signed part") << comment << true << QStringList();
    }

    void wrappingAttempts()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, accepted);
        QFETCH(QStringList, dependencies);
        QVERIFY(!xml.isEmpty());
        const auto result = OzloFile::loadOnlineFromArray(xml, kFetchUrl);
        // Every refusal shows the same headline user text.
        if (!accepted) {
            QVERIFY(result.isError());
            QCOMPARE(result.userMessage().text, kRefused);
            return;
        }
        // Accepted: what the readers read is the signed content.
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        const QList<OzloFile::Action> actions = result.value()->getActions();
        // Exactly one action, the signed one: the forged /tmp/evil path must never be read.
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first().getPath(), QStringLiteral("bin/podpisovac"));
        QCOMPARE(result.value()->getId(), QStringLiteral("sk.torvi.ep.podpisovac"));
        QStringList read;
        for (const OzloFile::Dependency& dependency : result.value()->getDependencies())
            read.append(dependency.getUrl().toString());
        QCOMPARE(read, dependencies);
    }
};

MOVANTA_TEST_MAIN_CORE(TestOnlineDescriptor)
#include "tst_onlinedescriptor.moc"
