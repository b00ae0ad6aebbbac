#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "descriptor/crypto/cryptostore.h"
#include "descriptor/crypto/cryptoutils.h"
#include "utils/result.h"

class OzloFile;

// Decides whether the certificate that signed a launch descriptor is
// trusted: it must chain up to the built-in trust anchor, it and its issuers
// must be fit for code signing, and it must belong to the publisher that the
// descriptor names.
class CertificateVerifier : public QObject
{
    Q_OBJECT

public:
    explicit CertificateVerifier(QObject* parent = nullptr);
    ~CertificateVerifier() override;

    // Verifies the signer against the built-in trust store, with the chain
    // as untrusted helpers, then runs the publisher check. An error when the
    // store cannot be built or the chain does not verify; false when the
    // publisher check refuses; true when both pass.
    Result<bool> verify(const QSslCertificate& signer, const QList<QSslCertificate>& chain,
                        const QSharedPointer<OzloFile>& descriptor);

    // The same for certificates that are already decoded.
    Result<bool> verify(X509* signer, const SharedX509List& chain, const QSharedPointer<OzloFile>& descriptor);

    // Why the last verify gave false: the publisher check's refusal, in
    // English for the log; empty after any other outcome.
    QString publisherRefusalReason() const { return refusal; }

    // The reason of the last verify's refusal or chain failure in words for
    // the user (a certificate out of its validity, one not meant for code
    // signing, an issuer that is not trusted, or a signer that may not
    // publish this descriptor); empty when it passed.
    UserMessage rejectionMessage() const;

    // Chain verification of one certificate, for code signing, against the
    // store of the last verify.
    Result<bool> check(X509* certificate, STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls);

    // The id of the "codesign" purpose, registered with the library on the
    // first call of the process; -1 when the registration failed.
    static int codeSignPurposeId();

private:
    // Takes the built-in store for this and later checks when it could be
    // built; returns how its build went.
    const Result<CryptoStore*>& useBuiltInStore();
    Result<bool> verifyChain(X509* signer, STACK_OF(X509) * untrusted, const QSharedPointer<OzloFile>& descriptor);

    // The process's built-in store, shared and never changed; null before
    // the first verify.
    const CryptoStore* store = nullptr;
    // The library's verification error of the last check; X509_V_OK when it
    // passed or failed for another reason.
    int chainError = 0;
    // The publisher check's reason of the last verify; empty when it passed.
    QString refusal;
    UserMessage refusalMessage;
};

// The purpose test of "codesign": a CA without extended key usage passes;
// otherwise the extended key usage must allow code signing or any usage.
int checkPurposeCodeSign(const X509_PURPOSE* purpose, const X509* certificate, int asCa);

// Whether the signer may publish the descriptor: its only commonName must be
// the descriptor's vendor, and the patterns of its publisher-constraints
// extension, if any, must accept the descriptor's id, version, names and URL.
bool checkPublisherConstraints(X509* signer, const QSharedPointer<OzloFile>& descriptor);

// The publisher a signer certificate stands for: its subject's only
// commonName, which the publisher check requires to be the descriptor's
// vendor. Empty when there is none or more than one.
QString publisherName(X509* signer);

// The same check: why it refuses (which name or pattern does not fit), or
// empty when it accepts.
QString publisherRefusal(X509* signer, const QSharedPointer<OzloFile>& descriptor);

// The patterns of one field of the publisher-constraints extension, in item
// order.
QStringList extensionItemValues(const ASN1_SEQUENCE_ANY* sequence, const ASN1_OBJECT* itemOid);

// Whether any pattern finds a match anywhere in the value; an empty list
// matches, a pattern that does not compile never does.
bool matchesAnyPattern(const QString& value, const QStringList& patterns, bool caseInsensitive);
