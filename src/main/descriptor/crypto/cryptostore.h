#pragma once

#include <QString>

#include <openssl/x509_vfy.h>

#include "utils/result.h"

// A trust store holding the launcher's built-in trust anchor, and optionally
// the CA certificates of a hashed directory and of a PEM file. The object
// owns the store and frees it when it goes.
class CryptoStore
{
public:
    ~CryptoStore();
    CryptoStore(const CryptoStore&) = delete;
    CryptoStore& operator=(const CryptoStore&) = delete;

    // Builds a new store; an empty directory or file text leaves that source
    // out. On success the caller owns the returned object.
    static Result<CryptoStore*> load(const QString& caDir, const QString& caFile);

    // The store with only the built-in trust anchor, built by the first call
    // of the process and kept until it ends; every call returns the first
    // call's result. Nobody may change that store, so threads can verify
    // against it at the same time, each with a verification context of its
    // own.
    static const Result<CryptoStore*>& builtIn();

    Result<void> loadCaDir(const QString& caDir);
    Result<void> loadCaFile(const QString& caFile);

    X509_STORE* getStore() const { return store; }

private:
    explicit CryptoStore(X509_STORE* store);

    X509_STORE* store;
};
