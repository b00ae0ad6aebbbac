/*
 * Decides whether a signer certificate may vouch for a descriptor, in two stages. The
 * decoded-certificate verify builds a stack of untrusted helpers from the chain and takes the
 * process-wide built-in store; check then runs the library's chain verification under a
 * code-signing purpose that is registered once per process. Only when the chain passes does
 * verifyChain apply the publisher test. That test needs the signer's single commonName to equal
 * the descriptor's vendor and, when the signer carries the publisher-constraints extension, needs
 * each of its pattern lists to accept the descriptor's id, version, every name and URL. That
 * verify clears chainError, refusal and refusalMessage first, and rejectionMessage reads them
 * afterwards.
 */
#include "descriptor/crypto/certificateverifier.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <QVersionNumber>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "descriptor/crypto/cryptoutils.h"
#include "descriptor/ozlofile.h"
#include "trustconfig.h"

namespace {

// The object identifiers of the publisher-constraints extension and its
// four items, made once per process and kept until it ends.
struct PublisherOids
{
    ASN1_OBJECT* extension;
    ASN1_OBJECT* id;
    ASN1_OBJECT* version;
    ASN1_OBJECT* name;
    ASN1_OBJECT* url;

    // Any member is null when OBJ_txt2obj could not make that identifier, and the publisher check
    // refuses rather than search with a missing one.
    bool isComplete() const { return extension && id && version && name && url; }
};

const PublisherOids& publisherOids()
{
    // The function-local static is built once, and other threads wait for it; the argument 1 makes
    // OBJ_txt2obj accept only numeric dotted text, never short or long names.
    static const PublisherOids oids = [] {
        const PublisherOids made{OBJ_txt2obj(MOVANTA_PUBLISHER_CONSTRAINTS_OID, 1),
                                 OBJ_txt2obj(MOVANTA_PUBLISHER_ID_OID, 1),
                                 OBJ_txt2obj(MOVANTA_PUBLISHER_VERSION_OID, 1),
                                 OBJ_txt2obj(MOVANTA_PUBLISHER_NAME_OID, 1),
                                 OBJ_txt2obj(MOVANTA_PUBLISHER_URL_OID, 1)};
        // A failed conversion leaves entries in this thread's error queue; clearing them keeps
        // them out of a later opensslErrorText, and isComplete reports the null members instead.
        ERR_clear_error();
        return made;
    }();
    return oids;
}

int registerCodeSignPurpose()
{
    // The new id is one past the current count of purposes, e.g. a count of 9 gives id 10. The
    // purpose is added with object-signing trust and checkPurposeCodeSign as its test, and the
    // lookup afterwards confirms that the id can be found.
    const int id = X509_PURPOSE_get_count() + 1;
    if (!X509_PURPOSE_add(id, X509_TRUST_OBJECT_SIGN, 0, checkPurposeCodeSign, "Code signing", "codesign", nullptr)
        || X509_PURPOSE_get_by_id(id) < 0) {
        qWarning().noquote() << opensslError<void>(SOURCE_LOCATION, QStringLiteral("X509_PURPOSE_add")).trace();
        return -1;
    }
    return id;
}

struct SequenceDeleter
{
    // Frees the outer sequence together with every element in it.
    void operator()(ASN1_SEQUENCE_ANY* sequence) const { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
};
using SequencePointer = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceDeleter>;

SequencePointer parseSequence(const unsigned char* data, long length)
{
    // A null or empty buffer gives null without calling the parser, so callers handle it like
    // unparseable data.
    if (!data || length <= 0)
        return nullptr;
    // d2i advances only this local copy of the pointer; the result is null when the bytes are not
    // a DER sequence.
    return SequencePointer(d2i_ASN1_SEQUENCE_ANY(nullptr, &data, length));
}

// The UTF-8 text of a character string; empty for anything else.
QString utf8Text(const ASN1_STRING* string)
{
    unsigned char* utf8 = nullptr;
    // The call allocates the converted bytes and returns their length, or a negative value on
    // failure; the buffer is freed on both paths.
    const int length = ASN1_STRING_to_UTF8(&utf8, string);
    QString text;
    if (length >= 0)
        text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

QString utf8Text(const ASN1_TYPE* value)
{
    // Booleans, nulls and object identifiers hold no string in the value union, so reading
    // asn1_string for them would misread the union; every other type is converted as a string.
    switch (ASN1_TYPE_get(value)) {
    case V_ASN1_BOOLEAN:
    case V_ASN1_NULL:
    case V_ASN1_OBJECT:
        return QString();
    default:
        return value->value.asn1_string ? utf8Text(value->value.asn1_string) : QString();
    }
}

// The subject's only commonName; empty when there is none, when it cannot
// be read, or when the subject has more than one, empty ones included: a
// second one, whichever is filled, would let two names stand for the signer.
QString commonName(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return QString();
    // The search from -1 finds the first commonName, and a search from that position finds any
    // later one. For example, commonNames at entries 2 and 4 give 2 and then 4, so the name is
    // empty.
    const int position = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (position < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, position) >= 0)
        return QString();
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, position));
    return value ? utf8Text(value) : QString();
}

// Why the signer may not publish the descriptor, for the log and for the
// user; an empty reason when it may.
struct PublisherRefusal
{
    QString reason;
    UserMessage message;
};

PublisherRefusal publisherFieldsRefusal(X509* signer, const QSharedPointer<OzloFile>& descriptor)
{
    // An empty name (none, several, or unreadable) always refuses here, even when the vendor is
    // empty too.
    const QString name = publisherName(signer);
    const QString vendor = descriptor->getVendor();
    if (name.isEmpty() || name != vendor) {
        const QString reason =
            name.isEmpty() ? QStringLiteral("The signer's certificate has no single commonName")
                           : QStringLiteral("The signer \"%1\" is not the vendor \"%2\" that the descriptor names")
                                 .arg(name, vendor);
        return {reason, UserMessage(CertificateVerifier::tr("Súbor nepodpísal jeho vydavateľ \"%1\".").arg(vendor),
                                    QString())};
    }

    const PublisherOids& oids = publisherOids();
    // Without its identifiers the extension cannot be found, and a
    // restricted signer would pass as unrestricted.
    const UserMessage notAllowed(
        CertificateVerifier::tr("Vydavateľ \"%1\" nemá dovolené vydať tento produkt.").arg(vendor), QString());
    if (!oids.isComplete())
        return {QStringLiteral("The publisher-constraints extension cannot be looked up"), notAllowed};
    // A signer without the extension has no constraints, so only the vendor match above applies to
    // it.
    const int index = X509_get_ext_by_OBJ(signer, oids.extension, -1);
    if (index < 0)
        return {};
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(signer, index));
    if (!data)
        return {};
    // Data that does not parse as a sequence also adds no constraints.
    const SequencePointer items = parseSequence(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
    if (!items)
        return {};

    const auto refused = [&](const char* field, const QString& value) -> PublisherRefusal {
        return {QStringLiteral("The publisher constraints of the signer \"%1\" do not allow the %2 \"%3\"")
                    .arg(name, QLatin1String(field), value),
                notAllowed};
    };
    // Each field is compared only with its own items, and a field with no items accepts anything.
    // Id, version and names are matched case-sensitively; the URL is matched case-insensitively.
    if (!matchesAnyPattern(descriptor->getId(), extensionItemValues(items.get(), oids.id), false))
        return refused("id", descriptor->getId());
    const QString version = descriptor->getVersion().toString();
    if (!matchesAnyPattern(version, extensionItemValues(items.get(), oids.version), false))
        return refused("version", version);
    const QStringList namePatterns = extensionItemValues(items.get(), oids.name);
    // Every descriptor name has to be accepted, so a single unmatched name refuses; a descriptor
    // with no names passes this step.
    for (const QString& descriptorName : descriptor->getNames()) {
        if (!matchesAnyPattern(descriptorName, namePatterns, false))
            return refused("name", descriptorName);
    }
    const QString url = descriptor->getUrl().toString();
    if (!matchesAnyPattern(url, extensionItemValues(items.get(), oids.url), true))
        return refused("URL", url);
    return {};
}

PublisherRefusal checkedPublisherRefusal(X509* signer, const QSharedPointer<OzloFile>& descriptor)
{
    // Null input refuses with an empty user message, so rejectionMessage then has nothing to show.
    if (!signer)
        return {QStringLiteral("No signer certificate"), UserMessage()};
    if (!descriptor)
        return {QStringLiteral("No descriptor"), UserMessage()};
    const PublisherRefusal refusal = publisherFieldsRefusal(signer, descriptor);
    // Unreadable strings and items leave errors behind that are no failure.
    ERR_clear_error();
    return refusal;
}

// The expression of a publisher pattern. Compiling it (and the JIT
// compilation of its first match) costs far more than matching, and the same
// publishers' patterns come back in every check, so each thread keeps the
// expressions it made; no expression is shared between threads.
QRegularExpression compiledPattern(const QString& pattern, bool caseInsensitive)
{
    // One cache per thread and per case mode: made[0] holds case-sensitive expressions, made[1]
    // case-insensitive ones.
    constexpr qsizetype kMaxExpressions = 256;
    thread_local QHash<QString, QRegularExpression> made[2];
    QHash<QString, QRegularExpression>& expressions = made[caseInsensitive ? 1 : 0];
    const auto found = expressions.constFind(pattern);
    if (found != expressions.constEnd())
        return found.value();

    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    // A full table is emptied whole before the next insertion, which bounds memory at the cost of
    // recompiling. For example, the 257th distinct pattern starts a fresh table that holds only
    // itself.
    if (expressions.size() >= kMaxExpressions)
        expressions.clear();
    // Patterns that fail to compile are cached as well, so later checks skip them without
    // compiling them again.
    return expressions.insert(pattern, QRegularExpression(pattern, options)).value();
}

using X509Stack = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>;

X509Stack newX509Stack()
{
    // The deleter frees one reference per element, so each certificate pushed onto the stack needs
    // a reference of its own.
    return X509Stack(sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
}

} // namespace

CertificateVerifier::CertificateVerifier(QObject* parent)
    : QObject(parent)
{
}

CertificateVerifier::~CertificateVerifier() = default;

int CertificateVerifier::codeSignPurposeId()
{
    // A thread that arrives during the registration waits for it.
    static const int id = registerCodeSignPurpose();
    return id;
}

Result<bool> CertificateVerifier::check(X509* certificate, STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls)
{
    // Reset first so that an early return keeps no library error from an earlier check.
    chainError = X509_V_OK;
    if (!store)
        return Result<bool>::error(SOURCE_LOCATION, QStringLiteral("No trust store"));

    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (!context)
        return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("X509_STORE_CTX_new"));
    // The guard frees the context on every return below.
    const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> contextGuard(context, &X509_STORE_CTX_free);

    if (X509_STORE_CTX_init(context, store->getStore(), certificate, untrusted) != 1)
        return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("X509_STORE_CTX_init"));
    if (crls)
        X509_STORE_CTX_set0_crls(context, crls);

    // Without the purpose the chain would be verified with no code-signing
    // restriction at all, so a failed registration fails the verification.
    const int purpose = codeSignPurposeId();
    if (purpose < 0)
        return Result<bool>::error(SOURCE_LOCATION, QStringLiteral("The code signing purpose is not available"));
    if (X509_STORE_CTX_set_purpose(context, purpose) != 1)
        return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("X509_STORE_CTX_set_purpose"));

    // The call returns 1 on success, 0 when the chain fails, and a negative value on an internal
    // error. A failure whose context error is still X509_V_OK came from the library itself, so the
    // error queue is reported; otherwise the text of the verification error is reported.
    if (X509_verify_cert(context) < 1) {
        const int error = X509_STORE_CTX_get_error(context);
        chainError = error;
        if (error == X509_V_OK)
            return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("X509_verify_cert"));
        // Drops any queue entries left by the failed verification so that they do not show up in a
        // later opensslErrorText.
        ERR_clear_error();
        return Result<bool>::error(SOURCE_LOCATION, QString::fromUtf8(X509_verify_cert_error_string(error)));
    }
    // True exactly when the context recorded no verification error.
    return Result<bool>::success(X509_STORE_CTX_get_error(context) == X509_V_OK);
}

const Result<CryptoStore*>& CertificateVerifier::useBuiltInStore()
{
    // The store is taken only on success, and the caller receives the build's result either way.
    const Result<CryptoStore*>& builtIn = CryptoStore::builtIn();
    if (builtIn.isOk())
        store = builtIn.value();
    return builtIn;
}

Result<bool> CertificateVerifier::verify(const QSslCertificate& signer, const QList<QSslCertificate>& chain,
                                         const QSharedPointer<OzloFile>& descriptor)
{
    // The chain certificates are decoded from DER before the signer, and the first one that fails
    // ends the call with its error as the cause.
    SharedX509List converted;
    converted.reserve(chain.size());
    for (const QSslCertificate& certificate : chain) {
        const Result<X509*> loaded = movanta::utils::loadCrt(certificate.toDer(), false);
        if (loaded.isError())
            return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), loaded);
        // adoptX509 takes over the decoded reference, so each certificate is freed when converted
        // goes out of scope.
        converted.append(adoptX509(loaded.value()));
    }

    const Result<X509*> signerLoaded = movanta::utils::loadCrt(signer.toDer(), false);
    if (signerLoaded.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), signerLoaded);
    const SharedX509 signerCertificate = adoptX509(signerLoaded.value());

    return verify(signerCertificate.get(), converted, descriptor);
}

Result<bool> CertificateVerifier::verify(X509* signer, const SharedX509List& chain,
                                         const QSharedPointer<OzloFile>& descriptor)
{
    // Clearing all three first means rejectionMessage and publisherRefusalReason describe only
    // this call, even when it ends early.
    chainError = X509_V_OK;
    refusal.clear();
    refusalMessage = UserMessage();
    const X509Stack untrusted = newX509Stack();
    if (!untrusted)
        return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("sk_X509_new_null"));

    const Result<CryptoStore*>& storeReady = useBuiltInStore();
    if (storeReady.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), storeReady);

    for (const SharedX509& certificate : chain) {
        // The certificate gets an extra reference for the stack's deleter to drop; when the push
        // fails, that extra reference is released here.
        if (!certificate || X509_up_ref(certificate.get()) != 1)
            return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("X509_up_ref"));
        if (!sk_X509_push(untrusted.get(), certificate.get())) {
            X509_free(certificate.get());
            return opensslError<bool>(SOURCE_LOCATION, QStringLiteral("sk_X509_push"));
        }
    }
    // A null signer gives an error, not false, and it is found only after the store and the stack
    // are ready.
    if (!signer)
        return Result<bool>::error(SOURCE_LOCATION, QStringLiteral("No signer certificate"));

    return verifyChain(signer, untrusted.get(), descriptor);
}

Result<bool> CertificateVerifier::verifyChain(X509* signer, STACK_OF(X509) * untrusted,
                                              const QSharedPointer<OzloFile>& descriptor)
{
    // The publisher test runs only after the chain has passed; an error or a false from check is
    // returned unchanged, with refusal left empty.
    Result<bool> result = check(signer, untrusted, nullptr);
    if (result.isOk() && result.value()) {
        const PublisherRefusal refused = checkedPublisherRefusal(signer, descriptor);
        if (!refused.reason.isEmpty()) {
            refusal = refused.reason;
            refusalMessage = refused.message;
            // A refusal turns a passed chain into false rather than an error, so callers can tell
            // a refused publisher from a failure to verify.
            result = Result<bool>::success(false);
        }
    }
    return result;
}

UserMessage CertificateVerifier::rejectionMessage() const
{
    // A publisher refusal comes first. Otherwise the library error of the last check picks the
    // message, and any error not listed gets the untrusted-publisher message.
    if (!refusal.isEmpty())
        return refusalMessage;
    switch (chainError) {
    case X509_V_OK:
        return UserMessage();
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return UserMessage(tr("Platnosť certifikátu, ktorým je súbor podpísaný, skončila."), QString());
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UserMessage(tr("Platnosť certifikátu, ktorým je súbor podpísaný, sa ešte nezačala."), QString());
    case X509_V_ERR_INVALID_PURPOSE:
        return UserMessage(tr("Certifikát, ktorým je súbor podpísaný, nie je určený na podpisovanie aplikácií."),
                           QString());
    default:
        return UserMessage(tr("Súbor nepodpísal dôveryhodný vydavateľ."), QString());
    }
}

// asCa is nonzero when the certificate is tested as an issuer. An issuer without extended key
// usage passes, while a certificate that has extended key usage must allow code signing or any
// usage, whatever its role.
int checkPurposeCodeSign(const X509_PURPOSE* /*purpose*/, const X509* certificate, int asCa)
{
    if (!certificate)
        return 0;
    // The library caches the extensions before it asks; the accessors take a
    // non-const certificate only for that cache.
    X509* x = const_cast<X509*>(certificate);
    const bool hasExtendedKeyUsage = (X509_get_extension_flags(x) & EXFLAG_XKUSAGE) != 0;
    if (asCa && !hasExtendedKeyUsage)
        return 1;
    if (hasExtendedKeyUsage && (X509_get_extended_key_usage(x) & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0)
        return 1;
    return 0;
}

QString publisherName(X509* signer)
{
    return commonName(signer);
}

bool checkPublisherConstraints(X509* signer, const QSharedPointer<OzloFile>& descriptor)
{
    // The check accepts exactly when the refusal reason is empty.
    return publisherRefusal(signer, descriptor).isEmpty();
}

QString publisherRefusal(X509* signer, const QSharedPointer<OzloFile>& descriptor)
{
    return checkedPublisherRefusal(signer, descriptor).reason;
}

QStringList extensionItemValues(const ASN1_SEQUENCE_ANY* sequence, const ASN1_OBJECT* itemOid)
{
    QStringList values;
    if (!sequence || !itemOid)
        return values;
    // Each item must be an inner sequence of exactly two elements, an object identifier equal to
    // itemOid followed by a value; anything else is skipped without failing.
    for (int i = 0; i < sk_ASN1_TYPE_num(sequence); ++i) {
        const ASN1_TYPE* element = sk_ASN1_TYPE_value(sequence, i);
        if (ASN1_TYPE_get(element) != V_ASN1_SEQUENCE || !element->value.sequence)
            continue;
        const SequencePointer item =
            parseSequence(ASN1_STRING_get0_data(element->value.sequence), ASN1_STRING_length(element->value.sequence));
        if (!item || sk_ASN1_TYPE_num(item.get()) != 2)
            continue;
        const ASN1_TYPE* oid = sk_ASN1_TYPE_value(item.get(), 0);
        if (ASN1_TYPE_get(oid) != V_ASN1_OBJECT || OBJ_cmp(oid->value.object, itemOid) != 0)
            continue;
        // The value's text is appended in item order, and repeated items give repeated patterns.
        values.append(utf8Text(sk_ASN1_TYPE_value(item.get(), 1)));
    }
    return values;
}

bool matchesAnyPattern(const QString& value, const QStringList& patterns, bool caseInsensitive)
{
    // No patterns means the field is unconstrained.
    if (patterns.isEmpty())
        return true;
    for (const QString& pattern : patterns) {
        const QRegularExpression expression = compiledPattern(pattern, caseInsensitive);
        // A pattern that does not compile is skipped, so a list made only of such patterns rejects
        // every value.
        if (!expression.isValid())
            continue;
        const QRegularExpressionMatch match = expression.match(value);
        // The match is not anchored, so the pattern App accepts MyApp2; a pattern has to use ^ and
        // $ to require the whole value.
        if (match.isValid() && match.hasMatch())
            return true;
    }
    return false;
}
