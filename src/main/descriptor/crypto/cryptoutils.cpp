/*
 * Thin helpers over OpenSSL. MemoryBio wraps a memory BIO, opensslErrorText drains the thread's
 * error queue into one message, adoptX509 and shareX509 put certificates under shared ownership,
 * and loadCrt decodes one PEM or DER certificate.
 */
#include "descriptor/crypto/cryptoutils.h"

#include <openssl/err.h>
#include <openssl/pem.h>

MemoryBio::MemoryBio(const QByteArray& data)
    : data(data)
    , bio(BIO_new_mem_buf(this->data.constData(), static_cast<int>(this->data.size())))
{
}

MemoryBio::MemoryBio()
    : bio(BIO_new(BIO_s_mem()))
{
}

MemoryBio::~MemoryBio()
{
    BIO_free(bio);
}

QString MemoryBio::text() const
{
    if (!bio)
        return QString();
    char* written = nullptr;
    // The pointer refers to the BIO's own buffer, and its bytes are copied into the QString before
    // the BIO can go.
    const long length = BIO_get_mem_data(bio, &written);
    if (length <= 0 || !written)
        return QString();
    return QString::fromLocal8Bit(written, static_cast<qsizetype>(length));
}

QString opensslErrorText(const QString& message)
{
    MemoryBio queue;
    if (queue.get())
        ERR_print_errors(queue.get());
    // Clearing also empties the queue when no BIO could be made and nothing was printed.
    ERR_clear_error();
    return (message + QLatin1Char('\n') + queue.text()).trimmed();
}

SharedX509 adoptX509(X509* certificate)
{
    if (!certificate)
        return SharedX509();
    return SharedX509(certificate, &X509_free);
}

SharedX509 shareX509(X509* certificate)
{
    // The extra reference is the one that the shared pointer's X509_free later drops, so the
    // caller's reference stays its own.
    if (!certificate || X509_up_ref(certificate) != 1)
        return SharedX509();
    return adoptX509(certificate);
}

namespace movanta::utils {

Result<X509*> loadCrt(const QByteArray& data, bool pem)
{
    MemoryBio input(data);
    X509* certificate = nullptr;
    if (input.get())
        certificate = pem ? PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr) : d2i_X509_bio(input.get(), nullptr);
    if (!certificate) {
        return opensslError<X509*>(SOURCE_LOCATION, QStringLiteral("Failed to parse certificate from %1 format.")
                                                        .arg(pem ? QStringLiteral("PEM") : QStringLiteral("DER")));
    }
    return Result<X509*>::success(certificate);
}

} // namespace movanta::utils
