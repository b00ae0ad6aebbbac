/*
 * Wraps a parsed XML descriptor that it owns and deletes, and reads its fields on demand: each
 * getter walks from the document element along a path, mostly under SignedData, and nothing is
 * cached, so every call reads the tree again. Elements for another platform are skipped wherever
 * lists are built, localized texts follow the current default QLocale, and relative URLs of
 * archives and dependencies resolve against the descriptor's URL, which a root href attribute
 * replaces at construction.
 */
#include "ozlofile.h"

#include <QDebug>
#include <QLocale>

#include "utils/platformmatch.h"

namespace XmlNamespaces {
const QString makerHost = QStringLiteral("http://www.torvi.sk");
const QString ozlo = makerHost + QStringLiteral("/ep/products/movanta/ozlo/v1.0");
} // namespace XmlNamespaces

namespace {

const QString kSignedData = QStringLiteral("SignedData");
const QString kInformation = QStringLiteral("Information");

// Every Information field sits at SignedData/Information/<name>; for Id the path is SignedData,
// Information, Id.
QStringList informationPath(const QString& name)
{
    return {kSignedData, kInformation, name};
}

void warnUnknownElement(const XmlElement& element)
{
    qWarning().nospace() << "Unknown element: " << element.localName();
}

// Keeps the children's order: an Argument adds its text as a literal value, a ForwardArguments
// adds a forwarding entry; children for another platform are dropped silently, unknown ones with a
// warning, and a missing Arguments element gives an empty list.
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
            // Missing bounds mean the whole range: with only from="2" the entry spans 2 up to the
            // largest int.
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

// Only EnvironmentVariable children with a non-empty name count; as QMap::insert replaces, a later
// variable of the same name wins over an earlier one.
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

} // namespace

OzloFile::OzloFile(XmlDocument* document, const QByteArray& content, const QUrl& url, const QString& localPath,
                   const QSslCertificate& signerCertificate, bool registered, QObject* parent)
    : QObject(parent)
    , document(document)
    , content(content)
    , registered(registered)
    , url(url)
    , localPath(localPath)
    , signerCertificate(signerCertificate)
{
    // An href on the root replaces the given URL outright rather than being resolved against it,
    // and so becomes the base for resolveUrl.
    const QString href = documentElement().attribute(QStringLiteral("href"));
    if (!href.isEmpty())
        this->url = QUrl(href, QUrl::TolerantMode);
}

OzloFile::~OzloFile()
{
    // The document passed in is owned from construction on.
    delete document;
}

XmlElement OzloFile::documentElement() const
{
    // Without a document every getter starts from a default XmlElement.
    return document ? document->getDocumentElement() : XmlElement();
}

QString OzloFile::localizedText(const QStringList& path) const
{
    return documentElement().localizedElement(path, QLocale()).text();
}

QUrl OzloFile::resolveUrl(const QString& text) const
{
    // Relative text resolves against url, so with url ending in /dir/app.xml the text pkg.zip
    // gives /dir/pkg.zip on the same host; absolute text stays as it is.
    return url.resolved(QUrl(text, QUrl::TolerantMode));
}

QString OzloFile::getId() const
{
    return documentElement().singleElement(informationPath(QStringLiteral("Id"))).text();
}

QString OzloFile::getName() const
{
    return localizedText(informationPath(QStringLiteral("Name")));
}

QStringList OzloFile::getNames() const
{
    // Collects every Name element whatever its language, while getName picks one for the current
    // locale.
    QStringList names;
    for (const XmlElement& element : documentElement().elements(informationPath(QStringLiteral("Name"))))
        names.append(element.text());
    return names;
}

QString OzloFile::getNotes() const
{
    return localizedText(informationPath(QStringLiteral("Notes")));
}

QUrl OzloFile::getChangeLog() const
{
    return QUrl(localizedText(informationPath(QStringLiteral("ChangeLog"))), QUrl::TolerantMode);
}

QString OzloFile::getVendor() const
{
    return localizedText(informationPath(QStringLiteral("Vendor")));
}

QVersionNumber OzloFile::getVersion() const
{
    const XmlElement version = documentElement().singleElement(informationPath(QStringLiteral("Version")));
    // A missing Version gives a null version; otherwise fromString keeps the leading numeric part,
    // so 1.2beta gives 1.2.
    if (version.isNull())
        return QVersionNumber();
    return QVersionNumber::fromString(version.text());
}

bool OzloFile::isPlatformSupported() const
{
    const XmlElement platform = documentElement().singleElement(informationPath(QStringLiteral("Platform")));
    // A descriptor without a Platform element runs on any platform.
    if (platform.isNull())
        return true;
    return platformMatches(platform.text());
}

QList<OzloFile::Archive> OzloFile::getArchives() const
{
    QList<Archive> archives;
    const XmlElement resources = documentElement().singleElement({kSignedData, QStringLiteral("Resources")});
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
    // Dependencies are read from directly under the root, not from SignedData as archives and
    // actions are.
    const XmlElement container = documentElement().singleElement({QStringLiteral("Dependencies")});
    if (container.isNull())
        return dependencies;
    for (const XmlElement& element : container.elements({QStringLiteral("Dependency")})) {
        if (!element.matchesPlatform())
            continue;
        Dependency dependency;
        // A dependency is required unless it says optional.
        dependency.optional = element.boolAttribute(QStringLiteral("optional"), false);
        dependency.url = resolveUrl(element.text());
        dependencies.append(dependency);
    }
    return dependencies;
}

QList<OzloFile::Action> OzloFile::getActions() const
{
    QList<Action> actions;
    const XmlElement container = documentElement().singleElement({kSignedData, QStringLiteral("Actions")});
    if (container.isNull())
        return actions;
    for (const XmlElement& element : container.elements({QStringLiteral("Action")})) {
        if (!element.matchesPlatform())
            continue;
        Action action;
        action.id = element.singleElement({QStringLiteral("Id")}).text();
        action.name = element.localizedElement({QStringLiteral("Name")}, QLocale()).text();
        // An action is hidden when a Hidden element exists, whatever its text.
        action.hidden = element.singleElement({QStringLiteral("Hidden")}).isValid();
        action.path = element.singleElement({QStringLiteral("Path")}).text();
        action.arguments = readArguments(element);
        action.environmentVariables = readEnvironmentVariables(element);
        actions.append(action);
    }
    return actions;
}
