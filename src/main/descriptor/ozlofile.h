#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

#include <limits>

#include "data/lockmanager.h"
#include "descriptor/xml/xmldocument.h"
#include "descriptor/xml/xmlnamespaces.h"


// A parsed launch descriptor: the document, where it came from, and typed
// readers for the product, its archives, dependencies and actions. Readers
// find elements by local name at any depth, skip elements whose "platform"
// does not suit this machine, read a missing or repeated element as an
// empty value and never read anything inside an XML signature. They work on the document at every call and normalise its
// text nodes, so one descriptor is read by one thread at a time.
class OzloFile : public QObject
{
    Q_OBJECT

public:
    // One command-line entry of an action: a fixed argument, or the range of
    // forwarded arguments from..to (counted from 0, both included).
    class Argument
    {
    public:
        bool isForward() const { return forward; }
        QString getValue() const { return value; }
        int getFrom() const { return from; }
        int getTo() const { return to; }

        bool forward = false;
        QString value;
        int from = 0;
        int to = std::numeric_limits<int>::max();
    };

    // One way to start the product.
    class Action
    {
    public:
        QString getId() const { return id; }
        QString getName() const { return name; }
        bool isHidden() const { return hidden; }
        QString getPath() const { return path; }
        QList<Argument> getArguments() const { return arguments; }
        QMap<QString, QString> getEnvironmentVariables() const { return environmentVariables; }

        QString id;
        QString name;
        bool hidden = false;
        QString path;
        QList<Argument> arguments;
        QMap<QString, QString> environmentVariables;
    };

    // A zip archive of the product and the Base64 text of its SHA-256 digest.
    class Archive
    {
    public:
        QUrl getUrl() const { return url; }
        QString getSha256() const { return sha256; }

        QUrl url;
        QString sha256;
    };

    // The descriptor of a product that this one needs.
    class Dependency
    {
    public:
        bool isOptional() const { return optional; }
        QUrl getUrl() const { return url; }
        // In a copy in the product store: the publisher of the dependency
        // that the installation found behind its URL; empty for a
        // pre-registered dependency, for one that was not found and in
        // every other descriptor.
        QString getPublisher() const { return publisher; }
        // Whether the copy recorded who provided the dependency: the
        // publisher above, or, recorded without one, a registration (also
        // for one that was not found then). Copies of launchers that
        // recorded no publishers record nothing, nor does any other
        // descriptor.
        bool isProviderRecorded() const { return providerRecorded; }
        bool isProvidedByRegistration() const { return providerRecorded && publisher.isEmpty(); }

        bool optional = false;
        QUrl url;
        QString publisher;
        bool providerRecorded = false;
    };

    // Takes ownership of the document (which may be null). A non-empty "href"
    // of the document element replaces the URL. Descriptors are made by the
    // loaders, which hand them out in a QSharedPointer without a parent.
    OzloFile(XmlDocument* document, const QByteArray& content, const QUrl& url, const QString& localPath,
             const QSslCertificate& signerCertificate, bool registered, QObject* parent = nullptr);
    ~OzloFile() override;

    // Parses fetched bytes and accepts the first signature, in document
    // order, that verifies, covers what the readers read (the whole document
    // or the SignedData they read) and whose signer is trusted for this
    // publisher. The document element's href counts only when that signature
    // covers the whole document; Dependencies may lie outside the signed
    // part, since every dependency is a descriptor that passes this check
    // itself (the product launcher takes such a dependency only from the
    // same publisher, or pre-registered). Fails with a user message when no signature is accepted.
    // `url` is the descriptor's address (getUrl); `fetchedFrom`, when not
    // empty, the address the bytes finally came from after redirects, which
    // relative archive and dependency addresses are resolved against, as
    // browsers resolve them (unless a counted href names the address).
    static Result<QSharedPointer<OzloFile>> loadOnlineFromArray(const QByteArray& data, const QUrl& url,
                                                                const QUrl& fetchedFrom = QUrl());

    // Reads a descriptor file without any signature check: an installed
    // copy in the product store or the file a pre-registered product names.
    // The descriptor holds a use lock on the file's directory while it lives.
    static Result<QSharedPointer<OzloFile>> loadOfflineFromFile(const QString& path, bool registered);

    // Writes the offline copy of this online descriptor to `filePath`:
    // verified once more from its bytes, without Resources and signatures,
    // with only this platform's dependencies and actions, dependency URLs
    // turned into local product URIs (each with the publisher found behind
    // it in its attribute "publisher"), and the signer recorded in the
    // document element's attributes: its publisher in "publisher", the
    // fingerprint of its certificate in signerSha256; its own URL in
    // "source". `finalPath` is where
    // the file will lie once the installation has moved its directory into
    // place; the returned copy reports that directory as its local path and
    // holds a use lock on it. This descriptor is not changed.
    Result<QSharedPointer<OzloFile>> convertAndSaveOfflineFile(const QString& filePath, const QString& finalPath) const;

    QString getId() const;
    // The name in the interface's language (LanguageManager::interfaceLocale).
    QString getName() const;
    // Every name, all languages, in document order.
    QStringList getNames() const;
    QString getNotes() const;
    QUrl getChangeLog() const;
    QString getVendor() const;
    QVersionNumber getVersion() const;
    bool isPlatformSupported() const;
    // Archive and dependency URLs are resolved against getBaseUrl.
    QList<Archive> getArchives() const;
    QList<Dependency> getDependencies() const;
    QList<Action> getActions() const;

    QUrl getUrl() const { return url; }
    // Where relative addresses are resolved: the address the descriptor was
    // fetched from after redirects, else getUrl.
    QUrl getBaseUrl() const { return baseUrl.isEmpty() ? url : baseUrl; }
    QString getLocalPath() const { return localPath; }
    bool isRegistered() const { return registered; }
    QSslCertificate getSignerCertificate() const;
    // Who signed the product, as the hexadecimal SHA-256 digest of the
    // signer's certificate: of the accepted signature for a descriptor read
    // online, as the installation recorded it for a copy in the product
    // store. Empty for a pre-registered product and for a copy installed
    // before signers were recorded.
    QByteArray getSignerFingerprint() const { return signerFingerprint; }
    // The publisher who signed the product: the signer certificate's common
    // name, which the trust check has matched to the vendor, for a
    // descriptor read online; for a copy in the product store the one the
    // installation recorded, or, for copies that recorded only the
    // fingerprint, their vendor (the signer's common name too). Empty for a
    // pre-registered product and for a copy without a record, whose owner
    // InstallationManager::ownerOf finds out. Renewed certificates of one
    // publisher share it.
    QString getPublisher() const { return publisher; }
    // For a copy in the product store: the URL of the descriptor it was made
    // from, as the installation recorded it (a launch by the product's id
    // asks there for updates when the HTTP cache has lost it). Empty for a
    // copy made before the URL was recorded and for every other descriptor.
    QUrl getSourceUrl() const { return sourceUrl; }
    // Whether the Dependencies that the readers read lie outside what the
    // accepted signature covers; false for descriptors read from files.
    bool hasUnsignedDependencies() const { return unsignedDependencies; }

    // The fingerprint of a certificate in DER form, as above.
    static QByteArray fingerprintOf(const QByteArray& der);

private:
    // Where the readers start; see readersRoot in the source.
    XmlElement documentElement() const;
    XmlElement signedData() const;
    // The elements of that name below SignedData / Information.
    QList<XmlElement> information(const QString& name) const;
    // The text of the one that fits the interface's language best.
    QString localizedInformation(const QString& name) const;
    QUrl resolveUrl(const QString& text) const;

    XmlDocument* document;
    QByteArray content;
    bool registered;
    QUrl url;
    QUrl baseUrl;
    QString localPath;
    QSharedPointer<LockManager::Lock> useLock;
    // Kept as bytes: few callers ask for Qt's form of the certificate.
    QByteArray signerCertificateDer;
    QByteArray signerFingerprint;
    QString publisher;
    // Read from the product store: only there are the publisher attributes
    // the launcher's own record.
    bool storeCopy = false;
    // A store copy that records its publisher records those of its
    // dependencies too, an empty one for a registration.
    bool providersRecorded = false;
    bool unsignedDependencies = false;
    QUrl sourceUrl;
};
