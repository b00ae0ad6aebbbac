#include "descriptor/xml/xmldocument.h"

#include <QDebug>
#include <QHash>
#include <QVarLengthArray>

#include <exception>
#include <memory>
#include <mutex>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/IOException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformEnvelope.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoProvider.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoX509.hpp>
#include <xsec/enc/XSECCryptoX509.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/framework/XSECURIResolver.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "utils/platformmatch.h"

using namespace xercesc;

const QString xmlNamespaceUri = QStringLiteral("http://www.w3.org/XML/1998/namespace");

namespace {

// The launcher's formats use no entities of their own, so a small budget is
// plenty; it only matters should a document ever get entity declarations
// past the parser settings below.
const XMLSize_t kEntityExpansionLimit = 1000;

// Releases Xerces-C objects that are freed with release().
struct XercesReleaser
{
    template <typename T>
    void operator()(T* object) const
    {
        object->release();
    }
};

// Refuses every external resource: with the parser's default resolution
// switched off, the parser never opens a file or a URL that a document
// names. A document that needs an external entity fails to parse; an
// external DTD is skipped.
class RefusingEntityResolver : public XMLEntityResolver
{
public:
    InputSource* resolveEntity(XMLResourceIdentifier* /*resource*/) override { return nullptr; }
};

// A local file target whose write and close failures throw: Xerces-C's own
// file target closes the file in its destructor and drops a failure there,
// so a full disk would pass for a successful write.
class CheckedFileFormatTarget : public XMLFormatTarget
{
public:
    explicit CheckedFileFormatTarget(const QString& path)
        : m_file(XMLPlatformUtils::openFileToWrite(toXmlCh(path)))
    {
        if (!m_file)
            ThrowXMLwithMemMgr1(IOException, XMLExcepts::File_CouldNotOpenFile, toXmlCh(path),
                                XMLPlatformUtils::fgMemoryManager);
    }

    ~CheckedFileFormatTarget() override
    {
        if (m_file) {
            try {
                XMLPlatformUtils::closeFile(m_file);
            } catch (...) {
                // Only reached when an earlier failure is already on its way.
            }
        }
    }

    CheckedFileFormatTarget(const CheckedFileFormatTarget&) = delete;
    CheckedFileFormatTarget& operator=(const CheckedFileFormatTarget&) = delete;

    void writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter* const /*formatter*/) override
    {
        if (count > 0)
            XMLPlatformUtils::writeBufferToFile(m_file, count, toWrite);
    }

    void close()
    {
        FileHandle file = m_file;
        m_file = nullptr;
        XMLPlatformUtils::closeFile(file);
    }

private:
    FileHandle m_file;
};

// Certificates that XML-Security-C decoded from key information, by their
// Base64 text. Decoding a certificate (its public key above
// all) costs OpenSSL 3 far more than the checks made with it, and the same
// few publisher and CA certificates come back in every descriptor. Entries
// are never changed once made, so threads share them; failed decodings are
// not kept.
class DecodedCertificates
{
public:
    static std::shared_ptr<const OpenSSLCryptoX509> get(const char* base64, unsigned int length)
    {
        const QByteArray key(base64, static_cast<qsizetype>(length));
        static DecodedCertificates cache;
        {
            const std::lock_guard<std::mutex> lock(cache.mutex);
            const auto found = cache.entries.constFind(key);
            if (found != cache.entries.constEnd())
                return found.value();
        }

        // Throws like the library's own object when the text is no certificate.
        auto decoded = std::make_shared<OpenSSLCryptoX509>();
        decoded->loadX509Base64Bin(base64, length);

        const std::lock_guard<std::mutex> lock(cache.mutex);
        // A handful of certificates is all a launcher meets; anything beyond
        // the bound starts the cache afresh.
        if (cache.entries.size() >= kMaxEntries)
            cache.entries.clear();
        cache.entries.insert(key, decoded);
        return decoded;
    }

private:
    static constexpr qsizetype kMaxEntries = 64;

    std::mutex mutex;
    QHash<QByteArray, std::shared_ptr<const OpenSSLCryptoX509>> entries;
};

// The library's certificate object, made by the provider below: it answers
// from a shared decoded certificate out of DecodedCertificates. It derives
// from the OpenSSL class, whose own certificate stays empty, so that code
// which takes every object of the OpenSSL provider for one of that class
// finds no certificate rather than a foreign object.
class SharedCryptoX509 : public OpenSSLCryptoX509
{
public:
    XSECCryptoKey::KeyType getPublicKeyType() const override { return m_decoded->getPublicKeyType(); }
    XSECCryptoKey* clonePublicKey() const override { return m_decoded->clonePublicKey(); }
    const XMLCh* getProviderName() const override { return m_decoded->getProviderName(); }

    void loadX509Base64Bin(const char* buf, unsigned int len) override
    {
        m_decoded = DecodedCertificates::get(buf, len);
        m_der = m_decoded->getDEREncodingSB();
    }

    // A copy of its own: the caller may change it.
    safeBuffer& getDEREncodingSB() override { return m_der; }
    const safeBuffer& getDEREncodingSB() const override { return m_der; }

    const X509* sharedCertificate() const { return m_decoded->getOpenSSLX509(); }

private:
    static std::shared_ptr<const OpenSSLCryptoX509> empty()
    {
        static const std::shared_ptr<const OpenSSLCryptoX509> none = std::make_shared<OpenSSLCryptoX509>();
        return none;
    }

    std::shared_ptr<const OpenSSLCryptoX509> m_decoded = empty();
    safeBuffer m_der;
};

// The library's OpenSSL provider, with certificates decoded once per process.
class SharingCryptoProvider : public OpenSSLCryptoProvider
{
public:
    XSECCryptoX509* X509() const override { return new SharedCryptoX509(); }
};

// The OpenSSL certificate behind one of the library's certificate objects;
// null when it has none or is of another kind.
const X509* openSslCertificate(const XSECCryptoX509* item)
{
    if (const auto* shared = dynamic_cast<const SharedCryptoX509*>(item))
        return shared->sharedCertificate();
    if (const auto* openssl = dynamic_cast<const OpenSSLCryptoX509*>(item))
        return openssl->getOpenSSLX509();
    return nullptr;
}

// The namespace of the W3C XML-Signature recommendation.
const QString kSignatureNamespace = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");

bool isSignatureElement(const DOMNode* node)
{
    return node->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(node->getLocalName(), u"Signature")
           && XMLString::equals(node->getNamespaceURI(), toXmlCh(kSignatureNamespace));
}

// Whether the node is a Signature element or lies inside one.
bool isInsideSignature(const DOMNode* node)
{
    for (; node; node = node->getParentNode()) {
        if (isSignatureElement(node))
            return true;
    }
    return false;
}

// The descendants of the element with the local name, in any namespace, in
// document order; with outsideSignatures, Signature elements and their
// content are passed over.
QList<DOMElement*> descendantsNamed(const DOMElement* element, const XMLCh* localName, bool outsideSignatures)
{
    QList<DOMElement*> found;
    // The next sibling to go on with after the subtree being walked, per level.
    QVarLengthArray<DOMElement*, 16> pending;
    DOMElement* node = element->getFirstElementChild();
    while (node || !pending.isEmpty()) {
        if (!node) {
            node = pending.last();
            pending.removeLast();
            continue;
        }
        DOMElement* const sibling = node->getNextElementSibling();
        if (outsideSignatures && isSignatureElement(node)) {
            node = sibling;
            continue;
        }
        if (node->getLocalName() && XMLString::equals(node->getLocalName(), localName))
            found.append(node);
        if (DOMElement* const child = node->getFirstElementChild()) {
            pending.append(sibling);
            node = child;
        } else {
            node = sibling;
        }
    }
    return found;
}

// The parser with a bound on the nesting of elements. The bound is checked
// as each element starts, so the scanner's work per element, which grows
// with the depth, stays bounded too.
class DepthLimitedDOMParser : public XercesDOMParser
{
public:
    using XercesDOMParser::XercesDOMParser;

    void startElement(const XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                      const bool isRoot) override
    {
        if (m_openElements + 1 > XmlDocument::maxNestingDepth) {
            const QString message =
                QStringLiteral("Elements are nested deeper than %1 levels").arg(XmlDocument::maxNestingDepth);
            throw SAXParseException(toXmlCh(message), *getScanner()->getLocator());
        }
        // Every element gets its endElement, an empty one from inside this
        // call.
        ++m_openElements;
        XercesDOMParser::startElement(declaration, uriId, prefix, attributes, attributeCount, isEmpty, isRoot);
    }

    void endElement(const XMLElementDecl& declaration, const unsigned int uriId, const bool isRoot,
                    const XMLCh* const prefix) override
    {
        --m_openElements;
        XercesDOMParser::endElement(declaration, uriId, isRoot, prefix);
    }

private:
    // The elements started and not yet ended: the depth of the next one's
    // parent.
    int m_openElements = 0;
};

// The attribute names by which the signature library finds the targets of
// same-document references.
const QStringList kIdAttributeNames = {QStringLiteral("Id"), QStringLiteral("id")};

// Refuses every reference that does not point into the document itself, so
// that no signature can make the launcher open a file or a URL (the
// library's default resolver would fetch them).
class SameDocumentOnlyResolver : public XSECURIResolver
{
public:
    BinInputStream* resolveURI(const XMLCh* uri) override
    {
        const QByteArray text = fromXmlCh(uri).toUtf8();
        throw XSECException(XSECException::ErrorOpeningURI,
                            QByteArrayLiteral("Only references within the document are allowed: ")
                                .append(text.left(200))
                                .constData());
    }
    void setBaseURI(const XMLCh* /*uri*/) override {}
    XSECURIResolver* clone() override { return new SameDocumentOnlyResolver(); }
};

// Whether a reference's transforms leave what it points at as it is: only
// the enveloped-signature transform and canonicalisations.
bool hasOnlyPlainTransforms(const DSIGReference* reference)
{
    const DSIGTransformList* transforms = reference->getTransforms();
    if (!transforms)
        return true;
    for (DSIGTransformList::size_type i = 0; i < transforms->getSize(); ++i) {
        const DSIGTransform* transform = transforms->item(i);
        if (!dynamic_cast<const DSIGTransformEnvelope*>(transform) && !dynamic_cast<const DSIGTransformC14n*>(transform))
            return false;
    }
    return true;
}

// The one element of the document that carries the identifier under one of
// the names the library looks for (or as a declared identifier); null when
// none or several carry it, since the library would then pick one of them.
DOMElement* uniqueElementWithId(DOMDocument* document, const QString& id)
{
    DOMElement* found = nullptr;
    DOMNodeList* all = document->getElementsByTagNameNS(u"*", u"*");
    const XMLSize_t count = all ? all->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        auto* element = static_cast<DOMElement*>(all->item(i));
        for (const QString& name : kIdAttributeNames) {
            const DOMAttr* attribute = element->getAttributeNode(toXmlCh(name));
            if (attribute && fromXmlCh(attribute->getValue()) == id) {
                if (found && found != element)
                    return nullptr;
                found = element;
            }
        }
    }
    DOMElement* declared = document->getElementById(toXmlCh(id));
    if (declared && found && declared != found)
        return nullptr;
    return found ? found : declared;
}

SignatureCoverage coverageOf(DOMDocument* document, DSIGSignature* signature)
{
    SignatureCoverage coverage;
    const DSIGReferenceList* references = signature->getReferenceList();
    const DSIGReferenceList::size_type count = references ? references->getSize() : 0;
    for (DSIGReferenceList::size_type i = 0; i < count; ++i) {
        const DSIGReference* reference = references->item(i);
        if (!reference || reference->isManifest() || !reference->getURI() || !hasOnlyPlainTransforms(reference))
            continue;
        const QString uri = fromXmlCh(reference->getURI());
        if (uri.isEmpty()) {
            coverage.wholeDocument = true;
        } else if (uri.startsWith(QLatin1Char('#')) && !uri.startsWith(QLatin1String("#xpointer"))) {
            if (DOMElement* target = uniqueElementWithId(document, uri.mid(1)))
                coverage.elements.append(XmlElement(target));
        }
    }
    return coverage;
}

struct SignatureReleaser
{
    XSECProvider* provider;
    void operator()(DSIGSignature* signature) const { provider->releaseSignature(signature); }
};

} // namespace

void MyErrorHandler::error(const SAXParseException& exception)
{
    fatalError(exception);
}

QString currentXmlExceptionText()
{
    try {
        throw;
    } catch (const XMLException& e) {
        return QStringLiteral("XMLException: ") + fromXmlCh(e.getMessage());
    } catch (const DOMException& e) {
        return QStringLiteral("DOMException: ") + fromXmlCh(e.getMessage());
    } catch (const SAXParseException& e) {
        return QStringLiteral("SAXParseException: %1 (%2:%3, %4, %5)")
            .arg(fromXmlCh(e.getMessage()), QString::number(e.getLineNumber()), QString::number(e.getColumnNumber()),
                 fromXmlCh(e.getPublicId()), fromXmlCh(e.getSystemId()));
    } catch (const SAXException& e) {
        return QStringLiteral("SAXException: ") + fromXmlCh(e.getMessage());
    } catch (const XSECException& e) {
        return QStringLiteral("XSECException: ") + fromXmlCh(e.getMsg());
    } catch (const XSECCryptoException& e) {
        return QStringLiteral("XSECCryptoException: ") + QString::fromUtf8(e.getMsg());
    } catch (const char* text) {
        return QString::fromUtf8(text);
    } catch (const QString& text) {
        return text;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

// ---------------------------------------------------------------------------
// XmlElement

XmlElement::XmlElement(DOMElement* element)
    : m_element(element)
{
}

XmlElement::XmlElement(DOMElement* element, bool outsideSignatures)
    : m_element(element)
    , m_outsideSignatures(outsideSignatures)
{
}

QString XmlElement::localName() const
{
    return m_element ? fromXmlCh(m_element->getLocalName()) : QString(QLatin1String(""));
}

XmlElement XmlElement::outsideSignatures() const
{
    if (!m_element || isInsideSignature(m_element))
        return XmlElement();
    return XmlElement(m_element, true);
}

QList<XmlElement> XmlElement::elements(const QStringList& path) const
{
    if (path.isEmpty() || !m_element)
        return {};

    XmlElement current = *this;
    for (int step = 0;; ++step) {
        QList<XmlElement> found;
        for (DOMElement* element : descendantsNamed(current.m_element, toXmlCh(path.at(step)), m_outsideSignatures))
            found.append(XmlElement(element, m_outsideSignatures));

        if (step == path.size() - 1)
            return found;

        XmlElement next;
        int suitable = 0;
        for (const XmlElement& element : found) {
            if (element.matchesPlatform()) {
                next = element;
                ++suitable;
            }
        }
        if (suitable != 1)
            return {};
        current = next;
    }
}

XmlElement XmlElement::singleElement(const QStringList& path) const
{
    const QList<XmlElement> found = elements(path);
    return found.size() == 1 ? found.first() : XmlElement();
}

QList<XmlElement> XmlElement::childElements() const
{
    QList<XmlElement> children;
    if (!m_element)
        return children;
    for (DOMElement* child = m_element->getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (m_outsideSignatures && isSignatureElement(child))
            continue;
        const XmlElement element(child, m_outsideSignatures);
        if (element.matchesPlatform())
            children.append(element);
    }
    return children;
}

bool XmlElement::matchesPlatform() const
{
    if (!m_element)
        return false;
    return platformMatches(attribute(QStringLiteral("platform")));
}

XmlElement XmlElement::localizedElement(const QStringList& path, const QLocale& locale) const
{
    return selectLocalized(elements(path), locale);
}

XmlElement XmlElement::selectLocalized(const QList<XmlElement>& candidates, const QLocale& locale)
{
    struct Candidate
    {
        XmlElement element;
        bool hasLanguage;
        QLocale locale;
    };
    QList<Candidate> parsed;
    parsed.reserve(candidates.size());
    for (const XmlElement& element : candidates) {
        const QString lang = element.attributeNS(xmlNamespaceUri, QStringLiteral("lang"));
        parsed.append({element, !lang.isEmpty(), lang.isEmpty() ? QLocale() : QLocale(lang)});
    }

    for (const Candidate& candidate : parsed) {
        if (candidate.hasLanguage && candidate.locale.language() == locale.language()
            && candidate.locale.territory() == locale.territory())
            return candidate.element;
    }
    for (const Candidate& candidate : parsed) {
        if (candidate.hasLanguage && candidate.locale.language() == locale.language())
            return candidate.element;
    }
    for (const Candidate& candidate : parsed) {
        if (!candidate.hasLanguage)
            return candidate.element;
    }
    return XmlElement();
}

QString XmlElement::attribute(const QString& name) const
{
    if (!m_element)
        return QString(QLatin1String(""));
    return fromXmlCh(m_element->getAttribute(toXmlCh(name)));
}

QString XmlElement::attributeNS(const QString& namespaceUri, const QString& localName) const
{
    if (!m_element)
        return QString(QLatin1String(""));
    return fromXmlCh(m_element->getAttributeNS(toXmlCh(namespaceUri), toXmlCh(localName)));
}

void XmlElement::setAttribute(const QString& name, const QString& value)
{
    if (m_element)
        m_element->setAttribute(toXmlCh(name), toXmlCh(value));
}

bool XmlElement::boolAttribute(const QString& name, bool defaultValue) const
{
    const QString value = attribute(name);
    if (value.isEmpty())
        return defaultValue;
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return false;
    qWarning() << "Invalid boolean value for element" << name << value;
    return false;
}

int XmlElement::intAttribute(const QString& name, int defaultValue) const
{
    const QString value = attribute(name);
    if (value.isEmpty())
        return defaultValue;
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    if (ok)
        return number;
    qWarning() << "Invalid int value for element" << name << value;
    return defaultValue;
}

QString XmlElement::text() const
{
    QString result(QLatin1String(""));
    if (!m_element)
        return result;
    m_element->normalize();
    for (DOMNode* child = m_element->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::TEXT_NODE)
            result += fromXmlCh(child->getNodeValue());
    }
    return result;
}

int XmlElement::intText(int defaultValue) const
{
    const QString value = text();
    if (value.isEmpty())
        return defaultValue;
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    if (ok)
        return number;
    qWarning() << "Invalid int value for element" << localName() << value;
    return defaultValue;
}

void XmlElement::setText(const QString& text)
{
    if (!m_element)
        return;
    // Removed children stay with the document, so handles on them remain
    // usable until the document goes.
    while (DOMNode* child = m_element->getFirstChild())
        m_element->removeChild(child);
    m_element->appendChild(m_element->getOwnerDocument()->createTextNode(toXmlCh(text)));
}

void XmlElement::setText(int value)
{
    setText(QString::number(value));
}

void XmlElement::removeFromParent()
{
    if (!m_element)
        return;
    if (DOMNode* parent = m_element->getParentNode())
        parent->removeChild(m_element);
}

// ---------------------------------------------------------------------------
// XmlDocument

XmlDocument::XmlDocument(DOMDocument* document)
    : document(document)
{
}

XmlDocument::~XmlDocument()
{
    if (document)
        document->release();
}

Result<void> XmlDocument::init()
{
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException& e) {
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Xerces init error: ") + fromXmlCh(e.getMessage()));
    } catch (...) {
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Xerces init error"));
    }

    try {
        XSECPlatformUtils::Initialise();
        if (!dynamic_cast<SharingCryptoProvider*>(XSECPlatformUtils::g_cryptoProvider))
            XSECPlatformUtils::SetCryptoProvider(new SharingCryptoProvider());
    } catch (const XMLException& e) {
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("XML-Security-C init error: ") + fromXmlCh(e.getMessage()));
    } catch (...) {
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("XML-Security-C init error"));
    }
    return Result<void>::success();
}

Result<XmlDocument*> XmlDocument::newInstance(const QByteArray& data)
{
    return runXmlGuarded<XmlDocument*>([&]() -> Result<XmlDocument*> {
        if (data.isEmpty()) {
            DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"");
            if (!implementation)
                return Result<XmlDocument*>::error(SOURCE_LOCATION, QStringLiteral("DOM implementation not found"));
            return Result<XmlDocument*>::success(
                new XmlDocument(implementation->createDocument(XMLPlatformUtils::fgMemoryManager)));
        }

        MyErrorHandler errorHandler;
        RefusingEntityResolver entityResolver;
        SecurityManager securityManager;
        securityManager.setEntityExpansionLimit(kEntityExpansionLimit);

        DepthLimitedDOMParser parser(nullptr, XMLPlatformUtils::fgMemoryManager, nullptr);
        parser.setErrorHandler(&errorHandler);
        parser.setLoadSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        // Caching the grammar also makes the parser refuse any internal DTD
        // subset, so a document cannot declare entities of its own.
        parser.cacheGrammarFromParse(true);
        parser.setValidationScheme(XercesDOMParser::Val_Never);

        // Descriptors arrive from the network before their signature is
        // checked: nothing in a document may make the parser open a file or
        // a URL, and entity expansion is bounded.
        parser.setDisableDefaultEntityResolution(true);
        parser.setXMLEntityResolver(&entityResolver);
        parser.setSecurityManager(&securityManager);
        // Entity text goes into the tree as plain text: nodes below entity
        // reference nodes would be read-only, and the element writers must
        // not throw.
        parser.setCreateEntityReferenceNodes(false);

        MemBufInputSource source(reinterpret_cast<const XMLByte*>(data.constData()),
                                 static_cast<XMLSize_t>(data.size()), u"", false);
        parser.parse(source);
        return Result<XmlDocument*>::success(new XmlDocument(parser.adoptDocument()));
    });
}

Result<void> XmlDocument::writeToFile(const QString& path) const
{
    return runXmlGuarded<void>([&]() -> Result<void> {
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
        if (!implementation)
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("DOM implementation not found"));

        std::unique_ptr<DOMLSSerializer, XercesReleaser> serializer(implementation->createLSSerializer());
        if (!serializer)
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("DOM serializer not found"));
        serializer->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);

        CheckedFileFormatTarget target(path);
        std::unique_ptr<DOMLSOutput, XercesReleaser> output(implementation->createLSOutput());
        output->setByteStream(&target);
        const bool written = serializer->write(document, output.get());
        target.close();
        if (!written)
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not serialize the XML document to ")
                                                            + path);
        return Result<void>::success();
    });
}

bool SignatureCoverage::covers(const XmlElement& element) const
{
    if (!element.domElement() || isInsideSignature(element.domElement()))
        return false;
    for (DOMNode* node = element.domElement(); node; node = node->getParentNode()) {
        for (const XmlElement& covered : elements) {
            if (covered.domElement() == node)
                return true;
        }
    }
    return false;
}

namespace {

// Whether the certificate's encoding is exactly these bytes.
bool isEncodedAs(const X509* certificate, const QByteArray& der)
{
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0 || length != der.size())
        return false;
    QByteArray encoded(length, Qt::Uninitialized);
    unsigned char* out = reinterpret_cast<unsigned char*>(encoded.data());
    return i2d_X509(certificate, &out) == length && encoded == der;
}

// The certificates in the X.509 data of a signature's key information, in
// document order, as Qt reads each element's Base64 text. XML-Security-C has
// decoded each element while it loaded the key information; a certificate
// whose bytes are exactly the ones it decoded is taken from it instead of
// being decoded once more. firstItem is set to the library's object of the
// first certificate when the first certificate was taken that way.
QList<SignatureCertificate> certificatesFromKeyInfo(const DSIGKeyInfoList* keyInfo, const XSECCryptoX509** firstItem)
{
    QList<SignatureCertificate> certificates;
    *firstItem = nullptr;
    const DSIGKeyInfoList::size_type count = keyInfo ? keyInfo->getSize() : 0;
    for (DSIGKeyInfoList::size_type i = 0; i < count; ++i) {
        const DSIGKeyInfo* item = keyInfo->item(i);
        if (!item || item->getKeyInfoType() != DSIGKeyInfo::KEYINFO_X509)
            continue;
        const auto* x509Data = static_cast<const DSIGKeyInfoX509*>(item);
        for (int j = 0; j < x509Data->getCertificateListSize(); ++j) {
            const XMLCh* value = x509Data->getCertificateItem(j);
            if (!value)
                continue;
            // Qt's Base64 decoder skips characters outside the alphabet, such
            // as the line breaks inside the element's text.
            const QByteArray der = QByteArray::fromBase64(fromXmlCh(value).toLatin1());

            const XSECCryptoX509* decoded = x509Data->getCertificateCryptoItem(j);
            const X509* openssl = openSslCertificate(decoded);
            if (openssl && isEncodedAs(openssl, der)) {
                // Only reference counting changes the certificate.
                if (SharedX509 shared = shareX509(const_cast<X509*>(openssl))) {
                    if (certificates.isEmpty())
                        *firstItem = decoded;
                    certificates.append({der, shared});
                    continue;
                }
            }

            // Anything else (several certificates in one element, bytes after
            // the certificate) is read exactly as Qt reads it.
            for (const QSslCertificate& certificate : QSslCertificate::fromData(der, QSsl::Der)) {
                const QByteArray bytes = certificate.toDer();
                const Result<X509*> loaded = movanta::utils::loadCrt(bytes, false);
                certificates.append({bytes, loaded.isOk() ? adoptX509(loaded.value()) : SharedX509()});
            }
        }
    }
    return certificates;
}

// The same failure as a result of another type.
template <typename T>
Result<T> sameError(const ResultBase& error)
{
    if (const QSharedPointer<const ResultBase> cause = error.cause())
        return Result<T>(error.location(), error.devMessage(), error.userMessage(), *cause);
    return Result<T>(error.location(), error.devMessage(), error.userMessage());
}

} // namespace

Result<QList<QSslCertificate>> XmlDocument::verify(int index, SignatureCoverage* coverage)
{
    const Result<QList<SignatureCertificate>> verified = verifyCertificates(index, coverage);
    if (verified.isError())
        return sameError<QList<QSslCertificate>>(verified);
    QList<QSslCertificate> certificates;
    for (const SignatureCertificate& certificate : verified.value())
        certificates.append(QSslCertificate(certificate.der, QSsl::Der));
    return Result<QList<QSslCertificate>>::success(certificates);
}

Result<QList<SignatureCertificate>> XmlDocument::verifyCertificates(int index, SignatureCoverage* coverage)
{
    return runXmlGuarded<QList<SignatureCertificate>>([&]() -> Result<QList<SignatureCertificate>> {
        if (coverage)
            *coverage = SignatureCoverage();
        DOMNodeList* signatures = document->getElementsByTagNameNS(toXmlCh(kSignatureNamespace), u"Signature");
        if (!signatures || static_cast<XMLSize_t>(static_cast<unsigned int>(index)) >= signatures->getLength())
            return Result<QList<SignatureCertificate>>::success({});

        XSECProvider provider;
        SameDocumentOnlyResolver resolver;
        provider.setDefaultURIResolver(&resolver);
        const std::unique_ptr<DSIGSignature, SignatureReleaser> signature(
            provider.newSignatureFromDOM(document, signatures->item(static_cast<XMLSize_t>(index))),
            SignatureReleaser{&provider});
        signature->setIdByAttributeName(true);
        signature->load();

        const XSECCryptoX509* firstItem = nullptr;
        const QList<SignatureCertificate> certificates =
            certificatesFromKeyInfo(signature->getKeyInfoList(), &firstItem);
        if (certificates.isEmpty())
            return Result<QList<SignatureCertificate>>::error(SOURCE_LOCATION, QStringLiteral("KeyInfo is empty"));

        if (firstItem) {
            signature->setSigningKey(firstItem->clonePublicKey());
        } else {
            const QByteArray pem = QSslCertificate(certificates.first().der, QSsl::Der).toPem();
            const std::unique_ptr<XSECCryptoX509> x509(XSECPlatformUtils::g_cryptoProvider->X509());
            x509->loadX509PEM(pem.constData(), static_cast<unsigned int>(pem.size()));
            signature->setSigningKey(x509->clonePublicKey());
        }

        if (!signature->verify()) {
            const QString why = fromXmlCh(signature->getErrMsgs());
            return Result<QList<SignatureCertificate>>::error(
                SOURCE_LOCATION, isBlank(why) ? QStringLiteral("The signature does not verify") : why);
        }
        if (coverage)
            *coverage = coverageOf(document, signature.get());
        return Result<QList<SignatureCertificate>>::success(certificates);
    });
}

XmlElement XmlDocument::getDocumentElement() const
{
    return XmlElement(document->getDocumentElement());
}

XmlElement XmlDocument::getOrCreateDocumentElement(const QString& namespaceUri, const QString& qualifiedName)
{
    if (!document->getDocumentElement()) {
        try {
            document->appendChild(document->createElementNS(toXmlCh(namespaceUri), toXmlCh(qualifiedName)));
        } catch (const DOMException& e) {
            // A name that is no XML name must not take the program down.
            qWarning() << "Could not create document element" << qualifiedName << fromXmlCh(e.getMessage());
        }
    }
    return XmlElement(document->getDocumentElement());
}

DOMElement* XmlDocument::getSingleElementNS(const QString& namespaceUri, const QString& localName) const
{
    DOMNodeList* nodes = document->getElementsByTagNameNS(toXmlCh(namespaceUri), toXmlCh(localName));
    if (!nodes || nodes->getLength() != 1)
        return nullptr;
    return static_cast<DOMElement*>(nodes->item(0));
}
