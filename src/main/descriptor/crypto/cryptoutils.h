#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "utils/result.h"

// A library memory BIO: read-only over a private copy of some bytes, or
// empty and growable for the library to write into.
class MemoryBio
{
public:
    explicit MemoryBio(const QByteArray& data);
    MemoryBio();
    ~MemoryBio();
    MemoryBio(const MemoryBio&) = delete;
    MemoryBio& operator=(const MemoryBio&) = delete;

    BIO* get() const { return bio; }

    // What has been written into the BIO, from the local 8-bit encoding.
    QString text() const;

private:
    QByteArray data;
    BIO* bio;
};

// The developer message for a failed library call: the message, a line
// feed and the library's error queue (one line per error), trimmed. Empties
// the thread's error queue.
QString opensslErrorText(const QString& message);

// A failed result for a failed library call; see opensslErrorText.
template <typename T>
Result<T> opensslError(const SourceLocation& location, const QString& message)
{
    return Result<T>::error(location, opensslErrorText(message));
}

// A decoded certificate with shared ownership: decoding costs far more than
// the checks made with it, so a certificate is decoded once and handed on.
using SharedX509 = std::shared_ptr<X509>;
using SharedX509List = QList<SharedX509>;

// Takes over the caller's reference; null for null.
SharedX509 adoptX509(X509* certificate);

// Takes a reference of its own; null for null.
SharedX509 shareX509(X509* certificate);

namespace movanta::utils {

// Reads one certificate, PEM or DER. On success the caller owns it and frees
// it with X509_free.
Result<X509*> loadCrt(const QByteArray& data, bool pem);

} // namespace movanta::utils
