#pragma once

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "descriptor/crypto/cryptoutils.h"
#include "utils/result.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END


// The namespace that XML binds to the prefix "xml" (the one of xml:lang).
extern const QString xmlNamespaceUri;

// Xerces-C strings are UTF-16 like QString. The pointer that toXmlCh returns
// lives as long as the QString it came from.
inline const XMLCh* toXmlCh(const QString& text)
{
    return reinterpret_cast<const XMLCh*>(text.utf16());
}

inline QString fromXmlCh(const XMLCh* text)
{
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

// The parser's error handler: recoverable errors end the parse like fatal
// ones, by throwing the SAXParseException; warnings are ignored.
class MyErrorHandler : public xercesc::HandlerBase
{
public:
    void error(const xercesc::SAXParseException& exception) override;
};

// The developer message for the exception that is being handled; called
// only from inside a catch block.
QString currentXmlExceptionText();

// Runs the body and returns its result; an exception that leaves the body
// becomes a failed result with the exception's text, no user message and no
// location.
template <typename T>
Result<T> runXmlGuarded(const std::function<Result<T>()>& body)
{
    try {
        return body();
    } catch (...) {
        return Result<T>(SourceLocation(), currentXmlExceptionText(), UserMessage());
    }
}

// A handle on one element of a document, or a null handle. Copies share the
// element; a handle stays usable as long as its document lives. Readers of a
// null handle return empty values; writers do nothing.
class XmlElement
{
public:
    XmlElement() = default;
    explicit XmlElement(xercesc::DOMElement* element);

    bool isValid() const { return m_element != nullptr; }
    bool isNull() const { return m_element == nullptr; }
    xercesc::DOMElement* domElement() const { return m_element; }

    // The element for readers that must never take anything from inside an
    // XML signature (whose content its own enveloped signature does not
    // cover): every lookup from the handle returned, and from the elements
    // it finds, passes over Signature elements of the XML-Signature
    // namespace with all they hold. Null when this element is such a
    // signature or lies inside one.
    XmlElement outsideSignatures() const;

    QString localName() const;

    // The elements reached by the path of local names, each step at any depth
    // below the previous one and in any namespace. Every step but the last
    // must be the only element of its name that suits this platform, else
    // the result is empty; the last step returns all its matches unfiltered.
    QList<XmlElement> elements(const QStringList& path) const;

    // The one element that elements(path) finds; null for none or several.
    XmlElement singleElement(const QStringList& path) const;

    // The direct child elements that suit this platform, in document order.
    QList<XmlElement> childElements() const;

    // Whether the attribute "platform" suits this machine; absent or empty
    // suits every machine.
    bool matchesPlatform() const;

    // selectLocalized over elements(path).
    XmlElement localizedElement(const QStringList& path, const QLocale& locale) const;

    // The candidate whose xml:lang fits the locale best: same language and
    // territory, else same language, else one without xml:lang, else null.
    static XmlElement selectLocalized(const QList<XmlElement>& candidates, const QLocale& locale);

    QString attribute(const QString& name) const;
    QString attributeNS(const QString& namespaceUri, const QString& localName) const;
    // Sets the attribute without a namespace, replacing its value.
    void setAttribute(const QString& name, const QString& value);

    // "true"/"1" and "false"/"0"; empty gives the default; anything else is
    // logged and gives false.
    bool boolAttribute(const QString& name, bool defaultValue) const;

    // A decimal integer; empty gives the default; anything unreadable is
    // logged and gives the default.
    int intAttribute(const QString& name, int defaultValue) const;

    // The element's own text nodes, concatenated (CDATA sections, comments
    // and child elements left out). Merges adjacent text nodes first, so it
    // changes the document.
    QString text() const;
    int intText(int defaultValue) const;

    // Replaces all content of the element by one text node.
    void setText(const QString& text);
    void setText(int value);

    // Detaches the element; its memory stays with the document.
    void removeFromParent();

private:
    XmlElement(xercesc::DOMElement* element, bool outsideSignatures);

    xercesc::DOMElement* m_element = nullptr;
    bool m_outsideSignatures = false;
};

// What a verified signature vouches for. Only references that point into the
// document itself and have no transforms but the enveloped-signature
// transform and canonicalisations count: the empty URI covers the whole
// document, "#id" the element that carries that identifier, and only when
// exactly one element of the document carries it.
class SignatureCoverage
{
public:
    // Whether the element is one of the covered elements or lies inside one.
    // Nothing inside a Signature element counts: the enveloped transform
    // leaves the verified signature, with all it holds, out of what it signs.
    bool covers(const XmlElement& element) const;

    bool wholeDocument = false;
    QList<XmlElement> elements;
};

// One certificate of a signature's key information: its DER bytes and the
// certificate decoded from them (null only when the library could not
// decode again what Qt read).
struct SignatureCertificate
{
    QByteArray der;
    SharedX509 x509;
};

// One parsed DOM document, owned. Made only by newInstance; the receiver
// owns it. Parsing and writing never throw: library exceptions come back as
// failed results.
class XmlDocument
{
public:
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Sets up Xerces-C and XML-Security-C once per process, before any other
    // use; they are never terminated.
    static Result<void> init();

    // Elements nested deeper than this are refused while parsing: the
    // parser's work grows with the square of the depth, and the launcher's
    // formats are a few levels deep.
    static constexpr int maxNestingDepth = 100;

    // Parses the bytes; empty bytes give an empty document. Documents can
    // neither make the parser fetch anything (DTDs, entities, schemas) nor
    // declare entities of their own, nor nest elements deeper than
    // maxNestingDepth.
    static Result<XmlDocument*> newInstance(const QByteArray& data);

    // Writes the document pretty-printed; the file is created or truncated.
    Result<void> writeToFile(const QString& path) const;

    // Checks the signature element at the index (document order, from 0) with
    // the key of the first certificate of its key information. Success with
    // an empty list when there is no signature at that index; success with
    // the key information's certificates when the signature verifies, and
    // then what it covers in the coverage when one is given; a failure when
    // it does not verify, carries no certificate or cannot be processed.
    // References to anything outside the document are never fetched.
    Result<QList<QSslCertificate>> verify(int index, SignatureCoverage* coverage = nullptr);

    // The same, with the certificates as DER bytes and decoded objects, each
    // decoded once, for checks that go on with them.
    Result<QList<SignatureCertificate>> verifyCertificates(int index, SignatureCoverage* coverage = nullptr);

    XmlElement getDocumentElement() const;

    // Creates the document element when there is none, then returns it.
    XmlElement getOrCreateDocumentElement(const QString& namespaceUri, const QString& qualifiedName);

    // The one element of the document, at any depth, with exactly this
    // namespace and local name; null for none or several.
    xercesc::DOMElement* getSingleElementNS(const QString& namespaceUri, const QString& localName) const;

private:
    explicit XmlDocument(xercesc::DOMDocument* document);

    xercesc::DOMDocument* document;
};
