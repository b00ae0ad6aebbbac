/*
 * Tests CertificateVerifier, the certificate loading helpers and CryptoStore against the test PKI
 * that testpki provides. Each case turns named PEM certificates into QSslCertificate or X509
 * values and verifies them, with an optional chain, against a descriptor built from
 * testpki::Descriptor. It then compares the Result, the publisher refusal reason and the user
 * rejection message with the row's expectations. Most cases skip unless the built-in anchor is the
 * development root, because only then do the test certificates chain to a trusted root. The first
 * slot checks that concurrent first verifications add the code-signing purpose to OpenSSL's
 * process-wide purpose table once, so no verification may run before it in the process.
 */
#include <QFile>

#include <memory>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "descriptor/crypto/certificateverifier.h"
#include "descriptor/crypto/cryptostore.h"
#include "descriptor/crypto/cryptoutils.h"
#include "descriptor/ozlofile.h"
#include "testenvironment.h"
#include "testpki.h"

namespace {

// Wraps the PEM text that testpki holds under the name, so a row can name certificates instead of
// carrying their bytes.
QSslCertificate certificate(const QString& name)
{
    return QSslCertificate(testpki::certificatePem(name), QSsl::Pem);
}

// Keeps the order of the names, which is the chain order handed to verify; an empty list means no
// certificates beyond the signer are supplied.
QList<QSslCertificate> certificates(const QStringList& names)
{
    QList<QSslCertificate> list;
    for (const QString& name : names)
        list.append(certificate(name));
    return list;
}

// A descriptor of the maker's signing product, published by "Torvi, a.s."
// at the maker's host, which every publisher certificate of the PKI may sign.
QSharedPointer<OzloFile> descriptor()
{
    // The default parts give the vendor and product id that the rows' signers are measured
    // against.
    testpki::Descriptor parts;
    const QByteArray xml = parts.toXml();
    Result<XmlDocument*> parsed = XmlDocument::newInstance(xml);
    // A parse failure yields a null pointer, which callers pass on to verify unchanged.
    if (parsed.isError())
        return {};
    // Built directly instead of through loadOnlineFromArray, so no XML signature is checked and
    // the tests exercise only the verifier's chain and publisher checks against this descriptor
    // and its fetch URL.
    return QSharedPointer<OzloFile>(new OzloFile(parsed.value(), xml,
                                                 QUrl(QStringLiteral("https://ep.torvi.sk/products/podpisovac/ozlo.xml")),
                                                 QString(), QSslCertificate(), false, nullptr));
}

// Counts entries with the short name "codesign" in OpenSSL's process-wide purpose table. A count
// of 0 before the first verification and 1 after shows that the purpose was added, and added once
// even with racing threads.
int codesignPurposeEntries()
{
    int entries = 0;
    for (int i = 0; i < X509_PURPOSE_get_count(); ++i) {
        if (qstrcmp(X509_PURPOSE_get0_sname(X509_PURPOSE_get0(i)), "codesign") == 0)
            ++entries;
    }
    return entries;
}

} // namespace

// QtTest runs the private slots in declaration order, after initTestCase, and each _data slot
// feeds the slot of the same name; the first test slot depends on that order.
class TestCertificateVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        // Fails early with the PKI directory in the message when the signer's PEM cannot be read,
        // so a missing test PKI shows as one clear failure instead of failing every case.
        QVERIFY2(!testpki::certificatePem(QStringLiteral("signer")).isEmpty(), qPrintable(testpki::dir()));
    }

    // Runs first: the purpose is registered by the first verification of the
    // process, and here several threads arrive at once.
    void concurrentFirstUseRegistersThePurposeOnce()
    {
        // With another anchor compiled in, the test certificates do not chain to a trusted root
        // and every expected outcome below would differ.
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        // A non-zero count would mean an earlier verification in this process had already
        // registered the purpose, and the race would not be exercised.
        QCOMPARE(codesignPurposeEntries(), 0);
        // Each thread gets its own descriptor and its own verifier, so the threads share no test
        // objects and contend only on the first registration.
        const QSharedPointer<OzloFile> descriptors[] = {descriptor(), descriptor(), descriptor(), descriptor()};
        std::vector<Result<bool>> results(std::size(descriptors));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(descriptors); ++i) {
            // Captures results by reference, but each thread writes only its own slot i, so the
            // vector needs no lock.
            threads.emplace_back([&, i] {
                CertificateVerifier verifier;
                results[i] = verifier.verify(certificate(QStringLiteral("signer")), {}, descriptors[i]);
            });
        }
        // Joined before any check, since a failing QVERIFY returns from the slot and destroying a
        // joinable std::thread terminates the process.
        for (std::thread& thread : threads)
            thread.join();
        for (const Result<bool>& result : results) {
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
            QVERIFY(result.value());
        }
        QCOMPARE(codesignPurposeEntries(), 1);
        // The id handed out must be positive and must map back, through OpenSSL's lookup by id, to
        // the same "codesign" entry.
        const int id = CertificateVerifier::codeSignPurposeId();
        QVERIFY(id > 0);
        QCOMPARE(QByteArray(X509_PURPOSE_get0_sname(X509_PURPOSE_get0(X509_PURPOSE_get_by_id(id)))),
                 QByteArray("codesign"));
    }

    // A row is Ok with false when the chain verifies but the publisher check refuses the signer. A
    // row that is not Ok expects OpenSSL's text for the given verify error as the developer
    // message.
    void chains_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("trusted");
        // The verification error whose library text the result carries.
        QTest::addColumn<int>("error");

        QTest::newRow("issued by the anchor, code signing")
            << "signer" << QStringList() << true << true << X509_V_OK;
        // The signer listed again in its own chain must not disturb the verification.
        QTest::newRow("signer listed in its own chain")
            << "signer" << QStringList{"signer"} << true << true << X509_V_OK;
        QTest::newRow("any extended key usage")
            << "signer-anyeku" << QStringList() << true << true << X509_V_OK;
        // No extended key usage fails as an invalid purpose, while anyExtendedKeyUsage in the row
        // above is accepted.
        QTest::newRow("no extended key usage")
            << "signer-noeku" << QStringList() << false << false << X509_V_ERR_INVALID_PURPOSE;
        // An intermediate without extended key usage does not restrict the purpose of the chain
        // below it.
        QTest::newRow("intermediate CA without extended key usage")
            << "signer-publisher" << QStringList{"signer-publisher", "intermediate"} << true << true << X509_V_OK;
        // An intermediate limited to TLS server use fails the chain with the same purpose error,
        // although the signer itself may sign code.
        QTest::newRow("intermediate CA for TLS servers only")
            << "signer-serverauth-ca" << QStringList{"signer-serverauth-ca", "intermediate-serverauth"} << false
            << false << X509_V_ERR_INVALID_PURPOSE;
        // Without the intermediate the issuer cannot be found, since the store holds only the
        // anchor.
        QTest::newRow("intermediate missing")
            << "signer-publisher" << QStringList() << false << false << X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
        QTest::newRow("unknown issuer")
            << "signer-foreign" << QStringList() << false << false << X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
        // Supplying the foreign root turns the missing issuer into a self-signed certificate in
        // the chain.
        QTest::newRow("unknown root in the chain")
            << "signer-foreign" << QStringList{"foreign-root"} << false << false
            << X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
        QTest::newRow("expired signer")
            << "signer-expired" << QStringList() << false << false << X509_V_ERR_CERT_HAS_EXPIRED;
        QTest::newRow("signer not yet valid")
            << "signer-future" << QStringList() << false << false << X509_V_ERR_CERT_NOT_YET_VALID;
        // The only row where the chain verifies but the result is false: the signer is not the
        // vendor that the descriptor names.
        QTest::newRow("valid chain, other publisher")
            << "other-publisher" << QStringList() << true << false << X509_V_OK;
    }

    // After a verification that does not hold true, the verifier says why:
    // the publisher check's reason for the log and, for every kind of
    // failure, a reason in words for the user.
    void rejectionSaysWhy_data()
    {
        // Only the publisher check gives a refusal reason for the log; chain failures leave it
        // empty and are told through the user reason alone. An empty user reason marks the
        // accepted row.
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("userReason");

        const QString untrusted = QStringLiteral("Súbor nepodpísal dôveryhodný vydavateľ.");
        QTest::newRow("trusted") << "signer" << QStringList() << QString() << QString();
        QTest::newRow("unknown issuer") << "signer-foreign" << QStringList() << QString() << untrusted;
        QTest::newRow("unknown root in the chain") << "signer-foreign" << QStringList{"foreign-root"} << QString()
                                                   << untrusted;
        QTest::newRow("intermediate missing") << "signer-publisher" << QStringList() << QString() << untrusted;
        QTest::newRow("not for code signing")
            << "signer-noeku" << QStringList() << QString()
            << QStringLiteral("Certifikát, ktorým je súbor podpísaný, nie je určený na podpisovanie aplikácií.");
        QTest::newRow("expired") << "signer-expired" << QStringList() << QString()
                                 << QStringLiteral("Platnosť certifikátu, ktorým je súbor podpísaný, skončila.");
        QTest::newRow("not yet valid")
            << "signer-future" << QStringList() << QString()
            << QStringLiteral("Platnosť certifikátu, ktorým je súbor podpísaný, sa ešte nezačala.");
        // The expected refusal embeds the signer's common name, read from the test PKI so the row
        // keeps in step with the certificate.
        QTest::newRow("other publisher")
            << "other-publisher" << QStringList()
            << QStringLiteral("The signer \"%1\" is not the vendor \"Torvi, a.s.\" that the descriptor names")
                   .arg(testpki::commonName(QStringLiteral("other-publisher")))
            << QStringLiteral("Súbor nepodpísal jeho vydavateľ \"Torvi, a.s.\".");
    }

    void rejectionSaysWhy()
    {
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QFETCH(QString, signer);
        QFETCH(QStringList, chain);
        QFETCH(QString, refusal);
        QFETCH(QString, userReason);

        CertificateVerifier verifier;
        // A refusal of an earlier verification is forgotten.
        verifier.verify(certificate(QStringLiteral("other-publisher")), {}, descriptor());
        // The verifier already refused the other publisher once, so an accepted row passes only if
        // this verify clears both the refusal reason and the rejection message.
        const Result<bool> result = verifier.verify(certificate(signer), certificates(chain), descriptor());
        // Accepted exactly when the row expects no user reason, whether the rejection came as an
        // error Result or as Ok with false.
        QCOMPARE(result.isOk() && result.value(), userReason.isEmpty());
        QCOMPARE(verifier.publisherRefusalReason(), refusal);
        QCOMPARE(verifier.rejectionMessage().text, userReason);
        QVERIFY(verifier.rejectionMessage().advice.isEmpty());
        // An error Result must still carry a non-blank developer message, the library text that
        // the chains test compares.
        if (result.isError())
            QVERIFY2(!isBlank(result.devMessage()), qPrintable(result.trace()));
    }

    void chains()
    {
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QFETCH(QString, signer);
        QFETCH(QStringList, chain);
        QFETCH(bool, ok);
        QFETCH(bool, trusted);
        QFETCH(int, error);

        CertificateVerifier verifier;
        const Result<bool> result = verifier.verify(certificate(signer), certificates(chain), descriptor());
        QCOMPARE(result.isOk(), ok);
        if (ok) {
            QCOMPARE(result.value(), trusted);
            // A verified chain, trusted or not, is Ok with no developer message.
            QVERIFY(result.devMessage().isEmpty());
        } else {
            // A chain failure is an error whose developer message is OpenSSL's own text for the
            // verify error; it carries no user text itself, since the words for the user come from
            // rejectionMessage.
            QCOMPARE(result.devMessage(), QString::fromUtf8(X509_verify_cert_error_string(error)));
            QVERIFY(result.userMessage().text.isEmpty());
        }
    }

    // The publisher is the subject's only common name: a subject with a
    // second one, empty or not, names no publisher, so the descriptor it
    // signs is refused and no identity is taken from it. The certificates
    // are issued below the built-in anchor by the openssl tool.
    void subjectNeedsOneCommonName_data()
    {
        // Each row lists the subject's name entries in order; only the accepted row has exactly
        // one CN entry.
        QTest::addColumn<QStringList>("subject");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("one") << QStringList{"O=Torvi, a.s.", "CN=Torvi, a.s."} << true;
        QTest::addRow("empty, then the vendor") << QStringList{"CN=", "CN=Torvi, a.s."} << false;
        QTest::addRow("the vendor, then empty") << QStringList{"CN=Torvi, a.s.", "CN="} << false;
        QTest::addRow("the vendor twice") << QStringList{"CN=Torvi, a.s.", "O=Torvi, a.s.", "CN=Torvi, a.s."}
                                          << false;
        QTest::addRow("another, then the vendor") << QStringList{"CN=Other, s.r.o.", "CN=Torvi, a.s."} << false;
        QTest::addRow("only an empty one") << QStringList{"O=Torvi, a.s.", "CN="} << false;
    }

    void subjectNeedsOneCommonName()
    {
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QFETCH(QStringList, subject);
        QFETCH(bool, accepted);
        // Each row issues into its own files, named from the data tag with spaces turned into
        // dashes and commas dropped; for example "the vendor, then empty" becomes
        // issued-the-vendor-then-empty.
        const QString base = testenv::root() + QStringLiteral("/issued-") + QString::fromUtf8(QTest::currentDataTag())
                                                                                  .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                                                  .remove(QLatin1Char(','));
        QString error;
        // issueSigner reports its failure text through error, which the message then shows.
        QVERIFY2(testpki::issueSigner(base, subject, &error), qPrintable(error));
        const Result<X509*> signer =
movanta::utils::loadCrt(testpki::certificatePem(base), true);
        QVERIFY2(signer.isOk(), qPrintable(signer.trace()));
        // Frees the certificate on every exit, including a failed check that returns early.
        const std::unique_ptr<X509, decltype(&X509_free)> guard(signer.value(), &X509_free);
        // Confirms that the issued subject kept every entry, empty and duplicate CNs included, so
        // any refusal comes from the entries the row lists.
        QCOMPARE(X509_NAME_entry_count(X509_get_subject_name(signer.value())), int(subject.size()));

        // The trust check.
        CertificateVerifier verifier;
        // The X509 overload of verify; in every row here a refused subject gives Ok with false,
        // not an error.
        const Result<bool> trusted = verifier.verify(signer.value(), {}, descriptor());
        QVERIFY2(trusted.isOk(), qPrintable(trusted.trace()));
        QCOMPARE(trusted.value(), accepted);
        QCOMPARE(verifier.publisherRefusalReason(),
                 accepted ? QString() : QStringLiteral("The signer's certificate has no single commonName"));
        // The identity.
        QCOMPARE(publisherName(signer.value()), accepted ? QStringLiteral("Torvi, a.s.") : QString());

        // A descriptor signed with it, as the launcher reads it.
        testpki::Descriptor parts;
        parts.signatures = testpki::elementSignatureTemplate("signed-data");
        // Signs SignedData with the key issued at base and no chain; the refusal must then also
        // reach the trace of a loaded descriptor.
        const QByteArray signedXml = testpki::sign(parts.toXml(), base, {}, {QStringLiteral("SignedData")}, &error);
        QVERIFY2(!signedXml.isEmpty(), qPrintable(error));
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOnlineFromArray(
            signedXml, QUrl(QStringLiteral("https://ep.torvi.sk/products/podpisovac/ozlo.xml")));
        QCOMPARE(loaded.isOk(), accepted);
        if (accepted)
            QCOMPARE(loaded.value()->getPublisher(), QStringLiteral("Torvi, a.s."));
        else
            QVERIFY2(loaded.trace().contains(QStringLiteral("The signer's certificate has no single commonName")),
                     qPrintable(loaded.trace()));
    }

    // Calling check with null for both of its last arguments must return an error Result.
    void checkNeedsTheStoreOfAVerification()
    {
        const Result<X509*> signer = movanta::utils::loadCrt(testpki::certificatePem(QStringLiteral("signer")), true);
        QVERIFY(signer.isOk());
        const std::unique_ptr<X509, decltype(&X509_free)> guard(signer.value(), &X509_free);
        CertificateVerifier verifier;
        QVERIFY(verifier.check(signer.value(), nullptr, nullptr).isError());
    }

    void loadCrtReadsBothFormats()
    {
        const QByteArray pem = testpki::certificatePem(QStringLiteral("signer"));
        const QByteArray der = QSslCertificate(pem, QSsl::Pem).toDer();

        // The same certificate in PEM and in DER each loads when its flag matches; the returned
        // X509 belongs to the caller and is freed here.
        for (const auto& [bytes, asPem] : {std::pair{pem, true}, std::pair{der, false}}) {
            const Result<X509*> loaded = movanta::utils::loadCrt(bytes, asPem);
            QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
            X509_free(loaded.value());
        }

        // DER read as PEM fails with a fixed first line followed by OpenSSL's queued error text,
        // which must name the PEM routines.
        const Result<X509*> derAsPem = movanta::utils::loadCrt(der, true);
        QVERIFY(derAsPem.isError());
        const QStringList lines = derAsPem.devMessage().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("Failed to parse certificate from PEM format."));
        QVERIFY2(lines.size() > 1, qPrintable(derAsPem.devMessage()));
        QVERIFY(lines.at(1).contains(QStringLiteral("PEM routines")));

        // PEM read as DER fails with the fixed DER line followed by a newline.
        const Result<X509*> pemAsDer = movanta::utils::loadCrt(pem, false);
        QVERIFY(pemAsDer.isError());
        QVERIFY(pemAsDer.devMessage().startsWith(QStringLiteral("Failed to parse certificate from DER format.\n")));
        // The error queue was read and emptied.
        QCOMPARE(ERR_peek_error(), 0ul);
    }

    // The compiled-in anchor, whichever the build chose: a self-signed CA for
    // certificate and CRL signing without extended key usage or policies.
    void builtInAnchorHasTheAnchorsProperties()
    {
        // Empty arguments give a store holding the compiled-in anchor alone, so exactly one object
        // is expected.
        const Result<CryptoStore*> loaded = CryptoStore::load(QString(), QString());
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        const std::unique_ptr<CryptoStore> store(loaded.value());
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store->getStore());
        QCOMPARE(sk_X509_OBJECT_num(objects), 1);
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, 0));
        QVERIFY(anchor);
        // EXFLAG_SS marks a self-signed certificate, and X509_check_ca above zero marks a CA.
        QVERIFY(X509_get_extension_flags(anchor) & EXFLAG_SS);
        QVERIFY(X509_check_ca(anchor) > 0);
        // Both keyCertSign and cRLSign must be set; other key usage bits are not checked.
        QCOMPARE(X509_get_key_usage(anchor) & (KU_KEY_CERT_SIGN | KU_CRL_SIGN), uint32_t(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
        QVERIFY(!(X509_get_extension_flags(anchor) & EXFLAG_XKUSAGE));
        QCOMPARE(X509_get_ext_by_NID(anchor, NID_certificate_policies, -1), -1);
        QCOMPARE(EVP_PKEY_get_base_id(X509_get0_pubkey(anchor)), EVP_PKEY_RSA);
        // Only with the development root can the anchor be compared byte for byte with the test
        // PKI's root certificate.
        if (testpki::anchorIsDevRoot()) {
            // Given a null pointer, i2d_X509 allocates the DER buffer, which is copied into a
            // QByteArray and then released with OPENSSL_free.
            unsigned char* der = nullptr;
            const int length = i2d_X509(anchor, &der);
            QVERIFY(length > 0);
            const QByteArray anchorDer(reinterpret_cast<const char*>(der), length);
            OPENSSL_free(der);
            QCOMPARE(anchorDer, certificate(QStringLiteral("root")).toDer());
        }
    }

    void storeTakesFurtherCas()
    {
        // The second argument names a further CA file, added beside the built-in anchor for a
        // count of two.
        const Result<CryptoStore*> loaded =
            CryptoStore::load(QString(), testpki::certificatePath(QStringLiteral("foreign-root")));
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        const std::unique_ptr<CryptoStore> store(loaded.value());
        QCOMPARE(sk_X509_OBJECT_num(X509_STORE_get0_objects(store->getStore())), 2);

        // A missing file fails with "loadCaFile" as its message and OpenSSL's lookup failure as
        // the cause.
        const Result<CryptoStore*> missing = CryptoStore::load(QString(), testenv::root() + QStringLiteral("/none.pem"));
        QVERIFY(missing.isError());
        QCOMPARE(missing.devMessage(), QStringLiteral("loadCaFile"));
        QVERIFY(missing.cause());
        QVERIFY(missing.cause()->devMessage().startsWith(QStringLiteral("X509_LOOKUP_load_file\n")));
    }
};

// The class is defined in this .cpp file, so its moc output is included right after.
MOVANTA_TEST_MAIN_CORE(TestCertificateVerifier)
#include "tst_certificateverifier.moc"
