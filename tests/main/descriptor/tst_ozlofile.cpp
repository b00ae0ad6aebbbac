/*
 * Exercises OzloFile, the parsed form of a product descriptor, through Qt Test. Each test builds
 * an XmlDocument from bytes, taken either from a fixture under TEST_DATA_DIR/ozlo or from XML
 * assembled by the helpers below, wraps it in an OzloFile and compares its getters with expected
 * values. The describe overloads flatten arguments, archives, dependencies and variables into
 * string lists, so a failing QCOMPARE shows readable differences. The default locale is shared
 * state: init resets it to Slovak before each run, and localized getters follow whatever default
 * is set when they are called. XmlDocument::init must succeed in initTestCase before any parsing.
 */
#include <QFile>
#include <QRegularExpression>

#include <memory>

#include "descriptor/ozlofile.h"
#include "testenvironment.h"

namespace {

// Default URL handed to load. Relative archive and dependency references resolve against its
// directory, so "a.zip" becomes a.zip in the podpisovac directory, while a reference starting with
// a slash resolves against the host root (see dependencyFlags).
const QUrl kProductUrl(QStringLiteral("https://ep.torvi.sk/products/podpisovac/ozlo.xml"));

// TEST_DATA_DIR must be a string literal, because it is pasted into QStringLiteral. A missing or
// unreadable file yields an empty array instead of failing, which is why initTestCase checks that
// product.xml is non-empty.
QByteArray dataFile(const QString& name)
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/ozlo/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Returns a null pointer after logging the parse trace when the XML is malformed, so every caller
// QVERIFYs the result. Otherwise it passes the parsed document and the raw bytes on, with an empty
// local path, a null signer certificate, registration off and a null final pointer.
QSharedPointer<OzloFile> load(const QByteArray& xml, const QUrl& url = kProductUrl)
{
    Result<XmlDocument*> parsed = XmlDocument::newInstance(xml);
    if (parsed.isError()) {
        // noquote stops QDebug from wrapping the trace in quotes and escaping its contents.
        qWarning().noquote() << parsed.trace();
        return {};
    }
    // The arguments are positional and follow the order used directly in withoutDocument:
    // document, raw bytes, URL, local path, signer certificate, registered flag, then the last
    // pointer.
    return QSharedPointer<OzloFile>(
        new OzloFile(parsed.value(), xml, url, QString(), QSslCertificate(), false, nullptr));
}

// A descriptor whose SignedData holds the given elements.
QByteArray descriptor(const QByteArray& signedData, const QByteArray& rest = QByteArray())
{
    // rest is appended after SignedData but still inside Ozlo, which lets tests place Dependencies
    // or signatures outside SignedData. With both arguments empty, the result is an Ozlo root
    // holding an empty SignedData.
    return "<Ozlo xmlns=\"http://www.torvi.sk/ep/products/movanta/ozlo/v1.0\"><SignedData>" + signedData
        + "</SignedData>" + rest + "</Ozlo>";
}

// A descriptor with one action.
QByteArray actionDescriptor(const QByteArray& actionContent)
{
    // actionContent goes straight inside the single Action element, so callers must supply Id and
    // Path themselves.
    return descriptor("<Actions><Action>" + actionContent + "</Action></Actions>");
}

// Forwarded ranges print as "forward from..to" and fixed arguments as "argument value". A forward
// without a to attribute is expected to show 2147483647, the int maximum, as its end.
QString describe(const OzloFile::Argument& argument)
{
    if (argument.isForward())
        return QStringLiteral("forward %1..%2").arg(argument.getFrom()).arg(argument.getTo());
    return QStringLiteral("argument ") + argument.getValue();
}

// Keeps list order, so the tests also check how fixed and forwarded arguments interleave.
QStringList describe(const QList<OzloFile::Argument>& arguments)
{
    QStringList list;
    for (const OzloFile::Argument& argument : arguments)
        list.append(describe(argument));
    return list;
}

// Each entry is the resolved URL, a space and the hash text. An archive without a hash leaves a
// trailing space, as in the expected "a.zip " strings.
QStringList describe(const QList<OzloFile::Archive>& archives)
{
    QStringList list;
    for (const OzloFile::Archive& archive : archives)
        list.append(archive.getUrl().toString() + QLatin1Char(' ') + archive.getSha256());
    return list;
}

// Prefixes each resolved URL with "required" or "optional" according to isOptional.
QStringList describe(const QList<OzloFile::Dependency>& dependencies)
{
    QStringList list;
    for (const OzloFile::Dependency& dependency : dependencies)
        list.append((dependency.isOptional() ? QStringLiteral("optional ") : QStringLiteral("required "))
                    + dependency.getUrl().toString());
    return list;
}

// QMap iterates in key order, so the output is sorted by variable name whatever order the
// descriptor uses, and each name appears once.
QStringList describe(const QMap<QString, QString>& variables)
{
    QStringList list;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        list.append(it.key() + QLatin1Char('=') + it.value());
    return list;
}

} // namespace

// Qt Test calls each private slot in turn and feeds every slot X the rows of its X_data table.
class TestOzloFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. It requires XML support to initialize and product.xml to be
    // readable, since dataFile hides a missing file behind an empty array.
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY(!dataFile(QStringLiteral("product.xml")).isEmpty());
    }

    // Runs before each test function and each data row, so a locale set by information or
    // hrefNamesTheDescriptor doesn't leak into later tests. Slovak (Slovakia) is the baseline that
    // the other tests' expected strings assume.
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
    }

    // Restores the system locale as the default once every test has finished.
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

    // One row per locale gives the expected name, notes, change-log URL and first action name. An
    // empty notes or action name means the descriptor holds no text usable for that locale.
    void information_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("changeLog");
        QTest::addColumn<QString>("actionName");

        const QString signSk = QStringLiteral("Elektronické podpisovanie dokumentov kvalifikovaným certifikátom.");
        const QString signEn = QStringLiteral("Electronic signing of documents with a qualified certificate.");
        const QString changesSk = QStringLiteral("https://www.torvi.sk/podpisovac/zmeny.html");
        const QString changesEn = QStringLiteral("https://www.torvi.sk/podpisovac/changes.html");
        const QString changesAll = QStringLiteral("https://www.torvi.sk/podpisovac/changes.html#all");
        const QString nameSk = QStringLiteral("Podpisovač dokumentov");
        // The actions have Slovak and English names only, and no fallback.
        const QString runSk = QStringLiteral("Spustiť");
        QTest::newRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia) << nameSk << signSk << changesSk
                                << runSk;
        QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates)
                                      << QStringLiteral("Document Signer") << signEn << changesEn
                                      << QStringLiteral("Run");
        QTest::newRow("English (UK)") << QLocale(QLocale::English, QLocale::UnitedKingdom)
                                      << QStringLiteral("Document Signer") << signEn << changesEn
                                      << QStringLiteral("Run");
        // Austria gets its own name while Switzerland gets the plain German one, so a
        // language-and-country match is expected to win over a language-only match. German has no
        // notes, and its change log is a different URL from the Slovak and English ones.
        QTest::newRow("German (Austria)") << QLocale(QLocale::German, QLocale::Austria)
                                          << QStringLiteral("Dokumentensignierer für Österreich") << QString()
                                          << changesAll << QString();
        QTest::newRow("German (Switzerland)") << QLocale(QLocale::German, QLocale::Switzerland)
                                              << QStringLiteral("Dokumentensignierer") << QString() << changesAll
                                              << QString();
        // Languages without a translation show the interface in Slovak, and
        // the descriptor's texts with it.
        QTest::newRow("Czech") << QLocale(QLocale::Czech, QLocale::CzechRepublic) << nameSk << signSk << changesSk
                               << runSk;
        QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << nameSk << signSk << changesSk
                                << runSk;
        // The C locale is handled like any language without a translation.
        QTest::newRow("C locale") << QLocale::c() << nameSk << signSk << changesSk << runSk;
    }

    // Sets the row's locale as default before loading, then checks every localized getter. The
    // vendor is expected to be identical in all of these rows.
    void information()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        QFETCH(QString, notes);
        QFETCH(QString, changeLog);
        QFETCH(QString, actionName);
        QLocale::setDefault(locale);

        QSharedPointer<OzloFile> ozlo = load(dataFile(QStringLiteral("product.xml")));
        QVERIFY(ozlo);
        QCOMPARE(ozlo->getName(), name);
        QCOMPARE(ozlo->getNotes(), notes);
        QCOMPARE(ozlo->getChangeLog(), QUrl(changeLog));
        QCOMPARE(ozlo->getVendor(), QStringLiteral("Torvi, a.s."));
        // value(0) returns a default Action instead of indexing out of range if no action was
        // parsed, so that case shows up as a name mismatch.
        QCOMPARE(ozlo->getActions().value(0).getName(), actionName);
    }

    // Checks locale-independent data from product.xml under the Slovak default. getNames returns
    // the names for all locales, not just the current one.
    void product()
    {
        QSharedPointer<OzloFile> ozlo = load(dataFile(QStringLiteral("product.xml")));
        QVERIFY(ozlo);
        QCOMPARE(ozlo->getId(), QStringLiteral("sk.torvi.ep.podpisovac"));
        QCOMPARE(ozlo->getVersion(), QVersionNumber(3, 1, 4));
        QVERIFY(ozlo->isPlatformSupported());
        QCOMPARE(ozlo->getNames(),
                 (QStringList{QStringLiteral("Podpisovač dokumentov"), QStringLiteral("Document Signer"),
                              QStringLiteral("Dokumentensignierer"),
                              QStringLiteral("Dokumentensignierer für Österreich"), QStringLiteral("Podpisovac")}));
        QCOMPARE(ozlo->getUrl(), kProductUrl);
        // The default load arguments give no local path, no registration and a null signer
        // certificate; withoutDocument checks the opposite values.
        QVERIFY(ozlo->getLocalPath().isEmpty());
        QVERIFY(!ozlo->isRegistered());
        QVERIFY(ozlo->getSignerCertificate().isNull());

        // A bare file name resolves into the descriptor's directory; archives
        // for other platforms are left out.
        QCOMPARE(describe(ozlo->getArchives()),
                 (QStringList{QStringLiteral("https://ep.torvi.sk/products/podpisovac/podpisovac-common.zip "
                                             "kqXcBL1vn7jyn4Bm/tilwegbxZrUihEoO2NzaGfk8qg="),
                              QStringLiteral("https://cdn.torvi.sk/podpisovac/3.1.4/podpisovac-linux64.zip "
                                             "fw79kV+jE0Cqxf5vFl5bCrpoqZU7EcsD+YP7C7biBak=")}));
        // Required and optional dependencies share one list, with the flag kept on each entry.
        QCOMPARE(describe(ozlo->getDependencies()),
                 (QStringList{QStringLiteral("required https://ep.torvi.sk/products/runtime/jre17/ozlo.xml"),
                              QStringLiteral("optional https://ep.torvi.sk/products/pkcs11/linux/ozlo.xml"),
                              QStringLiteral("required https://ep.torvi.sk/products/podpisovac/fonts/ozlo.xml")}));
    }

    void actions()
    {
        // Any warning raised from here on fails the test, so product.xml must parse without
        // unknown elements or unreadable values.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QSharedPointer<OzloFile> ozlo = load(dataFile(QStringLiteral("product.xml")));
        QVERIFY(ozlo);
        const QList<OzloFile::Action> actions = ozlo->getActions();
        QCOMPARE(actions.size(), 2); // the Windows action is left out

        const OzloFile::Action& run = actions.at(0);
        QCOMPARE(run.getId(), QStringLiteral("run"));
        QCOMPARE(run.getName(), QStringLiteral("Spustiť"));
        QVERIFY(!run.isHidden());
        QCOMPARE(run.getPath(), QStringLiteral("bin/podpisovac"));
        // ${MV2_LANGUAGE} comes back unexpanded. The two forwards split the caller's arguments
        // around --pipe: indices 0 to 1 go before it, and everything from index 2 on goes after
        // it.
        QCOMPARE(describe(run.getArguments()),
                 (QStringList{QStringLiteral("argument --lang"), QStringLiteral("argument ${MV2_LANGUAGE}"),
                              QStringLiteral("forward 0..1"), QStringLiteral("argument --pipe"),
                              QStringLiteral("forward 2..2147483647")}));
        // ${MV2_PATH} is also returned unexpanded. The entries appear in name order because
        // describe iterates a QMap.
        QCOMPARE(describe(run.getEnvironmentVariables()),
                 (QStringList{QStringLiteral("JAVA_OPTS=-Xmx512m -Dfile.encoding=UTF-8"),
                              QStringLiteral("PKCS11_MODULE=/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"),
                              QStringLiteral("PODPISOVAC_HOME=${MV2_PATH}")}));

        const OzloFile::Action& settings = actions.at(1);
        QCOMPARE(settings.getId(), QStringLiteral("settings"));
        QCOMPARE(settings.getName(), QStringLiteral("Nastavenia"));
        // A hidden action is still returned by getActions; hiding is a flag on the action, not a
        // filter.
        QVERIFY(settings.isHidden());
        QCOMPARE(settings.getPath(), QStringLiteral("bin/podpisovac-settings"));
        QCOMPARE(describe(settings.getArguments()), QStringList{QStringLiteral("argument --settings")});
        QVERIFY(settings.getEnvironmentVariables().isEmpty());
    }

    // The fixture is fetched from a local file but carries an href. getUrl reports the href, and
    // archives and dependencies resolve against it instead of the fetch location.
    void hrefNamesTheDescriptor()
    {
        const QUrl fetchedFrom = QUrl::fromLocalFile(QStringLiteral("/opt/products/jre17/ozlo.xml"));
        QSharedPointer<OzloFile> ozlo = load(dataFile(QStringLiteral("runtime.xml")), fetchedFrom);
        QVERIFY(ozlo);
        QCOMPARE(ozlo->getUrl(), QUrl(QStringLiteral("https://ep.torvi.sk/products/runtime/jre17/ozlo.xml")));
        QCOMPARE(describe(ozlo->getArchives()),
                 QStringList{QStringLiteral("https://ep.torvi.sk/products/runtime/jre17/archives/jre17-linux64.zip "
                                            "n+V4j5WhYPssABD+nuiLCQPb1d3Lr8xhRzEkzZh6m18=")});
        QCOMPARE(describe(ozlo->getDependencies()),
                 QStringList{QStringLiteral("optional https://ep.torvi.sk/products/fonts/dejavu/ozlo.xml")});
        QCOMPARE(ozlo->getVersion(), QVersionNumber(17, 0, 9)); // the suffix "+9" is ignored
        QCOMPARE(ozlo->getVendor(), QStringLiteral("Torvi, a.s."));
        // Changing the default locale after loading changes getVendor's result, so localized text
        // is chosen on each call, not at load time.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::Canada));
        QCOMPARE(ozlo->getVendor(), QStringLiteral("Torvi Inc."));
        QCOMPARE(ozlo->getName(), QStringLiteral("Java Runtime 17"));

        // A Hidden element marks the action whatever it holds; a
        // ForwardArguments without attributes forwards everything.
        const QList<OzloFile::Action> actions = ozlo->getActions();
        QCOMPARE(actions.size(), 1);
        QVERIFY(actions.first().isHidden());
        // Without from and to attributes, the range runs from 0 to the int maximum.
        QCOMPARE(describe(actions.first().getArguments()), QStringList{QStringLiteral("forward 0..2147483647")});

        // An empty href counts as absent: the URL stays the fetch location and a.zip resolves
        // beside the local file. This root has no namespace, yet its Resources are still read, and
        // the archive without a hash prints a trailing space.
        QSharedPointer<OzloFile> emptyHref =
            load("<Ozlo href=\"\"><SignedData><Resources><Archive>a.zip</Archive></Resources></SignedData></Ozlo>",
                 fetchedFrom);
        QVERIFY(emptyHref);
        QCOMPARE(emptyHref->getUrl(), fetchedFrom);
        QCOMPARE(describe(emptyHref->getArchives()), QStringList{QStringLiteral("file:///opt/products/jre17/a.zip ")});
    }

    // Each row gives a descriptor and the Id, Version, platform support and Name expected from it;
    // an empty string means absent. The rows show that a single-valued element found twice counts
    // as missing rather than first-wins.
    void missingAndRepeatedElements_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("platformSupported");
        QTest::addColumn<QString>("name");

        const QByteArray info = "<Id>p</Id><Version>1.2</Version><Name>N</Name>";
        QTest::newRow("complete") << descriptor("<Information>" + info + "</Information>") << "p" << "1.2" << true
                                  << "N";
        // An empty SignedData yields empty values, and the platform counts as supported by
        // default.
        QTest::newRow("nothing") << descriptor("") << "" << "" << true << "";
        // Information placed directly under Ozlo, outside SignedData, is not read.
        QTest::newRow("no SignedData") << QByteArray("<Ozlo><Information>" + info + "</Information></Ozlo>") << ""
                                       << "" << true << "";
        QTest::newRow("two Ids") << descriptor("<Information><Id>a</Id><Id>b</Id></Information>") << "" << ""
                                 << true << "";
        QTest::newRow("two Versions") << descriptor("<Information><Version>1</Version><Version>2</Version>"
                                                    "</Information>")
                                      << "" << "" << true << "";
        // Id is found as a descendant of Information at any depth, not only as a direct child.
        QTest::newRow("Id at any depth") << descriptor("<Information><Product><Id>deep</Id></Product></Information>")
                                         << "deep" << "" << true << "";
        // A second Information element voids the whole block, including Version and Name, which
        // only the first one holds.
        QTest::newRow("two Information elements")
            << descriptor("<Information>" + info + "</Information><Information><Id>q</Id></Information>") << ""
            << "" << true << "";
        // An Information element marked for another platform is skipped before duplicates are
        // counted, so the remaining one is unique.
        QTest::newRow("Information for another platform skipped")
            << descriptor("<Information platform=\"win\"><Id>w</Id><Name>W</Name></Information><Information>" + info
                          + "</Information>")
            << "p" << "1.2" << true << "N";
        // The platform attribute is ignored on the element being looked up itself, here Id, and
        // only filters the elements on the path to it.
        QTest::newRow("platform on the last step has no effect")
            << descriptor("<Information><Id platform=\"win\">w</Id></Information>") << "w" << "" << true << "";
        // linux is the value this row treats as the running system, so isPlatformSupported stays
        // true.
        QTest::newRow("platform of this system") << descriptor("<Information><Platform>linux</Platform></Information>")
                                                 << "" << "" << true << "";
        // windows-x86 doesn't match, so the product reports itself unsupported; the other values
        // are still read normally.
        QTest::newRow("platform of another system")
            << descriptor("<Information><Platform>windows-x86</Platform></Information>") << "" << "" << false << "";
        // Two Platform elements count as missing, which leaves the product supported, the same as
        // having no Platform at all.
        QTest::newRow("two Platform elements")
            << descriptor("<Information><Platform>win</Platform><Platform>mac</Platform></Information>") << "" << ""
            << true << "";
        // Only the leading numeric segments are kept: 2.0.5-rc1 gives 2.0.5, just as 17.0.9+9
        // gives 17.0.9 in hrefNamesTheDescriptor.
        QTest::newRow("version with suffix") << descriptor("<Information><Version>2.0.5-rc1</Version></Information>")
                                             << "" << "2.0.5" << true << "";
        // A version with no leading number gives a null QVersionNumber.
        QTest::newRow("unreadable version") << descriptor("<Information><Version>latest</Version></Information>") << ""
                                            << "" << true << "";
    }

    // The expected version goes through QVersionNumber::fromString, which maps "" to a null
    // version. The separate isNull check guarantees that an empty expectation really is null and
    // not a zero version.
    void missingAndRepeatedElements()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, id);
        QFETCH(QString, version);
        QFETCH(bool, platformSupported);
        QFETCH(QString, name);
        QSharedPointer<OzloFile> ozlo = load(xml);
        QVERIFY(ozlo);
        QCOMPARE(ozlo->getId(), id);
        QCOMPARE(ozlo->getVersion(), QVersionNumber::fromString(version));
        QCOMPARE(ozlo->getVersion().isNull(), version.isEmpty());
        QCOMPARE(ozlo->isPlatformSupported(), platformSupported);
        QCOMPARE(ozlo->getName(), name);
    }

    // Resources, Actions and Dependencies are each looked up as a single container, and two of a
    // kind empty that list. Dependencies is found inside or outside SignedData.
    void containersMustBeUnique_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("archives");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("dependencies");

        const QByteArray resources = "<Resources><Archive>a.zip</Archive></Resources>";
        const QByteArray actions = "<Actions><Action><Id>x</Id></Action></Actions>";
        const QByteArray dependencies = "<Dependencies><Dependency>d.xml</Dependency></Dependencies>";
        const QStringList archiveA{QStringLiteral("https://ep.torvi.sk/products/podpisovac/a.zip ")};
        const QStringList actionX{QStringLiteral("x")};
        const QStringList dependencyD{QStringLiteral("required https://ep.torvi.sk/products/podpisovac/d.xml")};

        QTest::newRow("one each") << descriptor(resources + actions + dependencies) << archiveA << actionX
                                  << dependencyD;
        // A Dependencies element after SignedData is read just like one inside it.
        QTest::newRow("Dependencies outside SignedData") << descriptor(resources + actions, dependencies) << archiveA
                                                         << actionX << dependencyD;
        // Each container appears twice (Dependencies once inside and once outside SignedData), so
        // all three lists come out empty.
        QTest::newRow("two of each")
            << descriptor(resources + resources + actions + actions + dependencies, dependencies) << QStringList()
            << QStringList() << QStringList();
        // The containers are the last step of their lookup, where the
        // platform filter does not apply.
        QTest::newRow("platform on a container has no effect")
            << descriptor("<Resources platform=\"win\"><Archive>a.zip</Archive></Resources>"
                          "<Actions platform=\"win\"><Action><Id>x</Id></Action></Actions>",
                          "<Dependencies platform=\"win\"><Dependency>d.xml</Dependency></Dependencies>")
            << archiveA << actionX << dependencyD;
        // The platform attribute isn't checked on containers, so a second container marked for
        // another platform still makes the first one non-unique.
        QTest::newRow("second container for another platform still counts")
            << descriptor(resources + actions + dependencies
                              + "<Resources platform=\"win\"><Archive>w.zip</Archive></Resources>"
                                "<Actions platform=\"win\"><Action><Id>w</Id></Action></Actions>",
                          "<Dependencies platform=\"mac\"><Dependency>m.xml</Dependency></Dependencies>")
            << QStringList() << QStringList() << QStringList();
        // The SignedData for another platform is skipped, which leaves the second one unique.
        // Dependencies is empty simply because none is given.
        QTest::newRow("SignedData for another platform skipped")
            << QByteArray("<Ozlo><SignedData platform=\"win\"><Resources><Archive>w.zip</Archive></Resources>"
                          "<Actions><Action><Id>w</Id></Action></Actions></SignedData>"
                          "<SignedData>" + resources + actions + "</SignedData></Ozlo>")
            << archiveA << actionX << QStringList();
        QTest::newRow("none") << descriptor("") << QStringList() << QStringList() << QStringList();
        // Actions are collected at any depth under Actions, in document order, even inside an
        // unknown wrapper element.
        QTest::newRow("nested Action elements all count")
            << descriptor("<Actions><Group><Action><Id>x</Id></Action></Group><Action><Id>y</Id></Action></Actions>")
            << QStringList() << QStringList{QStringLiteral("x"), QStringLiteral("y")} << QStringList();
    }

    // Actions are compared by Id only.
    void containersMustBeUnique()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, archives);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, dependencies);
        QSharedPointer<OzloFile> ozlo = load(xml);
        QVERIFY(ozlo);
        QCOMPARE(describe(ozlo->getArchives()), archives);
        QStringList ids;
        for (const OzloFile::Action& action : ozlo->getActions())
            ids.append(action.getId());
        QCOMPARE(ids, actions);
        QCOMPARE(describe(ozlo->getDependencies()), dependencies);
    }

    // The content of an XML signature is never read, wherever the signature
    // lies: its own enveloped signature does not cover it.
    void signatureContentIsNeverRead_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QUrl>("url");

        // Wraps content in Signature and Object elements in the XML-DSig namespace. It is this
        // namespace, not the local name, that makes the parser skip the content.
        auto signature = [](const QByteArray& content) {
            return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Object>" + content
                   + "</ds:Object></ds:Signature>";
        };
        const QByteArray information = "<Information><Id>p</Id></Information>";
        const QByteArray actions = "<Actions><Action><Id>x</Id></Action></Actions>";
        // A complete SignedData whose values must never show up in any result.
        const QByteArray forged = "<SignedData><Information><Id>evil</Id></Information>"
                                  "<Actions><Action><Id>evil</Id></Action></Actions></SignedData>";
        const QByteArray evilDependencies = "<Dependencies><Dependency>evil.xml</Dependency></Dependencies>";
        const QStringList dependencyD{QStringLiteral("required https://ep.torvi.sk/products/podpisovac/d.xml")};

        // With SignedData present only inside a signature, nothing is read at all.
        QTest::newRow("SignedData only inside a signature")
            << QByteArray("<Ozlo>" + signature(forged) + "</Ozlo>") << "" << QStringList() << QStringList()
            << kProductUrl;
        // A SignedData inside a signature doesn't make the real one a duplicate, so the real one
        // is still read.
        QTest::newRow("second SignedData inside a signature")
            << descriptor(information + actions, signature(forged)) << "p" << QStringList{"x"} << QStringList()
            << kProductUrl;
        // Signatures inside Actions and inside SignedData neither add entries nor make Action or
        // Information duplicates.
        QTest::newRow("Information and Action inside a signature within SignedData")
            << descriptor(information + "<Actions><Action><Id>x</Id></Action>"
                          + signature("<Action><Id>evil</Id></Action>") + "</Actions>"
                          + signature("<Information><Id>evil</Id></Information>"))
            << "p" << QStringList{"x"} << QStringList() << kProductUrl;
        // A Dependencies element inside a signature doesn't count against the real one.
        QTest::newRow("Dependencies inside a signature")
            << descriptor(information, "<Dependencies><Dependency>d.xml</Dependency></Dependencies>"
                                           + signature(evilDependencies))
            << "p" << QStringList() << dependencyD << kProductUrl;
        // Dependencies found only inside a signature yield an empty list.
        QTest::newRow("only Dependencies inside a signature")
            << descriptor(information, signature(evilDependencies)) << "p" << QStringList() << QStringList()
            << kProductUrl;
        // A Dependency inside a signature within Dependencies is not added to the list.
        QTest::newRow("Dependency inside a signature within Dependencies")
            << descriptor(information, "<Dependencies><Dependency>d.xml</Dependency>"
                                           + signature("<Dependency>evil.xml</Dependency>") + "</Dependencies>")
            << "p" << QStringList() << dependencyD << kProductUrl;
        // With a signature as the document element, even its href is ignored, so getUrl stays the
        // load URL and nothing else is read.
        QTest::newRow("signature as the document element")
            << "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" href=\"https://evil.example/o.xml\">"
                   + forged + evilDependencies + "</ds:Signature>"
            << "" << QStringList() << QStringList() << kProductUrl;
        // Only the namespace matters: a Signature element in another namespace is searched like
        // any other element, so its Dependencies are read.
        QTest::newRow("Signature of another namespace is read")
            << descriptor(information, "<Signature xmlns=\"urn:other\">"
                                       "<Dependencies><Dependency>d.xml</Dependency></Dependencies></Signature>")
            << "p" << QStringList() << dependencyD << kProductUrl;
    }

    // The url column checks that href is ignored inside signatures; every row expects kProductUrl.
    void signatureContentIsNeverRead()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, id);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, dependencies);
        QFETCH(QUrl, url);
        QSharedPointer<OzloFile> ozlo = load(xml);
        QVERIFY(ozlo);
        QCOMPARE(ozlo->getId(), id);
        QStringList ids;
        for (const OzloFile::Action& action : ozlo->getActions())
            ids.append(action.getId());
        QCOMPARE(ids, actions);
        QCOMPARE(describe(ozlo->getDependencies()), dependencies);
        QCOMPARE(ozlo->getUrl(), url);
    }

    // Each row gives the content of one Action after its Id and Path, with the expected arguments
    // and variables and the exact warnings reading them must emit.
    void actionDetails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("warnings");

        // Fixed and forwarded arguments keep document order, and a bare ForwardArguments covers
        // everything.
        QTest::newRow("argument order")
            << QByteArray("<Arguments><Argument>a</Argument><ForwardArguments/><Argument>b</Argument></Arguments>")
            << QStringList{"argument a", "forward 0..2147483647", "argument b"} << QStringList() << QStringList();
        // An unreadable from attribute warns and falls back to 0, while to="3" is still used.
        QTest::newRow("unreadable from")
            << QByteArray("<Arguments><ForwardArguments from=\"x\" to=\"3\"/></Arguments>")
            << QStringList{"forward 0..3"} << QStringList()
            << QStringList{"Invalid int value for element \"from\" \"x\""};
        // Element names are case-sensitive: lowercase argument is unknown just like Arg. Each one
        // warns separately, and the valid Argument is kept.
        QTest::newRow("unknown argument element")
            << QByteArray("<Arguments><Argument>a</Argument><Arg>b</Arg><argument>c</argument></Arguments>")
            << QStringList{"argument a"} << QStringList()
            << QStringList{"Unknown element: \"Arg\"", "Unknown element: \"argument\""};
        // Unlike Actions, Arguments reads only its direct children: the unknown wrapper warns once
        // and its nested Argument is dropped.
        QTest::newRow("only direct children of Arguments")
            << QByteArray("<Arguments><Group><Argument>nested</Argument></Group><Argument>a</Argument></Arguments>")
            << QStringList{"argument a"} << QStringList() << QStringList{"Unknown element: \"Group\""};
        // The platform attribute applies to individual arguments: the win and mac entries are
        // dropped and the linux one is kept.
        QTest::newRow("arguments for another platform")
            << QByteArray("<Arguments><Argument platform=\"win\">w</Argument><ForwardArguments platform=\"mac\"/>"
                          "<Argument platform=\"linux\">l</Argument></Arguments>")
            << QStringList{"argument l"} << QStringList() << QStringList();
        // An empty Argument is kept as an empty string and prints as "argument " with a trailing
        // space.
        QTest::newRow("empty argument kept")
            << QByteArray("<Arguments><Argument/></Arguments>") << QStringList{"argument "} << QStringList()
            << QStringList();
        // Variables without a name attribute, or with an empty one, are dropped without a warning,
        // and a repeated name keeps its last value.
        QTest::newRow("later variable wins, unnamed ignored")
            << QByteArray("<EnvironmentVariables><EnvironmentVariable name=\"A\">1</EnvironmentVariable>"
                          "<EnvironmentVariable>lost</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"\">lost</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"A\">2</EnvironmentVariable></EnvironmentVariables>")
            << QStringList() << QStringList{"A=2"} << QStringList();
        // An unknown child element warns, and an empty EnvironmentVariable gives an empty value.
        QTest::newRow("unknown variable element")
            << QByteArray("<EnvironmentVariables><EnvironmentVar name=\"A\">1</EnvironmentVar>"
                          "<EnvironmentVariable name=\"B\"></EnvironmentVariable></EnvironmentVariables>")
            << QStringList() << QStringList{"B="} << QStringList{"Unknown element: \"EnvironmentVar\""};
        // Two Arguments blocks in one Action void both of them, leaving no arguments and raising
        // no warning.
        QTest::newRow("two Arguments elements") << QByteArray("<Arguments><Argument>a</Argument></Arguments>"
                                                              "<Arguments><Argument>b</Argument></Arguments>")
                                                << QStringList() << QStringList() << QStringList();
    }

    // failOnWarning is armed only after load, and ignoreMessage both exempts and requires each
    // listed warning. So the warnings must come from getActions, which means action details are
    // parsed on demand.
    void actionDetails()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, variables);
        QFETCH(QStringList, warnings);

        QSharedPointer<OzloFile> ozlo = load(actionDescriptor("<Id>a</Id><Path>p</Path>" + content));
        QVERIFY(ozlo);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        for (const QString& warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        const QList<OzloFile::Action> actions = ozlo->getActions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(describe(actions.first().getArguments()), arguments);
        QCOMPARE(describe(actions.first().getEnvironmentVariables()), variables);
    }

    // true and 1 mean optional and false means required; any other value, such as yes, counts as
    // required and warns. A missing attribute also means required.
    void dependencyFlags_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<bool>("optional");
        QTest::addColumn<QString>("warning");
        QTest::newRow("absent") << QByteArray() << false << QString();
        QTest::newRow("true") << QByteArray(" optional=\"true\"") << true << QString();
        QTest::newRow("1") << QByteArray(" optional=\"1\"") << true << QString();
        QTest::newRow("false") << QByteArray(" optional=\"false\"") << false << QString();
        QTest::newRow("yes") << QByteArray(" optional=\"yes\"") << false
                             << "Invalid boolean value for element \"optional\" \"yes\"";
    }

    // The reference starts with a slash, so it resolves against the host root of kProductUrl
    // rather than its directory. Any flag warning is expected from getDependencies, after load.
    void dependencyFlags()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(bool, optional);
        QFETCH(QString, warning);
        QSharedPointer<OzloFile> ozlo =
            load(descriptor("<Dependencies><Dependency" + attribute + ">/d.xml</Dependency></Dependencies>"));
        QVERIFY(ozlo);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        const QList<OzloFile::Dependency> dependencies = ozlo->getDependencies();
        QCOMPARE(dependencies.size(), 1);
        QCOMPARE(dependencies.first().isOptional(), optional);
        QCOMPARE(dependencies.first().getUrl(), QUrl(QStringLiteral("https://ep.torvi.sk/d.xml")));
    }

    // With a null document, the URL, local path and registered flag are still returned as given.
    // Every document-derived getter gives an empty or null value, except platform support, which
    // is true. This call leaves the last constructor parameter at its default.
    void withoutDocument()
    {
        const QUrl url(QStringLiteral("https://ep.torvi.sk/x.xml"));
        OzloFile ozlo(nullptr, QByteArray(), url, QStringLiteral("/store/x/1.0"), QSslCertificate(), true);
        QCOMPARE(ozlo.getUrl(), url);
        QCOMPARE(ozlo.getLocalPath(), QStringLiteral("/store/x/1.0"));
        QVERIFY(ozlo.isRegistered());
        QCOMPARE(ozlo.getId(), QString());
        QVERIFY(ozlo.getVersion().isNull());
        QVERIFY(ozlo.isPlatformSupported());
        QVERIFY(ozlo.getNames().isEmpty());
        QVERIFY(ozlo.getArchives().isEmpty());
        QVERIFY(ozlo.getDependencies().isEmpty());
        QVERIFY(ozlo.getActions().isEmpty());
    }

    void namespaceUri()
    {
        // Publishers write descriptors in this namespace.
        QCOMPARE(XmlNamespaces::ozlo, QStringLiteral("http://www.torvi.sk/ep/products/movanta/ozlo/v1.0"));
        // This document is never handed to an OzloFile, so the unique_ptr deletes it when the test
        // ends.
        Result<XmlDocument*> parsed = XmlDocument::newInstance(dataFile(QStringLiteral("product.xml")));
        QVERIFY(parsed.isOk());
        std::unique_ptr<XmlDocument> document(parsed.value());
        QVERIFY(document->getSingleElementNS(XmlNamespaces::ozlo, QStringLiteral("Information")));
    }
};

MOVANTA_TEST_MAIN_CORE(TestOzloFile)
#include "tst_ozlofile.moc"
