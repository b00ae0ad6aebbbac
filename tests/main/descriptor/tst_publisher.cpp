/*
 * Builds self-signed certificates that may carry a publisher-constraints extension, plus small
 * parsed descriptors, and checks that checkPublisherConstraints and publisherRefusal accept or
 * refuse each pair as the test tables expect. makeCertificate turns a list of "<field> <value>"
 * items into an OpenSSL configuration through constraintsConfig, adds the extension, then signs
 * with one key shared by every certificate. descriptor wraps id, vendor, version and names in the
 * signed-data XML. Each test row builds one certificate and one descriptor, compares the verdict,
 * and expects the OpenSSL error queue to be empty afterwards.
 */
#include <memory>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "descriptor/crypto/certificateverifier.h"
#include "descriptor/crypto/cryptoutils.h"
#include "descriptor/ozlofile.h"
#include "testenvironment.h"
#include "trustconfig.h"

namespace {

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

// Generates the P-256 key once, on the first call, and returns the same pointer afterwards. Every
// certificate gets it as its public key and is signed with it, so all certificates are self-signed
// with one key. initTestCase checks the result is not null before any row runs.
EVP_PKEY* sharedKey()
{
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

// The item OIDs by the field names that the test table uses.
QByteArray itemOid(const QByteArray& field)
{
    if (field == "id")
        return MOVANTA_PUBLISHER_ID_OID;
    if (field == "version")
        return MOVANTA_PUBLISHER_VERSION_OID;
    if (field == "name")
        return MOVANTA_PUBLISHER_NAME_OID;
    if (field == "url")
        return MOVANTA_PUBLISHER_URL_OID;
    // Any other field name, such as "unknown" in the table, gets the constraints OID with ".9"
    // appended. The tests expect an item with that identifier to be ignored.
    return QByteArray(MOVANTA_PUBLISHER_CONSTRAINTS_OID) + ".9";
}

// The publisher-constraints extension in openssl's ASN.1 configuration
// syntax. Each item is "<field> <value>", the value in that syntax (such as
// UTF8:^org[.]example or INTEGER:7); the field "raw" puts the value itself
// into the sequence instead of an item, "three" makes an item of three
// members and "nooid" one whose first member is no object identifier.
QByteArray constraintsConfig(const QList<QByteArray>& items)
{
    // Example: {"id UTF8:^org", "raw INTEGER:5"} yields "[items]", "item0 = SEQUENCE:item0",
    // "item1 = INTEGER:5", then "[item0]" with "oid = OID:" plus the id OID and "pattern =
    // UTF8:^org". Section names come from the item's index, so repeated fields still get distinct
    // sections.
    QByteArray sequence = "[items]\n";
    QByteArray sections;
    for (int i = 0; i < items.size(); ++i) {
        // The field ends at the first space. The value is everything after that space and is
        // passed to OpenSSL unchanged.
        const QByteArray field = items.at(i).left(items.at(i).indexOf(' '));
        const QByteArray value = items.at(i).mid(field.size() + 1);
        const QByteArray section = "item" + QByteArray::number(i);
        if (field == "raw") {
            sequence += section + " = " + value + "\n";
            continue;
        }
        sequence += section + " = SEQUENCE:" + section + "\n";
        sections += "[" + section + "]\n";
        // "nooid" writes the id OID's dotted text as a UTF8String, so the item's first member is a
        // string and not an object identifier.
        if (field == "nooid")
            sections += "oid = UTF8:" + QByteArray(MOVANTA_PUBLISHER_ID_OID) + "\n";
        else
            sections += "oid = OID:" + itemOid(field == "three" ? QByteArray("id") : field) + "\n";
        sections += "pattern = " + value + "\n";
        if (field == "three")
            sections += "extra = UTF8:x\n";
    }
    return sequence + sections;
}

// A self-signed certificate whose subject has the commonName entries (empty
// ones included) and, unless extensionValue is empty, the
// publisher-constraints extension with that value and items.
X509Pointer makeCertificate(const QStringList& commonNames, const QByteArray& extensionValue,
                            const QList<QByteArray>& items)
{
    X509Pointer certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The subject always gets an organization entry, so it is never empty, even in rows with no
    // commonName.
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    for (const QString& commonName : commonNames) {
        const QByteArray utf8 = commonName.toUtf8();
        // As a UTF8String, not a multibyte request: that also allows an empty value.
        X509_NAME_add_entry_by_txt(subject, "CN", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()), -1, 0);
    }
    // Issuer equals subject, and the certificate is signed with its own key below, which makes it
    // self-signed. It is valid from now for one hour.
    X509_set_issuer_name(certificate.get(), subject);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), sharedKey());

    // The configuration is built only when an extension is wanted. The section named in the value,
    // such as "items" in kSequence, must exist in it.
    if (!extensionValue.isEmpty()) {
        const QByteArray config = constraintsConfig(items);
        MemoryBio input(config);
        CONF* conf = NCONF_new(nullptr);
        long errorLine = -1;
        // A bad configuration only logs a warning here. publisherCheck then catches a missing
        // extension through X509_get_ext_by_OBJ, and any row catches leftover OpenSSL errors
        // through ERR_peek_error.
        if (NCONF_load_bio(conf, input.get(), &errorLine) <= 0)
            qWarning() << "bad test configuration, line" << errorLine << config;
        X509V3_CTX context;
        X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
        // Attaching the loaded configuration lets the "ASN1:SEQUENCE:items" value resolve its
        // sections while the extension is built.
        X509V3_set_nconf(&context, conf);
        X509_EXTENSION* extension =
            X509V3_EXT_nconf(conf, &context, MOVANTA_PUBLISHER_CONSTRAINTS_OID, extensionValue.constData());
        if (!extension)
            qWarning().noquote() << opensslErrorText(QStringLiteral("bad test extension")) << config;
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
        NCONF_free(conf);
    }
    // Signing comes after the extension is added, so the signature covers it.
    X509_sign(certificate.get(), sharedKey(), EVP_sha256());
    return certificate;
}

// A descriptor with the given fields; names are "lang:text" or "text".
QSharedPointer<OzloFile> descriptor(const QString& id, const QString& version, const QStringList& names,
                                    const QString& url, const QString& vendor = QStringLiteral("Torvi, a.s."))
{
    // Id, vendor and version are HTML-escaped, so values containing markup characters stay plain
    // element text.
    QString information = QStringLiteral("<Id>%1</Id><Vendor>%2</Vendor><Version>%3</Version>")
                              .arg(id.toHtmlEscaped(), vendor.toHtmlEscaped(), version.toHtmlEscaped());
    for (const QString& name : names) {
        const qsizetype colon = name.indexOf(QLatin1Char(':'));
        // A colon at index 2 marks a language tag: "sk:Nástroj" becomes xml:lang="sk" with text
        // "Nástroj". "Whatever" and "Tool" have no colon there, so they become Names without a
        // language.
        information += colon == 2 ? QStringLiteral("<Name xml:lang=\"%1\">%2</Name>").arg(name.left(2), name.mid(3).toHtmlEscaped())
                                  : QStringLiteral("<Name>%1</Name>").arg(name.toHtmlEscaped());
    }
    const QByteArray xml = "<Ozlo xmlns=\"http://www.torvi.sk/ep/products/movanta/ozlo/v1.0\"><SignedData><Information>"
                           + information.toUtf8() + "</Information></SignedData></Ozlo>";
    Result<XmlDocument*> parsed = XmlDocument::newInstance(xml);
    // On a parse failure this logs the trace and returns a null pointer, which the callers reject
    // with QVERIFY(file).
    if (parsed.isError()) {
        qWarning().noquote() << parsed.trace();
        return {};
    }
    return QSharedPointer<OzloFile>(
        new OzloFile(parsed.value(), xml, QUrl(url), QString(), QSslCertificate(), false, nullptr));
}

const QString kId = QStringLiteral("org.example.tool");
const QString kVersion = QStringLiteral("1.5");
const QString kUrl = QStringLiteral("https://ep.example.org/tool/ozlo.xml");
// Extension value that points OpenSSL at the "[items]" section written by constraintsConfig.
const QByteArray kSequence = "ASN1:SEQUENCE:items";

} // namespace

// Qt Test class. Each data function fills a table, and the slot of the same name runs once per
// row.
class TestPublisher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The XML layer is initialized before any row parses a descriptor. The shared key is also
        // generated here, once.
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY(sharedKey());
    }

    void publisherCheck_data()
    {
        QTest::addColumn<QStringList>("commonNames");
        QTest::addColumn<QByteArray>("extensionValue");
        QTest::addColumn<QList<QByteArray>>("items");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");

        const QStringList vendor = {QStringLiteral("Torvi, a.s.")};
        const QStringList names = {QStringLiteral("sk:Nástroj"), QStringLiteral("en:Tool")};
        using Items = QList<QByteArray>;

        // The common name.
        QTest::newRow("vendor, no extension, any id")
            << vendor << QByteArray() << Items() << "anything.at.all" << kVersion << names << kUrl << true;
        // The rows in this group expect an exact match between the signer's single commonName and
        // the descriptor's vendor. A difference in case, no commonName, a second commonName, or an
        // empty one in either position is refused.
        QTest::newRow("vendor differs in case")
            << QStringList{"torvi, a.s."} << QByteArray() << Items() << kId << kVersion << names << kUrl << false;
        QTest::newRow("no common name") << QStringList() << QByteArray() << Items() << kId << kVersion << names << kUrl
                                        << false;
        QTest::newRow("two common names, one the vendor")
            << QStringList{"Torvi, a.s.", "Other"} << QByteArray() << Items() << kId << kVersion << names << kUrl
            << false;
        QTest::newRow("empty common name, then the vendor")
            << QStringList{"", "Torvi, a.s."} << QByteArray() << Items() << kId << kVersion << names << kUrl << false;
        QTest::newRow("the vendor, then an empty common name")
            << QStringList{"Torvi, a.s.", ""} << QByteArray() << Items() << kId << kVersion << names << kUrl << false;

        // The four item kinds.
        const Items idOnly = {"id UTF8:^org[.]example[.]"};
        QTest::newRow("id item, matching id; other fields free")
            << vendor << kSequence << idOnly << kId << "99.0" << QStringList{"Whatever"}
            << "http://elsewhere.example/x.xml" << true;
        QTest::newRow("id item, other id")
            << vendor << kSequence << idOnly << "com.other.tool" << kVersion << names << kUrl << false;
        QTest::newRow("unanchored pattern matches inside")
            << vendor << kSequence << Items{"id UTF8:tool"} << "org.example.toolbox" << kVersion << names << kUrl
            << true;
        // The rows below expect items of one field to act as alternatives, while fields are
        // checked separately. "1.7" matches ^1[.] and "2.0.1" matches ^2[.], but "3.0" matches
        // neither. The item "id UTF8:." lets any id through.
        const Items twoVersions = {"version UTF8:^1[.]", "id UTF8:.", "version UTF8:^2[.]"};
        QTest::newRow("version 1.x of two version items")
            << vendor << kSequence << twoVersions << kId << "1.7" << names << kUrl << true;
        QTest::newRow("version 2.x of two version items")
            << vendor << kSequence << twoVersions << kId << "2.0.1" << names << kUrl << true;
        QTest::newRow("version 3.0 of two version items")
            << vendor << kSequence << twoVersions << kId << "3.0" << names << kUrl << false;
        // The descriptor has the names "Nástroj" and "Tool". ^N fits only the first, so this row
        // is refused. The next row adds ^T, so both names fit.
        QTest::newRow("every name must match")
            << vendor << kSequence << Items{"name UTF8:^N"} << kId << kVersion << names << kUrl << false;
        QTest::newRow("all names match")
            << vendor << kSequence << Items{"name UTF8:^N", "name UTF8:^T"} << kId << kVersion << names << kUrl
            << true;
        QTest::newRow("no Name element passes the name step")
            << vendor << kSequence << Items{"name UTF8:^N"} << kId << kVersion << QStringList() << kUrl << true;
        QTest::newRow("url item, look-alike host")
            << vendor << kSequence << Items{"url UTF8:^https://ep[.]example[.]org/"} << kId << kVersion << names
            << "https://ep.example.org.evil.test/x.xml" << false;
        // The pattern is anchored at the start, so the expected host appearing later in the path
        // does not match.
        QTest::newRow("url item, anchored host")
            << vendor << kSequence << Items{"url UTF8:^https://ep[.]example[.]org/"} << kId << kVersion << names
            << "https://evil.test/ep.example.org/x.xml" << false;

        // Letter case.
        QTest::newRow("url pattern in upper case")
            << vendor << kSequence << Items{"url UTF8:^HTTPS://EP[.]EXAMPLE[.]ORG/"} << kId << kVersion << names
            << kUrl << true;
        QTest::newRow("id pattern in upper case")
            << vendor << kSequence << Items{"id UTF8:^ORG[.]EXAMPLE"} << kId << kVersion << names << kUrl << false;

        // String types other than UTF8String.
        QTest::newRow("IA5String and BMPString patterns")
            << vendor << kSequence << Items{"id IA5STRING:^org[.]", "name BMPSTRING:o"} << kId << kVersion
            << QStringList{"Tool", "Nástroj"} << kUrl << true;

        // Malformed and foreign items.
        QTest::newRow("INTEGER pattern matches every value")
            << vendor << kSequence << Items{"id INTEGER:7"} << "com.other.tool" << kVersion << names << kUrl << true;
        // A pattern that does not compile matches nothing. On its own it refuses, but next to a
        // valid pattern, the valid one decides.
        QTest::newRow("the only pattern does not compile")
            << vendor << kSequence << Items{"id UTF8:(org"} << kId << kVersion << names << kUrl << false;
        QTest::newRow("a broken pattern beside a good one")
            << vendor << kSequence << Items{"id UTF8:(org", "id UTF8:^org"} << kId << kVersion << names << kUrl
            << true;
        QTest::newRow("item of an unknown field is ignored")
            << vendor << kSequence << Items{"unknown UTF8:^never"} << kId << kVersion << names << kUrl << true;
        QTest::newRow("item of three members is ignored")
            << vendor << kSequence << Items{"three UTF8:^never"} << kId << kVersion << names << kUrl << true;
        QTest::newRow("item without an identifier is ignored")
            << vendor << kSequence << Items{"nooid UTF8:^never"} << kId << kVersion << names << kUrl << true;
        QTest::newRow("elements that are no items are ignored")
            << vendor << kSequence << Items{"raw INTEGER:5", "raw UTF8:^never", "id UTF8:^org"} << kId << kVersion
            << names << kUrl << true;
        // The extension is present here but is not a sequence, so the row expects no restriction
        // at all.
        QTest::newRow("extension value that is no sequence")
            << vendor << QByteArray("ASN1:UTF8String:^never") << Items() << kId << kVersion << names << kUrl << true;
        QTest::newRow("empty sequence restricts nothing")
            << vendor << kSequence << Items() << kId << kVersion << names << kUrl << true;
    }

    void publisherCheck()
    {
        QFETCH(QStringList, commonNames);
        QFETCH(QByteArray, extensionValue);
        QFETCH(QList<QByteArray>, items);
        QFETCH(QString, id);
        QFETCH(QString, version);
        QFETCH(QStringList, names);
        QFETCH(QString, url);
        QFETCH(bool, accepted);

        const X509Pointer signer = makeCertificate(commonNames, extensionValue, items);
        QVERIFY(signer);
        if (!extensionValue.isEmpty()) {
            const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
                OBJ_txt2obj(MOVANTA_PUBLISHER_CONSTRAINTS_OID, 1), &ASN1_OBJECT_free);
            // This confirms the extension really got into the certificate, so a broken test
            // configuration cannot make a restriction row pass trivially.
            QVERIFY(X509_get_ext_by_OBJ(signer.get(), oid.get(), -1) >= 0);
        }
        const QSharedPointer<OzloFile> file = descriptor(id, version, names, url);
        QVERIFY(file);
        QCOMPARE(checkPublisherConstraints(signer.get(), file), accepted);
        // Neither building the certificate nor checking it may leave an error in OpenSSL's thread
        // error queue.
        QCOMPARE(ERR_peek_error(), 0ul);
    }

    // A refusal names what did not fit: the signer's name or the field
    // whose patterns refuse, with the value; an acceptance has no reason.
    void refusalNamesTheField_data()
    {
        QTest::addColumn<QStringList>("commonNames");
        QTest::addColumn<QList<QByteArray>>("items");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");

        const QStringList vendor = {QStringLiteral("Torvi, a.s.")};
        using Items = QList<QByteArray>;
        QTest::newRow("accepted") << vendor << Items{"id UTF8:^org[.]"} << kId << kVersion << kUrl << QString();
        QTest::newRow("no common name")
            << QStringList() << Items() << kId << kVersion << kUrl
            << QStringLiteral("The signer's certificate has no single commonName");
        QTest::newRow("other vendor")
            << QStringList{"Other, s.r.o."} << Items() << kId << kVersion << kUrl
            << QStringLiteral("The signer \"Other, s.r.o.\" is not the vendor \"Torvi, a.s.\" that the descriptor "
                              "names");
        QTest::newRow("id") << vendor << Items{"id UTF8:^org[.]"} << "com.other.tool" << kVersion << kUrl
                            << QStringLiteral("The publisher constraints of the signer \"Torvi, a.s.\" do not allow "
                                              "the id \"com.other.tool\"");
        QTest::newRow("version") << vendor << Items{"version UTF8:^1[.]"} << kId << "2.0" << kUrl
                                 << QStringLiteral("The publisher constraints of the signer \"Torvi, a.s.\" do not "
                                                   "allow the version \"2.0\"");
        // ^T fits "Tool" but not "Nástroj", so the reason names the descriptor name that fails.
        QTest::newRow("name") << vendor << Items{"name UTF8:^T"} << kId << kVersion << kUrl
                              << QStringLiteral("The publisher constraints of the signer \"Torvi, a.s.\" do not "
                                                "allow the name \"Nástroj\"");
        QTest::newRow("url") << vendor << Items{"url UTF8:^https://ep[.]example[.]org/"} << kId << kVersion
                             << "https://evil.test/x.xml"
                             << QStringLiteral("The publisher constraints of the signer \"Torvi, a.s.\" do not "
                                               "allow the URL \"https://evil.test/x.xml\"");
    }

    void refusalNamesTheField()
    {
        QFETCH(QStringList, commonNames);
        QFETCH(QList<QByteArray>, items);
        QFETCH(QString, id);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, reason);

        // Rows with no items get no extension at all, so the name rows test only the commonName
        // and vendor step.
        const X509Pointer signer = makeCertificate(commonNames, items.isEmpty() ? QByteArray() : kSequence, items);
        QVERIFY(signer);
        const QSharedPointer<OzloFile> file =
            descriptor(id, version, {QStringLiteral("sk:Nástroj"), QStringLiteral("en:Tool")}, url);
        QVERIFY(file);
        QCOMPARE(publisherRefusal(signer.get(), file), reason);
        // The boolean check must agree with publisherRefusal: it accepts exactly when the refusal
        // text is empty.
        QCOMPARE(checkPublisherConstraints(signer.get(), file), reason.isEmpty());
        QCOMPARE(ERR_peek_error(), 0ul);
    }

    void missingSignerOrDescriptor()
    {
        const X509Pointer signer = makeCertificate({QStringLiteral("Torvi, a.s.")}, QByteArray(), {});
        // A null signer and a null descriptor are each refused, even when the other argument is
        // valid.
        QVERIFY(!checkPublisherConstraints(nullptr, descriptor(kId, kVersion, {}, kUrl)));
        QVERIFY(!checkPublisherConstraints(signer.get(), QSharedPointer<OzloFile>()));
    }

    void emptyPatternListMatches()
    {
        // An empty pattern list matches, and so does a list holding one empty pattern. Every call
        // here passes false as the third argument.
        QVERIFY(matchesAnyPattern(QStringLiteral("x"), {}, false));
        QVERIFY(matchesAnyPattern(QStringLiteral("x"), {QString()}, false));
        // Dot matches line breaks too.
        QVERIFY(matchesAnyPattern(QStringLiteral("a\nb"), {QStringLiteral("^a.b")}, false));
    }
};

// The generated moc file is included after the class because TestPublisher uses Q_OBJECT and is
// defined in this source file.
MOVANTA_TEST_MAIN_CORE(TestPublisher)
#include "tst_publisher.moc"
