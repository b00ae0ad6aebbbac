#include <QAtomicInt>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <stdexcept>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/IOException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECException.hpp>

#include "testenvironment.h"
#include "descriptor/xml/xmldocument.h"

namespace {

std::unique_ptr<XmlDocument> parse(const QByteArray& xml, QString* error = nullptr)
{
    Result<XmlDocument*> result = XmlDocument::newInstance(xml);
    if (result.isError()) {
        if (error)
            *error = result.trace();
        return nullptr;
    }
    return std::unique_ptr<XmlDocument>(result.value());
}

QStringList texts(const QList<XmlElement>& elements)
{
    QStringList list;
    for (const XmlElement& element : elements)
        list.append(element.text());
    return list;
}

// Counts the connections made to it; each one is closed at once, so a
// client that should never have connected fails fast instead of waiting.
class ConnectionCounter : public QThread
{
public:
    ~ConnectionCounter() override
    {
        stop = 1;
        wait();
    }

    quint16 startListening()
    {
        start();
        while (port.loadAcquire() == 0)
            QThread::msleep(5);
        return port.loadAcquire() > 0 ? quint16(port.loadAcquire()) : 0;
    }

    int connections() const { return count.loadAcquire(); }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost)) {
            port.storeRelease(-1);
            return;
        }
        port.storeRelease(server.serverPort());
        while (!stop.loadAcquire()) {
            if (server.waitForNewConnection(20)) {
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    count.fetchAndAddRelease(1);
                    socket->abort();
                    delete socket;
                }
            }
        }
    }

private:
    QAtomicInt port = 0;
    QAtomicInt count = 0;
    QAtomicInt stop = 0;
};

const char* const kXmlSignatureNamespace = "http://www.w3.org/2000/09/xmldsig#";

} // namespace

class TestXmlDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XmlDocument::init().isOk()); }

    void emptyDataGivesEmptyDocument()
    {
        QString error;
        std::unique_ptr<XmlDocument> document = parse(QByteArray(), &error);
        QVERIFY2(document, qPrintable(error));
        QVERIFY(document->getDocumentElement().isNull());

        const QString ns = QStringLiteral("http://www.torvi.sk/test/settings");
        XmlElement created = document->getOrCreateDocumentElement(ns, QStringLiteral("s:Settings"));
        QVERIFY(created.isValid());
        QCOMPARE(created.localName(), QStringLiteral("Settings"));
        XmlElement again = document->getOrCreateDocumentElement(ns, QStringLiteral("Other"));
        QCOMPARE(again.domElement(), created.domElement());
        QCOMPARE(document->getDocumentElement().domElement(), created.domElement());
        QCOMPARE(document->getSingleElementNS(ns, QStringLiteral("Settings")), created.domElement());
    }

    void invalidDocumentElementNameGivesNullElement()
    {
        std::unique_ptr<XmlDocument> document = parse(QByteArray());
        QVERIFY(document);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not create document element")));
        QVERIFY(document->getOrCreateDocumentElement(QString(), QStringLiteral("1 bad")).isNull());
        QVERIFY(document->getDocumentElement().isNull());
    }

    void parseErrors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("line");
        QTest::newRow("mismatched end tag") << QByteArray("<a>\n  <b>\n  </c>\n</a>") << 3;
        QTest::newRow("undeclared entity") << QByteArray("<a>\n&nope;</a>") << 2;
        QTest::newRow("two document elements") << QByteArray("<a/>\n<b/>") << 2;
        QTest::newRow("unbound prefix") << QByteArray("<p:a/>") << 1;
        QTest::newRow("truncated") << QByteArray("<a><b>") << 1;
        QTest::newRow("not xml") << QByteArray("PK\x03\x04 zip bytes") << 1;
    }

    void parseErrors()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, line);
        Result<XmlDocument*> result = XmlDocument::newInstance(xml);
        QVERIFY(result.isError());
        QCOMPARE(result.value(), nullptr);
        const QRegularExpression pattern(QStringLiteral("^SAXParseException: .+ \\((\\d+):(\\d+), , \\)$"));
        const QRegularExpressionMatch match = pattern.match(result.devMessage());
        QVERIFY2(match.hasMatch(), qPrintable(result.devMessage()));
        QCOMPARE(match.captured(1).toInt(), line);
        QVERIFY(match.captured(2).toInt() > 0);
        QVERIFY(result.userMessage().text.isEmpty());
        QCOMPARE(result.location().line, -1);
        QVERIFY(result.location().file.isEmpty());
    }

    // Documents come from the network before their signature is checked:
    // none may make the parser expand entities without bound or read a file.
    void hostileDocumentsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");

        QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
        for (int i = 1; i <= 9; ++i) {
            const QByteArray previous = i == 1 ? QByteArray("lol") : "lol" + QByteArray::number(i - 1);
            laughs += " <!ENTITY lol" + QByteArray::number(i) + " \"" + ("&" + previous + ";").repeated(10) + "\">\n";
        }
        laughs += "]>\n<lolz>&lol9;</lolz>\n";
        QTest::newRow("billion laughs") << laughs;

        const QByteArray big(100000, 'x');
        QTest::newRow("quadratic blow-up")
            << "<!DOCTYPE r [<!ENTITY a \"" + big + "\">]><r>" + QByteArray("&a;").repeated(40000) + "</r>";
        QTest::newRow("internal entity") << QByteArray("<!DOCTYPE r [<!ENTITY a \"hello\">]><r>&a;</r>");
    }

    void hostileDocumentsAreRefused()
    {
        QFETCH(QByteArray, xml);
        Result<XmlDocument*> result = XmlDocument::newInstance(xml);
        QVERIFY(result.isError());
        QVERIFY2(result.devMessage().startsWith(QStringLiteral("SAXParseException: ")),
                 qPrintable(result.devMessage()));
    }

    // The parser's work grows with the square of the nesting depth, so deep
    // documents are refused as their elements start, before that work.
    void nestingDepth_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("parses");

        auto nested = [](int depth, const QByteArray& innermost = QByteArray()) {
            return QByteArray("<a>").repeated(depth - (innermost.isEmpty() ? 0 : 1)) + innermost
                   + QByteArray("</a>").repeated(depth - (innermost.isEmpty() ? 0 : 1));
        };
        const int limit = XmlDocument::maxNestingDepth;
        QTest::newRow("at the limit") << nested(limit) << true;
        QTest::newRow("at the limit, empty innermost element") << nested(limit, "<b/>") << true;
        QTest::newRow("one level deeper") << nested(limit + 1) << false;
        QTest::newRow("one level deeper, empty innermost element") << nested(limit + 1, "<b/>") << false;
        QTest::newRow("deep only in one branch")
            << "<r>" + QByteArray("<w/>").repeated(1000) + nested(limit) + "</r>" << false;
        QTest::newRow("100,000 levels") << nested(100000) << false;
    }

    void nestingDepth()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, parses);
        Result<XmlDocument*> result = XmlDocument::newInstance(xml);
        if (parses) {
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
            delete result.value();
            return;
        }
        QVERIFY(result.isError());
        const QRegularExpression pattern(
            QStringLiteral("^SAXParseException: Elements are nested deeper than 100 levels \\(1:\\d+, , \\)$"));
        QVERIFY2(pattern.match(result.devMessage()).hasMatch(), qPrintable(result.devMessage()));
    }

    void localFilesAreNeverRead_data()
    {
        QTest::addColumn<QString>("xmlTemplate");
        QTest::addColumn<bool>("mayParse");
        // SECRET_URL names a file that holds the secret, DTD_URL and DTD_PATH
        // a DTD that defines the entity "secret" as the secret.
        QTest::newRow("external general entity")
            << QStringLiteral("<!DOCTYPE r [<!ENTITY secret SYSTEM \"SECRET_URL\">]><r>a&secret;b</r>") << false;
        QTest::newRow("external parameter entity")
            << QStringLiteral("<!DOCTYPE r [<!ENTITY % dtd SYSTEM \"DTD_URL\"> %dtd;]><r>a&secret;b</r>") << false;
        QTest::newRow("external DTD subset")
            << QStringLiteral("<!DOCTYPE r SYSTEM \"DTD_URL\"><r>a&secret;b</r>") << true;
        QTest::newRow("external DTD with public id")
            << QStringLiteral("<!DOCTYPE r PUBLIC \"-//Torvi//Test//EN\" \"DTD_URL\"><r>a&secret;b</r>") << true;
        QTest::newRow("external DTD, plain path")
            << QStringLiteral("<!DOCTYPE r SYSTEM \"DTD_PATH\"><r>a&secret;b</r>") << true;
    }

    void localFilesAreNeverRead()
    {
        QFETCH(QString, xmlTemplate);
        QFETCH(bool, mayParse);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray secret = "TOP-SECRET-4711";
        QFile secretFile(dir.filePath(QStringLiteral("secret.txt")));
        QVERIFY(secretFile.open(QIODevice::WriteOnly));
        secretFile.write(secret);
        secretFile.close();
        QFile dtdFile(dir.filePath(QStringLiteral("secret.dtd")));
        QVERIFY(dtdFile.open(QIODevice::WriteOnly));
        dtdFile.write("<!ENTITY secret \"" + secret + "\">\n");
        dtdFile.close();

        const QString secretUrl = QUrl::fromLocalFile(secretFile.fileName()).toString();
        const QString dtdUrl = QUrl::fromLocalFile(dtdFile.fileName()).toString();
        const QString xml = QString(xmlTemplate)
                                .replace(QStringLiteral("SECRET_URL"), secretUrl)
                                .replace(QStringLiteral("DTD_URL"), dtdUrl)
                                .replace(QStringLiteral("DTD_PATH"), dtdFile.fileName());
        Result<XmlDocument*> result = XmlDocument::newInstance(xml.toUtf8());
        QVERIFY(!result.devMessage().contains(QString::fromLatin1(secret)));
        if (result.isOk()) {
            QVERIFY2(mayParse, "the document should have been refused");
            std::unique_ptr<XmlDocument> document(result.value());
            // The undeclared reference is skipped; the file's text never arrives.
            QCOMPARE(document->getDocumentElement().text(), QStringLiteral("ab"));
        } else {
            QVERIFY2(result.devMessage().startsWith(QStringLiteral("SAXParseException: ")),
                     qPrintable(result.devMessage()));
        }
    }

    void noUrlIsFetched_data()
    {
        QTest::addColumn<QString>("xmlTemplate");
        // %1 is an http URL on the local test server.
        QTest::newRow("external DTD") << QStringLiteral("<!DOCTYPE r SYSTEM \"%1/r.dtd\"><r>a&e;b</r>");
        QTest::newRow("external DTD with public id")
            << QStringLiteral("<!DOCTYPE r PUBLIC \"-//Torvi//Test//EN\" \"%1/r.dtd\"><r/>");
        QTest::newRow("external general entity")
            << QStringLiteral("<!DOCTYPE r [<!ENTITY e SYSTEM \"%1/e.txt\">]><r>a&e;b</r>");
        QTest::newRow("external parameter entity")
            << QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"%1/p.dtd\"> %p;]><r/>");
        QTest::newRow("schema location")
            << QStringLiteral("<r xmlns=\"urn:torvi:test\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xsi:schemaLocation=\"urn:torvi:test %1/r.xsd\"/>");
        QTest::newRow("no-namespace schema location")
            << QStringLiteral("<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xsi:noNamespaceSchemaLocation=\"%1/r.xsd\"/>");
    }

    void noUrlIsFetched()
    {
        QFETCH(QString, xmlTemplate);
        ConnectionCounter server;
        const quint16 port = server.startListening();
        QVERIFY(port > 0);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        Result<XmlDocument*> result = XmlDocument::newInstance(xmlTemplate.arg(base).toUtf8());
        if (result.isOk())
            delete result.value();
        // The parse is synchronous: any fetch would have connected by now.
        // Give the server's loop a few rounds to see a pending connection.
        QThread::msleep(100);
        QCOMPARE(server.connections(), 0);
    }

    void plainDoctypeStillParses()
    {
        std::unique_ptr<XmlDocument> document = parse("<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r>a&amp;b&#x10D;</r>");
        QVERIFY(document);
        QCOMPARE(document->getDocumentElement().text(), QStringLiteral("a&b\u010D"));
    }

    void writeToFileRoundTrip()
    {
        const QByteArray xml = "<s:Settings xmlns:s=\"http://www.torvi.sk/test\"><s:Proxy type=\"manual\">"
                               "<s:Host>proxy.torvi.sk</s:Host><s:Note>Ľudovít Štúr</s:Note></s:Proxy>"
                               "</s:Settings>";
        std::unique_ptr<XmlDocument> document = parse(xml);
        QVERIFY(document);
        document->getDocumentElement().singleElement({QStringLiteral("Host")}).setText(QStringLiteral("10.0.0.1"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("network.xml"));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(5000, 'z'));
        stale.close();

        const Result<void> written = document->writeToFile(path);
        QVERIFY2(written.isOk(), qPrintable(written.trace()));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains('z'), "the file is truncated before writing");
        QVERIFY2(bytes.contains("\n  <s:Proxy"), bytes.constData());

        std::unique_ptr<XmlDocument> reread = parse(bytes);
        QVERIFY(reread);
        const XmlElement root = reread->getDocumentElement();
        QCOMPARE(root.singleElement({QStringLiteral("Host")}).text(), QStringLiteral("10.0.0.1"));
        QCOMPARE(root.singleElement({QStringLiteral("Note")}).text(), QStringLiteral("Ľudovít Štúr"));
        QCOMPARE(root.singleElement({QStringLiteral("Proxy")}).attribute(QStringLiteral("type")),
                 QStringLiteral("manual"));
        QVERIFY(reread->getSingleElementNS(QStringLiteral("http://www.torvi.sk/test"), QStringLiteral("Proxy")));
    }

    void writeToFileFailures()
    {
        std::unique_ptr<XmlDocument> document = parse("<r><a>text</a></r>");
        QVERIFY(document);
        QTemporaryDir dir;

        const Result<void> missingDir = document->writeToFile(dir.filePath(QStringLiteral("missing/r.xml")));
        QVERIFY(missingDir.isError());
        QVERIFY2(missingDir.devMessage().startsWith(QStringLiteral("XMLException: ")),
                 qPrintable(missingDir.devMessage()));
        QVERIFY(missingDir.userMessage().text.isEmpty());

        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full to fill");
        // The open succeeds and only the write or the close fails: that must
        // not pass for a written file.
        const Result<void> full = document->writeToFile(QStringLiteral("/dev/full"));
        QVERIFY(full.isError());
        QVERIFY2(full.devMessage().startsWith(QStringLiteral("XMLException: ")), qPrintable(full.devMessage()));
    }

    void pathLookup_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("expected");

        const QByteArray twoX = "<r><x><y>1</y></x><x><y>2</y></x></r>";
        const QByteArray oneXForWindows = "<r><x platform=\"win\"><y>1</y></x><x><y>2</y></x></r>";
        const QByteArray yForWindows = "<r><x><y platform=\"win\">1</y></x><z><y>2</y></z></r>";
        const QStringList xy{QStringLiteral("x"), QStringLiteral("y")};
        const QStringList y{QStringLiteral("y")};

        QTest::newRow("two candidates for an intermediate step") << twoX << xy << QStringList();
        QTest::newRow("intermediate step filtered by platform") << oneXForWindows << xy << QStringList{"2"};
        QTest::newRow("last step unfiltered") << yForWindows << y << QStringList{"1", "2"};
        QTest::newRow("last step in document order, any depth") << twoX << y << QStringList{"1", "2"};
        QTest::newRow("any depth for every step")
            << QByteArray("<r><a><deep><b><c><d>x</d></c></b></deep></a></r>")
            << QStringList{"a", "b", "d"} << QStringList{"x"};
        QTest::newRow("namespaces not compared")
            << QByteArray("<r xmlns=\"urn:one\" xmlns:t=\"urn:two\"><t:a><b>1</b></t:a><a xmlns=\"\"><c/></a></r>")
            << QStringList{"b"} << QStringList{"1"};
        QTest::newRow("two namespaces make two candidates")
            << QByteArray("<r xmlns=\"urn:one\" xmlns:t=\"urn:two\"><t:a><b>1</b></t:a><a><b>2</b></a></r>")
            << QStringList{"a", "b"} << QStringList();
        QTest::newRow("element itself excluded") << QByteArray("<y><y>inner</y></y>") << y << QStringList{"inner"};
        QTest::newRow("local names case-sensitive") << QByteArray("<r><Y>1</Y></r>") << y << QStringList();
        QTest::newRow("empty path") << twoX << QStringList() << QStringList();
        QTest::newRow("missing step") << twoX << QStringList{"q", "y"} << QStringList();
    }

    void pathLookup()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, path);
        QFETCH(QStringList, expected);
        std::unique_ptr<XmlDocument> document = parse(xml);
        QVERIFY(document);
        const XmlElement root = document->getDocumentElement();
        QCOMPARE(texts(root.elements(path)), expected);
        const XmlElement single = root.singleElement(path);
        QCOMPARE(single.isValid(), expected.size() == 1);
        if (single.isValid())
            QCOMPARE(single.text(), expected.first());
    }

    // Lookups from outsideSignatures() never enter a Signature element of the
    // XML-Signature namespace; the plain lookups do.
    void lookupOutsideSignatures_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("outside");
        QTest::addColumn<QStringList>("plain");

        const QByteArray ds = " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
        const QStringList y{QStringLiteral("y")};
        const QStringList xy{QStringLiteral("x"), QStringLiteral("y")};
        QTest::newRow("content of a signature")
            << "<r" + ds + "><y>1</y><ds:Signature><ds:Object><y>2</y></ds:Object></ds:Signature></r>" << y
            << QStringList{"1"} << QStringList{"1", "2"};
        QTest::newRow("signature in the default namespace")
            << QByteArray("<r><y>1</y><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><y>2</y></Signature></r>")
            << y << QStringList{"1"} << QStringList{"1", "2"};
        QTest::newRow("Signature of another namespace is read")
            << QByteArray("<r><Signature xmlns=\"urn:other\"><y>2</y></Signature></r>") << y << QStringList{"2"}
            << QStringList{"2"};
        QTest::newRow("intermediate step inside a signature")
            << "<r" + ds + "><x><y>1</y></x><ds:Signature><x><y>2</y></x></ds:Signature></r>" << xy
            << QStringList{"1"} << QStringList();
        QTest::newRow("lookups from found elements")
            << "<r" + ds + "><x><ds:Signature><y>2</y></ds:Signature><y>1</y></x></r>" << xy << QStringList{"1"}
            << QStringList{"2", "1"};
        QTest::newRow("nested signatures")
            << "<r" + ds + "><ds:Signature><a><ds:Signature><y>2</y></ds:Signature></a></ds:Signature><y>1</y></r>"
            << y << QStringList{"1"} << QStringList{"2", "1"};
        QTest::newRow("the signature itself")
            << "<r" + ds + "><ds:Signature>2</ds:Signature></r>" << QStringList{"Signature"} << QStringList()
            << QStringList{"2"};
    }

    void lookupOutsideSignatures()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, path);
        QFETCH(QStringList, outside);
        QFETCH(QStringList, plain);
        std::unique_ptr<XmlDocument> document = parse(xml);
        QVERIFY(document);
        const XmlElement root = document->getDocumentElement();
        QCOMPARE(texts(root.outsideSignatures().elements(path)), outside);
        QCOMPARE(texts(root.elements(path)), plain);
    }

    void childElementsOutsideSignatures()
    {
        std::unique_ptr<XmlDocument> document =
            parse("<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><a>1</a><ds:Signature><a>2</a></ds:Signature>"
                  "<b><ds:Signature><a>3</a></ds:Signature><a>4</a></b></r>");
        QVERIFY(document);
        const XmlElement root = document->getDocumentElement().outsideSignatures();
        QStringList names;
        for (const XmlElement& child : root.childElements())
            names.append(child.localName());
        QCOMPARE(names, (QStringList{"a", "b"}));
        // Elements found from it keep passing over signatures.
        const XmlElement b = root.singleElement({QStringLiteral("b")});
        QCOMPARE(b.childElements().size(), 1);
        QCOMPARE(texts(b.elements({QStringLiteral("a")})), QStringList{"4"});
    }

    void elementsInsideASignatureAreNotSeen()
    {
        std::unique_ptr<XmlDocument> signatureRoot =
            parse("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" href=\"x\"><a/></Signature>");
        QVERIFY(signatureRoot);
        QVERIFY(signatureRoot->getDocumentElement().outsideSignatures().isNull());

        std::unique_ptr<XmlDocument> inside =
            parse("<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature><ds:Object><a/></ds:Object>"
                  "</ds:Signature></r>");
        QVERIFY(inside);
        const XmlElement a = inside->getDocumentElement().singleElement({QStringLiteral("a")});
        QVERIFY(a.isValid());
        QVERIFY(a.outsideSignatures().isNull());
        QVERIFY(inside->getDocumentElement().outsideSignatures().isValid());
    }

    void platformFilter_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("matches");
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("empty") << QStringLiteral("") << true;
        QTest::newRow("this system") << QStringLiteral("linux") << true;
        QTest::newRow("this system and architecture") << QStringLiteral("Linux-amd64") << true;
        QTest::newRow("another system") << QStringLiteral("win") << false;
        QTest::newRow("another architecture") << QStringLiteral("linux-x86") << false;
        QTest::newRow("list with this system") << QStringLiteral("windows, linux-x86_64") << true;
    }

    void platformFilter()
    {
        QFETCH(QString, platform);
        QFETCH(bool, matches);
        std::unique_ptr<XmlDocument> document = parse("<r><first/><c>1</c><c>2</c></r>");
        QVERIFY(document);
        const QList<XmlElement> all = document->getDocumentElement().elements({QStringLiteral("c")});
        QCOMPARE(all.size(), 2);
        if (!platform.isNull())
            all.first().domElement()->setAttribute(u"platform", toXmlCh(platform));

        QCOMPARE(all.first().matchesPlatform(), matches);
        QStringList children;
        for (const XmlElement& child : document->getDocumentElement().childElements())
            children.append(child.localName() + child.text());
        const QStringList expected = matches ? QStringList{"first", "c1", "c2"} : QStringList{"first", "c2"};
        QCOMPARE(children, expected);
    }

    void selectLocalized_data()
    {
        QTest::addColumn<QStringList>("languages"); // "-" for a candidate without xml:lang
        QTest::addColumn<QLocale>("wanted");
        QTest::addColumn<int>("expected");          // index of the chosen candidate, -1 for none

        const QLocale slovak(QLocale::Slovak, QLocale::Slovakia);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale austrian(QLocale::German, QLocale::Austria);
        const QLocale swiss(QLocale::German, QLocale::Switzerland);
        QTest::newRow("language and territory") << QStringList{"en", "sk", "-"} << slovak << 1;
        QTest::newRow("fallback without xml:lang") << QStringList{"en", "sk", "-"} << german << 2;
        QTest::newRow("no fallback gives null") << QStringList{"en", "sk"} << german << -1;
        QTest::newRow("exact territory beats earlier language") << QStringList{"de", "de-AT"} << austrian << 1;
        QTest::newRow("bare language has its main territory") << QStringList{"de-AT", "de"} << german << 1;
        QTest::newRow("first of the same language") << QStringList{"-", "de-AT", "de"} << swiss << 1;
        QTest::newRow("underscore form") << QStringList{"sk_SK"} << slovak << 0;
        QTest::newRow("empty xml:lang counts as absent") << QStringList{"", "en"} << german << 0;
        QTest::newRow("first without xml:lang") << QStringList{"-", "-"} << slovak << 0;
        QTest::newRow("no candidates") << QStringList() << slovak << -1;
    }

    void selectLocalized()
    {
        QFETCH(QStringList, languages);
        QFETCH(QLocale, wanted);
        QFETCH(int, expected);

        QByteArray xml = "<r>";
        for (int i = 0; i < languages.size(); ++i) {
            const QByteArray lang = languages.at(i) == QLatin1String("-")
                ? QByteArray()
                : " xml:lang=\"" + languages.at(i).toUtf8() + "\"";
            xml += "<Name" + lang + ">" + QByteArray::number(i) + "</Name>";
        }
        xml += "</r>";
        std::unique_ptr<XmlDocument> document = parse(xml);
        QVERIFY(document);

        const XmlElement root = document->getDocumentElement();
        const XmlElement chosen = root.localizedElement({QStringLiteral("Name")}, wanted);
        QCOMPARE(chosen.isValid() ? chosen.text().toInt() : -1, expected);
        const XmlElement viaList = XmlElement::selectLocalized(root.elements({QStringLiteral("Name")}), wanted);
        QCOMPARE(viaList.domElement(), chosen.domElement());
    }

    void typedValues_data()
    {
        QTest::addColumn<QString>("kind"); // bool, int or intText
        QTest::addColumn<QString>("value"); // a null string: attribute absent
        QTest::addColumn<int>("defaultValue");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("warning");

        QTest::newRow("bool true") << "bool" << "true" << 0 << 1 << QString();
        QTest::newRow("bool 1") << "bool" << "1" << 0 << 1 << QString();
        QTest::newRow("bool false") << "bool" << "false" << 1 << 0 << QString();
        QTest::newRow("bool 0") << "bool" << "0" << 1 << 0 << QString();
        QTest::newRow("bool empty gives default") << "bool" << "" << 1 << 1 << QString();
        QTest::newRow("bool absent gives default") << "bool" << QString() << 1 << 1 << QString();
        QTest::newRow("bool yes is false, not default")
            << "bool" << "yes" << 1 << 0 << "Invalid boolean value for element \"a\" \"yes\"";
        QTest::newRow("bool upper case")
            << "bool" << "TRUE" << 0 << 0 << "Invalid boolean value for element \"a\" \"TRUE\"";
        QTest::newRow("int") << "int" << "12" << 5 << 12 << QString();
        QTest::newRow("int with blanks") << "int" << " 7 " << 5 << 7 << QString();
        QTest::newRow("int negative") << "int" << "-3" << 5 << -3 << QString();
        QTest::newRow("int empty gives default") << "int" << "" << 5 << 5 << QString();
        QTest::newRow("int absent gives default") << "int" << QString() << 5 << 5 << QString();
        QTest::newRow("int with letters") << "int" << "12a" << 5 << 5 << "Invalid int value for element \"a\" \"12a\"";
        QTest::newRow("int too large") << "int" << "2147483648" << 5 << 5
                                       << "Invalid int value for element \"a\" \"2147483648\"";
        QTest::newRow("int text") << "intText" << "42" << 5 << 42 << QString();
        QTest::newRow("int text empty") << "intText" << "" << 5 << 5 << QString();
        QTest::newRow("int text invalid")
            << "intText" << "x1" << 5 << 5 << "Invalid int value for element \"e\" \"x1\"";
    }

    void typedValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(int, defaultValue);
        QFETCH(int, expected);
        QFETCH(QString, warning);

        std::unique_ptr<XmlDocument> document = parse("<e/>");
        QVERIFY(document);
        XmlElement element = document->getDocumentElement();
        if (kind == QLatin1String("intText"))
            element.setText(value);
        else if (!value.isNull())
            element.domElement()->setAttribute(u"a", toXmlCh(value));

        if (warning.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        else
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());

        int actual = 0;
        if (kind == QLatin1String("bool"))
            actual = element.boolAttribute(QStringLiteral("a"), defaultValue != 0) ? 1 : 0;
        else if (kind == QLatin1String("int"))
            actual = element.intAttribute(QStringLiteral("a"), defaultValue);
        else
            actual = element.intText(defaultValue);
        QCOMPARE(actual, expected);
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected");
        QTest::newRow("comment between texts") << QByteArray("<e>a<!-- note -->b</e>") << QStringLiteral("ab");
        QTest::newRow("CDATA left out") << QByteArray("<e>a<![CDATA[cdata]]>b</e>") << QStringLiteral("ab");
        QTest::newRow("child elements left out") << QByteArray("<e>a<c>child</c>b</e>") << QStringLiteral("ab");
        QTest::newRow("character references") << QByteArray("<e>&lt;&#x160;&amp;</e>") << QStringLiteral("<Š&");
        QTest::newRow("white space kept") << QByteArray("<e>\n  x \n</e>") << QStringLiteral("\n  x \n");
        QTest::newRow("empty") << QByteArray("<e/>") << QStringLiteral("");
    }

    void text()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        std::unique_ptr<XmlDocument> document = parse(xml);
        QVERIFY(document);
        QCOMPARE(document->getDocumentElement().text(), expected);
    }

    void textMergesAdjacentTextNodes()
    {
        std::unique_ptr<XmlDocument> document = parse("<e>a</e>");
        QVERIFY(document);
        xercesc::DOMElement* element = document->getDocumentElement().domElement();
        element->appendChild(element->getOwnerDocument()->createTextNode(u"b"));
        QCOMPARE(element->getChildNodes()->getLength(), XMLSize_t(2));
        QCOMPARE(XmlElement(element).text(), QStringLiteral("ab"));
        QCOMPARE(element->getChildNodes()->getLength(), XMLSize_t(1));
    }

    void writers()
    {
        std::unique_ptr<XmlDocument> document =
            parse("<r><a>old<b>child</b><!-- c --><![CDATA[d]]></a><k>keep</k><gone>x</gone></r>");
        QVERIFY(document);
        const XmlElement root = document->getDocumentElement();

        XmlElement a = root.singleElement({QStringLiteral("a")});
        XmlElement b = a.singleElement({QStringLiteral("b")});
        a.setText(QStringLiteral("new"));
        QCOMPARE(a.text(), QStringLiteral("new"));
        QCOMPARE(a.domElement()->getChildNodes()->getLength(), XMLSize_t(1));
        QVERIFY(root.elements({QStringLiteral("b")}).isEmpty());
        QCOMPARE(b.text(), QStringLiteral("child")); // a removed element stays readable
        a.setText(-17);
        QCOMPARE(a.intText(0), -17);

        XmlElement gone = root.singleElement({QStringLiteral("gone")});
        gone.removeFromParent();
        QVERIFY(root.elements({QStringLiteral("gone")}).isEmpty());
        QCOMPARE(gone.text(), QStringLiteral("x"));
        gone.removeFromParent(); // already detached: nothing happens
        QCOMPARE(root.singleElement({QStringLiteral("k")}).text(), QStringLiteral("keep"));
    }

    void nullElement()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        XmlElement null;
        QVERIFY(null.isNull());
        QVERIFY(!null.isValid());
        QCOMPARE(null.domElement(), nullptr);
        QCOMPARE(null.localName(), QStringLiteral(""));
        QVERIFY(null.elements({QStringLiteral("a")}).isEmpty());
        QVERIFY(null.singleElement({QStringLiteral("a")}).isNull());
        QVERIFY(null.childElements().isEmpty());
        QVERIFY(!null.matchesPlatform());
        QVERIFY(null.localizedElement({QStringLiteral("a")}, QLocale()).isNull());
        QCOMPARE(null.attribute(QStringLiteral("a")), QStringLiteral(""));
        QCOMPARE(null.attributeNS(xmlNamespaceUri, QStringLiteral("lang")), QStringLiteral(""));
        QCOMPARE(null.boolAttribute(QStringLiteral("a"), true), true);
        QCOMPARE(null.intAttribute(QStringLiteral("a"), 3), 3);
        QCOMPARE(null.text(), QStringLiteral(""));
        QCOMPARE(null.intText(9), 9);
        null.setText(QStringLiteral("x"));
        null.setText(1);
        null.removeFromParent();
    }

    void singleElementByNamespace()
    {
        const QString dsig = QString::fromLatin1(kXmlSignatureNamespace);
        std::unique_ptr<XmlDocument> one = parse("<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
                                                 "<a><ds:Signature Id=\"s1\"/></a><Signature/>"
                                                 "<x:Signature xmlns:x=\"urn:other\"/></r>");
        QVERIFY(one);
        xercesc::DOMElement* found = one->getSingleElementNS(dsig, QStringLiteral("Signature"));
        QVERIFY(found);
        QCOMPARE(XmlElement(found).attribute(QStringLiteral("Id")), QStringLiteral("s1"));
        QVERIFY(!one->getSingleElementNS(QStringLiteral("urn:missing"), QStringLiteral("Signature")));

        std::unique_ptr<XmlDocument> two = parse("<r xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                                                 "<Signature/><a><Signature/></a></r>");
        QVERIFY(two);
        QVERIFY(!two->getSingleElementNS(dsig, QStringLiteral("Signature")));
    }

    void guard_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XMLException") << 0 << "XMLException: unable to open file 'x.xml'";
        const xercesc::DOMException domException(xercesc::DOMException::NOT_FOUND_ERR);
        QTest::newRow("DOMException") << 1 << QStringLiteral("DOMException: ") + fromXmlCh(domException.getMessage());
        QTest::newRow("SAXParseException") << 2 << "SAXParseException: bad tag (4:7, pub, sys)";
        QTest::newRow("SAXException") << 3 << "SAXException: sax failure";
        QTest::newRow("XSECException") << 4 << "XSECException: xsec failure";
        QTest::newRow("XSECCryptoException") << 5 << "XSECCryptoException: crypto failure";
        QTest::newRow("C string") << 6 << "c string";
        QTest::newRow("QString") << 7 << "qt string";
        QTest::newRow("standard exception") << 8 << "std failure";
        QTest::newRow("anything else") << 9 << "Unknown exception";
        QTest::newRow("launcher's interruption") << 10 << "Unknown exception";
    }

    void guard()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        const Result<int> result = runXmlGuarded<int>([kind]() -> Result<int> {
            switch (kind) {
            case 0:
                throw xercesc::IOException(__FILE__, __LINE__, xercesc::XMLExcepts::File_CouldNotOpenFile, "x.xml");
            case 1:
                throw xercesc::DOMException(xercesc::DOMException::NOT_FOUND_ERR);
            case 2:
                throw xercesc::SAXParseException(u"bad tag", u"pub", u"sys", 4, 7);
            case 3:
                throw xercesc::SAXException("sax failure");
            case 4:
                throw XSECException(XSECException::SigVfyError, "xsec failure");
            case 5:
                throw XSECCryptoException(XSECCryptoException::GeneralError, "crypto failure");
            case 6:
                throw "c string";
            case 7:
                throw QStringLiteral("qt string");
            case 8:
                throw std::runtime_error("std failure");
            case 9:
                throw 42;
            default:
                throw InterruptedException();
            }
        });
        QVERIFY(result.isError());
        QCOMPARE(result.devMessage(), expected);
        QCOMPARE(result.value(), 0);
        QVERIFY(result.userMessage().text.isEmpty());
        QCOMPARE(result.location().line, -1);
        QVERIFY(result.location().file.isEmpty());
        QVERIFY(result.location().function.isEmpty());
        QVERIFY(result.cause().isNull());
    }

    void guardPassesResultsThrough()
    {
        const Result<int> ok = runXmlGuarded<int>([]() { return Result<int>::success(42); });
        QVERIFY(ok.isOk());
        QCOMPARE(ok.value(), 42);
        const Result<void> failed = runXmlGuarded<void>(
            []() { return Result<void>::error(SOURCE_LOCATION, QStringLiteral("own failure")); });
        QVERIFY(failed.isError());
        QCOMPARE(failed.devMessage(), QStringLiteral("own failure"));
        QVERIFY(failed.location().line > 0);
    }

    void errorHandlerEndsTheParseOnErrors()
    {
        MyErrorHandler handler;
        const xercesc::SAXParseException exception(u"recoverable", u"", u"", 1, 2);
        handler.warning(exception);
        QVERIFY_THROWS_EXCEPTION(xercesc::SAXParseException, handler.error(exception));
        QVERIFY_THROWS_EXCEPTION(xercesc::SAXParseException, handler.fatalError(exception));
    }
};

MOVANTA_TEST_MAIN_CORE(TestXmlDocument)
#include "tst_xmldocument.moc"
