/*
 * Builds X509 trust stores. load creates an empty store and wraps it at once, then adds an
 * optional hashed CA directory, an optional PEM file and, in every successful build, the built-in
 * trust anchor. builtIn builds one anchor-only store for the whole process and returns that same
 * result on every call.
 */
#include "descriptor/crypto/cryptostore.h"

#include <QFile>

#include <memory>

#include "descriptor/crypto/cryptoutils.h"
#include "trustanchor.h"

CryptoStore::CryptoStore(X509_STORE* store)
    : store(store)
{
}

CryptoStore::~CryptoStore()
{
    X509_STORE_free(store);
}

Result<CryptoStore*> CryptoStore::load(const QString& caDir, const QString& caFile)
{
    X509_STORE* newStore = X509_STORE_new();
    if (!newStore)
        return opensslError<CryptoStore*>(SOURCE_LOCATION, QStringLiteral("X509_STORE_new"));
    // Wrapping the store before any loading step means a failed step frees it through the
    // destructor.
    std::unique_ptr<CryptoStore> cryptoStore(new CryptoStore(newStore));

    const Result<void> dirLoaded = cryptoStore->loadCaDir(caDir);
    if (dirLoaded.isError())
        return Result<CryptoStore*>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("loadCaDir"), dirLoaded);

    const Result<void> fileLoaded = cryptoStore->loadCaFile(caFile);
    if (fileLoaded.isError())
        return Result<CryptoStore*>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("loadCaFile"), fileLoaded);

    const Result<X509*> anchor = movanta::utils::loadCrt(QByteArray(kBuiltInTrustAnchorPem), true);
    if (anchor.isError())
        return Result<CryptoStore*>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Failed to load CA"), anchor);
    // The store takes a reference of its own, so the decoded anchor is freed here.
    X509_STORE_add_cert(newStore, anchor.value());
    X509_free(anchor.value());

    // release hands ownership of the object to the caller.
    return Result<CryptoStore*>::success(cryptoStore.release());
}

const Result<CryptoStore*>& CryptoStore::builtIn()
{
    // A thread that arrives during the build waits for it.
    static const Result<CryptoStore*> loaded = load(QString(), QString());
    return loaded;
}

Result<void> CryptoStore::loadCaDir(const QString& caDir)
{
    if (caDir.isEmpty())
        return Result<void>::success();
    // The hashed directory is looked up by subject hash during verification, so its files are not
    // read here.
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!lookup)
        return opensslError<void>(SOURCE_LOCATION, QStringLiteral("X509_STORE_add_lookup"));
    if (X509_LOOKUP_add_dir(lookup, QFile::encodeName(caDir).constData(), X509_FILETYPE_PEM) <= 0)
        return opensslError<void>(SOURCE_LOCATION, QStringLiteral("X509_LOOKUP_add_dir"));
    return Result<void>::success();
}

Result<void> CryptoStore::loadCaFile(const QString& caFile)
{
    if (caFile.isEmpty())
        return Result<void>::success();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!lookup)
        return opensslError<void>(SOURCE_LOCATION, QStringLiteral("X509_STORE_add_lookup"));
    // Loading reads the file's PEM contents now and returns how many objects it loaded; zero or
    // less counts as a failure.
    if (X509_LOOKUP_load_file(lookup, QFile::encodeName(caFile).constData(), X509_FILETYPE_PEM) <= 0)
        return opensslError<void>(SOURCE_LOCATION, QStringLiteral("X509_LOOKUP_load_file"));
    return Result<void>::success();
}
