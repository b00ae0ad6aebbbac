#include "descriptor/ozlofile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeFilter.hpp>
#include <xercesc/dom/DOMNodeIterator.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <algorithm>
#include <cerrno>

#include "data/languagemanager.h"
#include "descriptor/crypto/certificateverifier.h"
#include "descriptor/ozlomanager.h"
#include "platform/files.h"
#include "utils/diskspace.h"
#include "utils/fileerror.h"
#include "utils/platformmatch.h"
#include "utils/datafolder.h"

namespace {

const QString kSignedData = QStringLiteral("SignedData");
const QString kInformation = QStringLiteral("Information");
const QString kDependencies = QStringLiteral("Dependencies");
// The attribute of an offline copy's document element that records who
// signed the descriptor it was made from.
const QString kSignerAttribute = QStringLiteral("signerSha256");
// The attribute of an offline copy's document element that records the
// publisher who signed it, and of its Dependency elements the publisher of
// each dependency as the installation found it.
const QString kPublisherAttribute = QStringLiteral("publisher");
// The attribute of an offline copy's document element that records the URL
// of the descriptor it was made from, where a launch by the product's id
// asks for updates.
const QString kSourceAttribute = QStringLiteral("source");

void warnUnknownElement(const XmlElement& element)
{
    qWarning().nospace() << "Unknown element: " << element.localName();
}

QList<OzloFile::Argument> readArguments(const XmlElement& action)
{
    QList<OzloFile::Argument> arguments;
    const XmlElement container = action.singleElement({QStringLiteral("Arguments")});
    if (container.isNull())
        return arguments;
    for (const XmlElement& child : container.childElements()) {
        if (!child.matchesPlatform())
            continue;
        const QString name = child.localName();
        OzloFile::Argument argument;
        if (name == QLatin1String("Argument")) {
            argument.value = child.text();
        } else if (name == QLatin1String("ForwardArguments")) {
            argument.forward = true;
            argument.from = child.intAttribute(QStringLiteral("from"), 0);
            argument.to = child.intAttribute(QStringLiteral("to"), std::numeric_limits<int>::max());
        } else {
            warnUnknownElement(child);
            continue;
        }
        arguments.append(argument);
    }
    return arguments;
}

QMap<QString, QString> readEnvironmentVariables(const XmlElement& action)
{
    QMap<QString, QString> variables;
    const XmlElement container = action.singleElement({QStringLiteral("EnvironmentVariables")});
    if (container.isNull())
        return variables;
    for (const XmlElement& child : container.childElements()) {
        if (!child.matchesPlatform())
            continue;
        if (child.localName() != QLatin1String("EnvironmentVariable")) {
            warnUnknownElement(child);
            continue;
        }
        const QString name = child.attribute(QStringLiteral("name"));
        if (!name.isEmpty())
            variables.insert(name, child.text());
    }
    return variables;
}

// What the readers read is decided here, once, for the readers and for the
// trust check of loadOnlineFromArray, which must agree on it.

// The element every reader starts from: the document element, seen from
// outside XML signatures, so that nothing is ever read from inside a
// Signature element (content that its own enveloped signature does not
// cover). Null when the document element is itself a signature.
XmlElement readersRoot(const XmlDocument* document)
{
    return document ? document->getDocumentElement().outsideSignatures() : XmlElement();
}

// The SignedData element that the readers read the product from: the one
// element of that name that suits this platform; null when none or several.
XmlElement readersSignedData(const XmlElement& root)
{
    XmlElement found;
    int suitable = 0;
    for (const XmlElement& element : root.elements({kSignedData})) {
        if (element.matchesPlatform()) {
            found = element;
            ++suitable;
        }
    }
    return suitable == 1 ? found : XmlElement();
}

// The Dependencies element: looked up from the document element, not below
// SignedData, so it may lie outside the signed part.
XmlElement readersDependencies(const XmlElement& root)
{
    return root.singleElement({kDependencies});
}

// The descriptor's own URL as the document states it; "" when it has none.
QString readersHref(const XmlElement& root)
{
    return root.attribute(QStringLiteral("href"));
}

// Canonicalisation signs the content of CDATA sections as text, while the
// readers skip them: a section could hide part of a signed text from them.
// Turned into text nodes, the sections read as what was signed.
void turnCdataIntoText(xercesc::DOMElement* root)
{
    xercesc::DOMDocument* document = root->getOwnerDocument();
    xercesc::DOMNodeIterator* iterator =
        document->createNodeIterator(root, xercesc::DOMNodeFilter::SHOW_CDATA_SECTION, nullptr, true);
    QList<xercesc::DOMNode*> sections;
    while (xercesc::DOMNode* section = iterator->nextNode())
        sections.append(section);
    iterator->release();
    for (xercesc::DOMNode* section : sections)
        section->getParentNode()->replaceChild(document->createTextNode(section->getNodeValue()), section);
}

bool coversWholeDocument(const XmlElement& root, const SignatureCoverage& coverage)
{
    return coverage.wholeDocument || coverage.covers(root);
}

// Whether the signature vouches for what the readers read: the whole
// document, or the SignedData they read the product from. A Dependencies
// element outside the signed part is read as the format allows: each
// dependency is a descriptor of its own that passes this whole check before
// anything of it is used, and the product launcher takes it only from the
// same publisher or pre-registered (hasUnsignedDependencies). Dependencies that were signed,
// though, must stay the ones the readers read; another Dependencies element
// beside them would make the readers read none.
bool coversReadElements(const XmlElement& root, const SignatureCoverage& coverage)
{
    if (root.isNull())
        return false;
    if (coversWholeDocument(root, coverage))
        return true;
    const XmlElement signedData = readersSignedData(root);
    if (signedData.isNull() || !coverage.covers(signedData))
        return false;
    const QList<XmlElement> allDependencies = root.elements({kDependencies});
    const bool dependenciesSigned = std::any_of(allDependencies.cbegin(), allDependencies.cend(),
                                                [&](const XmlElement& element) { return coverage.covers(element); });
    return !dependenciesSigned || coverage.covers(readersDependencies(root));
}

// The developer messages of a chain, joined into one line.
QString chainText(const ResultBase& result)
{
    QStringList texts;
    int count = 0;
    for (const ResultBase* link = &result; link && count < ResultBase::kMaxChainLinks;
         link = link->cause().data(), ++count) {
        if (!link->devMessage().isEmpty())
            texts.append(link->devMessage());
    }
    return texts.join(QStringLiteral(": "));
}

// Why no signature of a descriptor was accepted: that it has none, the one
// signature's rejection, or all rejections in one line with the first one's
// chain below it.
Result<void> noSignatureAccepted(const QList<Result<void>>& rejections)
{
    if (rejections.isEmpty()) {
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("The descriptor is not signed"),
                                   UserMessage(OzloFile::tr("Súbor nie je podpísaný."), QString()));
    }
    if (rejections.size() == 1)
        return rejections.first();
    QStringList reasons;
    for (const Result<void>& rejection : rejections)
        reasons.append(chainText(rejection));
    return Result<void>::errorCausedBy(SOURCE_LOCATION,
                                       QStringLiteral("None of the %1 signatures was accepted: %2")
                                           .arg(QString::number(rejections.size()), reasons.join(QStringLiteral("; "))),
                                       rejections.first());
}

} // namespace

Result<QSharedPointer<OzloFile>> OzloFile::loadOnlineFromArray(const QByteArray& data, const QUrl& url,
                                                                const QUrl& fetchedFrom)
{
    using LoadResult = Result<QSharedPointer<OzloFile>>;
    if (!url.isValid() || url.isRelative())
        return LoadResult::error(SOURCE_LOCATION,
                                 QStringLiteral("URL \"") + url.toString() + QStringLiteral("\" must be absolute"));

    const Result<XmlDocument*> parsed = XmlDocument::newInstance(data);
    if (parsed.isError())
        return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), parsed);
    XmlDocument* document = parsed.value();
    if (xercesc::DOMElement* root = document->getDocumentElement().domElement())
        turnCdataIntoText(root);

    const UserMessage refused(tr("Kontrola vydavateľa aplikácie zlyhala."), QString());
    // Why each signature was passed over, in document order.
    QList<Result<void>> rejections;
    for (int i = 0;; ++i) {
        const QString position = QString::number(i);
        SignatureCoverage coverage;
        const Result<QList<SignatureCertificate>> verified = document->verifyCertificates(i, &coverage);
        if (verified.isError()) {
            rejections.append(Result<void>::errorCausedBy(
                SOURCE_LOCATION, QStringLiteral("Signature #") + position + QStringLiteral(" does not verify"),
                UserMessage(tr("Podpis súboru nie je platný."), QString()),
                verified));
            continue;
        }
        if (verified.value().isEmpty()) {
            delete document;
            return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), refused, noSignatureAccepted(rejections));
        }
        // A signature that leaves part of what the readers read unsigned
        // counts as one that does not verify.
        const XmlElement root = readersRoot(document);
        if (!coversReadElements(root, coverage)) {
            rejections.append(Result<void>::error(
                SOURCE_LOCATION,
                QStringLiteral("Signature #") + position
                    + QStringLiteral(" does not cover all that the descriptor's readers read"),
                UserMessage(tr("Podpis súboru nepokrýva celý jeho obsah."), QString())));
            continue;
        }
        const bool wholeDocument = coversWholeDocument(root, coverage);

        const SignatureCertificate& signer = verified.value().first();
        QSharedPointer<OzloFile> descriptor(
            new OzloFile(document, data, url, QString(), QSslCertificate(), false, nullptr));
        descriptor->signerCertificateDer = signer.der;
        descriptor->signerFingerprint = fingerprintOf(signer.der);
        descriptor->publisher = publisherName(signer.x509.get());
        const XmlElement dependencies = readersDependencies(root);
        descriptor->unsignedDependencies = dependencies.isValid() && !wholeDocument && !coverage.covers(dependencies);
        // An href outside the signed part must not redirect the descriptor.
        if (!wholeDocument)
            descriptor->url = url;
        // A counted href names the address that relative ones start from.
        if (descriptor->url == url && fetchedFrom.isValid())
            descriptor->baseUrl = fetchedFrom;

        CertificateVerifier verifier;
        SharedX509List chain;
        for (const SignatureCertificate& certificate : verified.value())
            chain.append(certificate.x509);
        const Result<bool> trusted = verifier.verify(signer.x509.get(), chain, descriptor);
        if (trusted.isOk() && trusted.value()) {
            // Copies made from this document (the offline copy) must not
            // honour the unsigned href either.
            if (!wholeDocument)
                root.domElement()->removeAttribute(u"href");
            return LoadResult::success(descriptor);
        }

        // The verifier's refusal is no error of its own: the reason is made
        // here, so that the log says why.
        const Result<void> reason =
            trusted.isError()
                ? Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("The signer's certificate is not trusted"),
                                              verifier.rejectionMessage(), trusted)
                : Result<void>::error(SOURCE_LOCATION,
                                      verifier.publisherRefusalReason().isEmpty()
                                          ? QStringLiteral("The publisher check refused the signer")
                                          : verifier.publisherRefusalReason(),
                                      verifier.rejectionMessage());
        const Result<void> rejection = Result<void>::errorCausedBy(
            SOURCE_LOCATION, QStringLiteral("Invalid certificate #") + position, refused, reason);
        qWarning().noquote() << rejection.trace();
        rejections.append(rejection);
        descriptor->document = nullptr;
    }
}

Result<QSharedPointer<OzloFile>> OzloFile::loadOfflineFromFile(const QString& path, bool registered)
{
    using LoadResult = Result<QSharedPointer<OzloFile>>;
    const QFileInfo info(path);
    const QString filePath = info.absoluteFilePath();
    if (!info.isFile()) {
        // A directory exists, so the last error says nothing about it.
        const FileError error = info.exists()
                                    ? FileError::fromErrno(filePath, EISDIR, QString(), QFileDevice::UnspecifiedError,
                                                           UserMessage())
                                    : FileError::fromLastError(filePath, QString(), QFileDevice::UnspecifiedError,
                                                               UserMessage());
        return LoadResult::error(SOURCE_LOCATION, error);
    }

    const QString directory = info.absolutePath();
    const Result<QSharedPointer<LockManager::Lock>> lock = LockManager::instance()->lockUseLock(directory);
    if (lock.isError()) {
        // On a full disk no lock can be written. An installed product that
        // needs no write still runs: nothing can be installed over it
        // meanwhile, and a clean-up or uninstallation by another launcher
        // leaves what a running product uses (its program, working folder
        // and open files); only the moments before its start go unguarded.
        if (!DiskSpace::isFull(DataFolder::user()))
            return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), UserMessage(), lock);
        qWarning().noquote() << QStringLiteral("The disk is full; \"%1\" is read without its use lock\n")
                                        .arg(QDir::toNativeSeparators(filePath))
                + lock.trace();
    }

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return LoadResult::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return LoadResult::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage()));
    file.close();

    const Result<XmlDocument*> parsed = XmlDocument::newInstance(data);
    if (parsed.isError())
        return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), UserMessage(), parsed);

    QSharedPointer<OzloFile> descriptor(new OzloFile(parsed.value(), data, QUrl::fromLocalFile(filePath), directory,
                                                     QSslCertificate(), registered, nullptr));
    if (lock.isOk())
        descriptor->useLock = lock.value();
    // Only the store's own copies record a signer; a value that is no
    // digest reads as none recorded. Copies that recorded only the digest
    // were made after the publisher check had matched the signer's common
    // name to the vendor: the vendor is their publisher.
    if (!registered) {
        descriptor->storeCopy = true;
        static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
        const XmlElement root = parsed.value()->getDocumentElement();
        const QString recorded = root.attribute(kSignerAttribute);
        if (digest.match(recorded).hasMatch()) {
            descriptor->signerFingerprint = recorded.toLatin1();
            const QString publisher = root.attribute(kPublisherAttribute);
            descriptor->publisher = publisher.isEmpty() ? descriptor->getVendor() : publisher;
            descriptor->providersRecorded = !publisher.isEmpty();
        }
        const QUrl source(root.attribute(kSourceAttribute), QUrl::StrictMode);
        if (source.isValid() && !source.isRelative())
            descriptor->sourceUrl = source;
    }
    return LoadResult::success(descriptor);
}

Result<QSharedPointer<OzloFile>> OzloFile::convertAndSaveOfflineFile(const QString& filePath,
                                                                    const QString& finalPath) const
{
    using LoadResult = Result<QSharedPointer<OzloFile>>;
    // The copy is made from the bytes that were verified, not from this
    // document, which the readers have normalised.
    const LoadResult loaded = loadOnlineFromArray(content, url, baseUrl);
    if (loaded.isError())
        return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), UserMessage(), loaded);
    const QSharedPointer<OzloFile> copy = loaded.value();

    // What the readers read is changed as they find it: from outside XML
    // signatures, which go as a whole at the end.
    const XmlElement root = copy->documentElement();
    const XmlElement resources = root.singleElement({kSignedData, QStringLiteral("Resources")});
    if (resources.isValid())
        XmlElement(resources).removeFromParent();

    const XmlElement dependencies = readersDependencies(root);
    if (dependencies.isValid()) {
        for (XmlElement dependency : dependencies.elements({QStringLiteral("Dependency")})) {
            if (!dependency.matchesPlatform()) {
                dependency.removeFromParent();
                continue;
            }
            const QUrl dependencyUrl = resolveUrl(dependency.text());
            const QUrl productUrl = OzloManager::instance()->toProductUrl(dependencyUrl);
            dependency.setText(productUrl.isEmpty() ? QString() : productUrl.toString());
            // Set on every dependency, empty for a registration and when
            // nothing was found (which only a registration may then fill):
            // whatever the document brought under that name is replaced.
            const QSharedPointer<OzloFile> found =
                productUrl.isEmpty() ? QSharedPointer<OzloFile>()
                                     : OzloManager::instance()->getOzloFileByUrl(dependencyUrl);
            dependency.setAttribute(kPublisherAttribute,
                                    found && !found->isRegistered() ? found->getPublisher() : QString());
        }
    }

    const XmlElement actions = root.singleElement({kSignedData, QStringLiteral("Actions")});
    if (actions.isValid()) {
        for (XmlElement action : actions.elements({QStringLiteral("Action")})) {
            if (!action.matchesPlatform())
                action.removeFromParent();
        }
    }

    // Every element of that name, in any namespace and at any depth.
    for (XmlElement signature : copy->document->getDocumentElement().elements({QStringLiteral("Signature")}))
        signature.removeFromParent();

    // Set on the document element itself: whatever attribute of that name
    // the descriptor brought is replaced.
    copy->document->getDocumentElement().setAttribute(kSignerAttribute,
                                                      QString::fromLatin1(copy->signerFingerprint));
    copy->document->getDocumentElement().setAttribute(kPublisherAttribute, copy->publisher);
    copy->document->getDocumentElement().setAttribute(kSourceAttribute,
                                                      copy->url.adjusted(QUrl::RemovePassword).toString());

    copy->localPath = QFileInfo(finalPath).absolutePath();

    // The serializer would create the file by the umask: made first, the
    // user's alone, it keeps those permissions while it is written.
    QFile made(filePath);
    if (!platform::openPrivateFile(made, QIODevice::WriteOnly | QIODevice::Truncate))
        return LoadResult::error(SOURCE_LOCATION, FileError::fromFile(made, QString(), UserMessage()));
    made.close();
    const Result<void> written = copy->document->writeToFile(filePath);
    if (written.isError())
        return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), UserMessage(), written);

    const Result<QSharedPointer<LockManager::Lock>> lock = LockManager::instance()->lockUseLock(copy->localPath);
    if (lock.isError())
        return LoadResult::errorCausedBy(SOURCE_LOCATION, QString(), UserMessage(), lock);
    copy->useLock = lock.value();
    return LoadResult::success(copy);
}

OzloFile::OzloFile(XmlDocument* document, const QByteArray& content, const QUrl& url, const QString& localPath,
                   const QSslCertificate& signerCertificate, bool registered, QObject* parent)
    : QObject(parent)
    , document(document)
    , content(content)
    , registered(registered)
    , url(url)
    , localPath(localPath)
    , signerCertificateDer(signerCertificate.isNull() ? QByteArray() : signerCertificate.toDer())
    , signerFingerprint(signerCertificateDer.isEmpty() ? QByteArray() : fingerprintOf(signerCertificateDer))
{
    const QString href = readersHref(documentElement());
    if (!href.isEmpty())
        this->url = QUrl(href, QUrl::TolerantMode);
}

QByteArray OzloFile::fingerprintOf(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex();
}

QSslCertificate OzloFile::getSignerCertificate() const
{
    return signerCertificateDer.isEmpty() ? QSslCertificate() : QSslCertificate(signerCertificateDer, QSsl::Der);
}

OzloFile::~OzloFile()
{
    delete document;
}

XmlElement OzloFile::documentElement() const
{
    return readersRoot(document);
}

XmlElement OzloFile::signedData() const
{
    return readersSignedData(documentElement());
}

QList<XmlElement> OzloFile::information(const QString& name) const
{
    return signedData().elements({kInformation, name});
}

QString OzloFile::localizedInformation(const QString& name) const
{
    return XmlElement::selectLocalized(information(name), LanguageManager::interfaceLocale()).text();
}

QUrl OzloFile::resolveUrl(const QString& text) const
{
    return getBaseUrl().resolved(QUrl(text, QUrl::TolerantMode));
}

QString OzloFile::getId() const
{
    return signedData().singleElement({kInformation, QStringLiteral("Id")}).text();
}

QString OzloFile::getName() const
{
    return localizedInformation(QStringLiteral("Name"));
}

QStringList OzloFile::getNames() const
{
    QStringList names;
    for (const XmlElement& element : information(QStringLiteral("Name")))
        names.append(element.text());
    return names;
}

QString OzloFile::getNotes() const
{
    return localizedInformation(QStringLiteral("Notes"));
}

QUrl OzloFile::getChangeLog() const
{
    return QUrl(localizedInformation(QStringLiteral("ChangeLog")), QUrl::TolerantMode);
}

QString OzloFile::getVendor() const
{
    return localizedInformation(QStringLiteral("Vendor"));
}

QVersionNumber OzloFile::getVersion() const
{
    const XmlElement version = signedData().singleElement({kInformation, QStringLiteral("Version")});
    if (version.isNull())
        return QVersionNumber();
    return QVersionNumber::fromString(version.text());
}

bool OzloFile::isPlatformSupported() const
{
    const XmlElement platform = signedData().singleElement({kInformation, QStringLiteral("Platform")});
    if (platform.isNull())
        return true;
    return platformMatches(platform.text());
}

QList<OzloFile::Archive> OzloFile::getArchives() const
{
    QList<Archive> archives;
    const XmlElement resources = signedData().singleElement({QStringLiteral("Resources")});
    if (resources.isNull())
        return archives;
    for (const XmlElement& element : resources.elements({QStringLiteral("Archive")})) {
        if (!element.matchesPlatform())
            continue;
        Archive archive;
        archive.url = resolveUrl(element.text());
        archive.sha256 = element.attribute(QStringLiteral("sha256"));
        archives.append(archive);
    }
    return archives;
}

QList<OzloFile::Dependency> OzloFile::getDependencies() const
{
    QList<Dependency> dependencies;
    const XmlElement container = readersDependencies(documentElement());
    if (container.isNull())
        return dependencies;
    for (const XmlElement& element : container.elements({QStringLiteral("Dependency")})) {
        if (!element.matchesPlatform())
            continue;
        Dependency dependency;
        dependency.optional = element.boolAttribute(QStringLiteral("optional"), false);
        dependency.url = resolveUrl(element.text());
        if (storeCopy) {
            dependency.publisher = element.attribute(kPublisherAttribute);
            dependency.providerRecorded = providersRecorded;
        }
        dependencies.append(dependency);
    }
    return dependencies;
}

QList<OzloFile::Action> OzloFile::getActions() const
{
    QList<Action> actions;
    const XmlElement container = signedData().singleElement({QStringLiteral("Actions")});
    if (container.isNull())
        return actions;
    for (const XmlElement& element : container.elements({QStringLiteral("Action")})) {
        if (!element.matchesPlatform())
            continue;
        Action action;
        action.id = element.singleElement({QStringLiteral("Id")}).text();
        action.name = element.localizedElement({QStringLiteral("Name")}, LanguageManager::interfaceLocale()).text();
        action.hidden = element.singleElement({QStringLiteral("Hidden")}).isValid();
        action.path = element.singleElement({QStringLiteral("Path")}).text();
        action.arguments = readArguments(element);
        action.environmentVariables = readEnvironmentVariables(element);
        actions.append(action);
    }
    return actions;
}
