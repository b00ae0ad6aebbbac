/*
 * Tests the desktop integration manager: each test puts an installed product version on disk
 * (descriptor plus integration description and files), runs install, uninstall or cleanup, then
 * inspects the desktop entries under the test root and the current user's class keys under
 * Software\Classes. The helpers in the anonymous namespace build the description bottom-up:
 * shortcut() makes one element, shortcuts() wraps a group, description() makes the whole document,
 * and integration() puts it at the common Linux description path for installProduct(). init()
 * wipes the products, the desktop and menu folders, both registry storage files and the default
 * locale before every test function, so no test sees another's leftovers. The identifier and
 * base32 helpers are also checked directly.
 */
#include "store/desktopintegrationmanager.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "platform/registry.h"
#include "platform/shelllinks.h"
#include "descriptor/xml/xmldocument.h"

#include "desktoptools.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "warningcatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using platform::RegistryKey;

namespace {

// Root of all class registrations in the current user's hive; classesKey() appends sub-paths to it
// with a backslash.
const QString kClasses = QStringLiteral("Software\\Classes");

QString productsDir()
{
    return InstallationManager::getProductsDir();
}

// Escapes &, <, > and double quotes, so a name or a registry path can go both into element text
// and into the double-quoted path attribute of regValue() without breaking the XML.
QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// One Shortcut element; empty texts leave their element out.
QByteArray shortcut(const QString& name, const QString& arguments = QString(), const QString& description = QString(),
                    const QString& icon = QString())
{
    // Only the name is always written; each optional part is added in the order Name, Arguments,
    // Description, Icon.
    QByteArray xml = "<Shortcut><Name>" + escaped(name) + "</Name>";
    if (!arguments.isEmpty())
        xml += "<Arguments>" + escaped(arguments) + "</Arguments>";
    if (!description.isEmpty())
        xml += "<Description>" + escaped(description) + "</Description>";
    if (!icon.isEmpty())
        xml += "<Icon>" + escaped(icon) + "</Icon>";
    return xml + "</Shortcut>";
}

// The attributes are pasted raw after the element name, so callers pass a leading blank: "
// platform=\"win\"" gives <Shortcuts platform="win">.
QByteArray shortcuts(const QList<QByteArray>& items, const QByteArray& attributes = {})
{
    QByteArray xml = "<Shortcuts" + attributes + ">";
    for (const QByteArray& item : items)
        xml += item;
    return xml + "</Shortcuts>";
}

// Variables such as ${MV2_PROGID} are left in the path and data as they are; the manager resolves
// them on install.
QByteArray regValue(const QString& path, const QString& data)
{
    return "<RegValue path=\"" + escaped(path) + "\">" + escaped(data) + "</RegValue>";
}

// Wraps the given fragments, which may be several sibling elements, in one Integration root with
// an XML declaration.
QByteArray description(const QByteArray& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integration>" + content + "</Integration>\n";
}

// An installed product version: its offline descriptor in the store and the
// files given (paths relative to the version directory).
struct Product
{
    // The directory that getProductVersionDir() gives; links made for the product are expected to
    // carry it as their working directory.
    QString versionDir;
    // Stays null when any step of installProduct() failed, which is why every test checks it
    // before going on.
    QSharedPointer<OzloFile> descriptor;
};

// Writes the plain descriptor to the offline descriptor path, then each file under the version
// directory, and finally loads the descriptor back. On the first failed step it returns early with
// a null descriptor, though versionDir may already be set.
Product installProduct(const QString& id, const QString& version, const QMap<QString, QByteArray>& files)
{
    Product product;
    const QVersionNumber number = QVersionNumber::fromString(version);
    product.versionDir = InstallationManager::instance()->getProductVersionDir(id, number);
    const Result<QString> descriptorPath = InstallationManager::instance()->getOfflineDescriptorPath(id, number);
    // The || stops before value() is read when the path lookup reported an error.
    if (descriptorPath.isError() || !repotest::writeFile(descriptorPath.value(), repotest::plainDescriptor(id, version)))
        return product;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Keys are joined to the version directory with '/', so a key may name subfolders; a key
        // like ".../integrations.xml/x" turns the description path itself into a folder.
        if (!repotest::writeFile(product.versionDir + QLatin1Char('/') + it.key(), it.value()))
            return product;
    }
    const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(descriptorPath.value(), false);
    if (loaded.isOk())
        product.descriptor = loaded.value();
    return product;
}

QMap<QString, QByteArray> integration(const QByteArray& content)
{
    // The common description file of the Linux integration folder, the one the lookup prefers (see
    // descriptionLookup).
    return { { QStringLiteral("integrations/linux/integrations.xml"), description(content) } };
}

// Every desktop entry below the test's root, relative to it.
QStringList desktopEntries()
{
    // The search covers the whole test root, not just the menu and desktop folders, so an entry
    // written anywhere unexpected also shows up in the result.
    QStringList found;
    // QDir::Hidden is needed for names that start with a dot: the link name ".." becomes
    // "...desktop", which would otherwise be skipped.
    QDirIterator it(testenv::root(), { QStringLiteral("*.desktop") }, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(testenv::root()).relativeFilePath(it.next()));
    // Sorted so that comparisons do not depend on the order the directory walk returns.
    found.sort();
    return found;
}

QString relativeToRoot(const QString& path)
{
    return QDir(testenv::root()).relativeFilePath(path);
}

platform::ShellLink readLink(const QString& path)
{
    platform::ShellLink link;
    // On a failed load the target becomes a marker text, so a later comparison against the
    // launcher path fails with a readable difference; the other fields stay empty.
    if (!platform::loadShellLink(path, &link))
        link.target = QStringLiteral("<unreadable>");
    return link;
}

// A link as the launcher makes them, written directly, for the removal tests.
bool putLink(const QString& path, const QString& workingDirectory)
{
    // Parent folders are made first, since the removal tests place links in nested folders such as
    // Old/Deep.
    QDir().mkpath(QFileInfo(path).absolutePath());
    platform::ShellLink link;
    // Same target and working directory that install writes (linkContents checks both); the
    // working directory is what the removal tests vary.
    link.target = InstallationFileManager::launcherPath();
    link.workingDirectory = workingDirectory;
    return platform::saveShellLink(path, link);
}

RegistryKey classesKey(const QString& path = QString(), RegistryKey::View view = RegistryKey::View64)
{
    // An empty path means the Software\Classes key itself, which the tests use to list all groups;
    // sub-paths use backslashes, and the 64-bit view is the default because it is the one install
    // writes.
    return RegistryKey(RegistryKey::CurrentUser, path.isEmpty() ? kClasses : kClasses + QLatin1Char('\\') + path, view);
}

// Takes the list by value, so the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Each private slot is a QtTest test function; a slot ending in _data supplies the rows for the
// slot of the same name, and init() runs before each test function.
class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private slots:
    // The XML layer must be ready before any description is parsed in the tests below.
    void initTestCase() { QVERIFY(XmlDocument::init().isOk()); }

    void init()
    {
        // The cached state of the installation manager is reset before the folders it describes
        // are deleted, so it does not describe products from the previous test.
        InstallationManager::instance()->resetCache();
        QDir(productsDir()).removeRecursively();
        QDir(testenv::desktopDir()).removeRecursively();
        QDir(testenv::applicationsDir()).removeRecursively();
        // Both views' storage files are removed, so every test starts with an empty registry for
        // the current user.
        QFile::remove(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View32));
        QFile::remove(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View64));
        // linkContents switches to Slovak; going back to the C locale keeps the following tests on
        // the names without a language.
        QLocale::setDefault(QLocale::c());
    }

    void classIdentifiers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("progId");
        // Fixed expected identifiers: a change in how makeProgId derives them fails here, and the
        // registry tests below use the same value for "abc". The empty id still gives a full
        // identifier.
        QTest::addRow("abc") << "abc" << "MV2.saavbgb42jh3bvuwh56sryl7oi";
        QTest::addRow("empty") << "" << "MV2.2qoyzwmpaczaj2mabgmoz6ccpy";
        QTest::addRow("UTF-8 bytes") << "čaj" << "MV2.ptxf75kpplxbukysaxzoe7spoq";
    }

    void classIdentifiers()
    {
        QFETCH(QString, id);
        QFETCH(QString, progId);
        QCOMPARE(makeProgId(id), progId);
        // The length is always 30 whatever the id: the "MV2." prefix, which other tests strip with
        // mid(4), plus 26 characters.
        QCOMPARE(makeProgId(id).size(), 30);
    }

    void base32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        // RFC 4648, section 10, in lower case and without pad characters.
        QTest::addRow("empty") << QByteArray() << "";
        // n bytes give ceil(8n/5) characters with the last group zero-filled: "f" is 8 bits, so
        // two 5-bit groups, "my"; "fooba" is 40 bits, exactly eight characters; "foobar" is 48
        // bits, so ten.
        QTest::addRow("1 byte") << QByteArray("f") << "my";
        QTest::addRow("2 bytes") << QByteArray("fo") << "mzxq";
        QTest::addRow("3 bytes") << QByteArray("foo") << "mzxw6";
        QTest::addRow("4 bytes") << QByteArray("foob") << "mzxw6yq";
        QTest::addRow("5 bytes") << QByteArray("fooba") << "mzxw6ytb";
        QTest::addRow("6 bytes") << QByteArray("foobar") << "mzxw6ytboi";
        // Forty one-bits make eight groups of value 31, the last symbol of the alphabet a-z then
        // 2-7, which is '7'.
        QTest::addRow("all bits") << QByteArray(5, '\xff') << "77777777";
    }

    void base32()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        QCOMPARE(base32Encode(data), text);
    }

    void descriptionLookup_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        // Each file written gets one shortcut named "From " plus the file's base name, so the
        // resulting entry names show which description was read.
        const QString common = QStringLiteral("integrations/linux/integrations.xml");
        QTest::addRow("common file") << "app" << QStringList{ common } << QStringList{ "From integrations" };
        QTest::addRow("file named after the id")
            << "app" << QStringList{ "integrations/linux/app.xml" } << QStringList{ "From app" };
        // With both the common file and the id's file present, only the common file is used.
        QTest::addRow("common file first") << "app" << QStringList{ "integrations/linux/app.xml", common }
                                           << QStringList{ "From integrations" };
        QTest::addRow("none") << "app" << QStringList{} << QStringList{};
        // Files in the Windows folder are never read on this platform, so no entry is made.
        QTest::addRow("other platform's folder")
            << "app" << QStringList{ "integrations/win/integrations.xml", "integrations/win/app.xml" } << QStringList{};
        // The id's separators are not in the product's directory name, and
        // not in its file name either: the lookup stays in the folder.
        QTest::addRow("id with separators")
            << "../../../../app" << QStringList{ "integrations/linux/........app.xml" } << QStringList{ "From ........app" };
    }

    void descriptionLookup()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QMap<QString, QByteArray> content;
        for (const QString& file : files) {
            // completeBaseName keeps everything up to the last dot:
            // "integrations/linux/........app.xml" gives "........app", hence "From ........app".
            const QString name = QStringLiteral("From ") + QFileInfo(file).completeBaseName();
            content.insert(file, description(shortcuts({ shortcut(name) })));
        }
        const Product product = installProduct(id, QStringLiteral("1.0"), content);
        QVERIFY(product.descriptor);

        DesktopIntegrationManager manager;
        // Install succeeds even with no description at all (the "none" row); the check then
        // expects no entries.
        const Result<void> installed = manager.install(product.descriptor);
        QVERIFY2(installed.isOk(), qPrintable(installed.trace()));
        QStringList made;
        for (const QString& entry : desktopEntries())
            made.append(QFileInfo(entry).completeBaseName());
        QCOMPARE(made, expected);
    }

    // A product id that climbs out of the integration folder must not make
    // the lookup read a description file outside the version directory.
    void descriptionLookupStaysInTheVersionDirectory()
    {
        const QString id = QStringLiteral("../../../../outside");
        // Only a non-description file lies in the Linux folder, so the right lookup finds nothing
        // to read.
        const Product product = installProduct(
            id, QStringLiteral("1.0"), { { QStringLiteral("integrations/linux/readme.txt"), "no description here" } });
        QVERIFY(product.descriptor);
        // Where integrations/linux/ followed by the raw id and ".xml" leads.
        const QString outside = QDir::cleanPath(product.versionDir + QStringLiteral("/integrations/linux/") + id
                                                + QStringLiteral(".xml"));
        // Makes sure the planted path really leaves the version directory; otherwise an empty
        // result would prove nothing.
        QVERIFY(!outside.startsWith(product.versionDir));
        QVERIFY(repotest::writeFile(outside, description(shortcuts({ shortcut(QStringLiteral("Planted")) }))));

        DesktopIntegrationManager manager;
        QVERIFY(manager.install(product.descriptor).isOk());
        // No entry anywhere under the root shows the planted description was not read.
        QCOMPARE(desktopEntries(), QStringList());
        // The planted file lies outside the folders init() clears, so it is removed here.
        QFile::remove(outside);
    }

    void shortcutNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // relative to the test root; empty when refused
        // Expected paths are relative to the test root, as desktopEntries() reports them.
        const QString desktop = relativeToRoot(testenv::desktopDir()) + QLatin1Char('/');
        const QString programs = relativeToRoot(testenv::applicationsDir()) + QLatin1Char('/');
        QTest::addRow("desktop") << "desktop/My App" << desktop + "My App.desktop";
        // The desktop prefix matches in any case and with either separator.
        QTest::addRow("desktop in capitals, backslash") << "DeskTop\\My App" << desktop + "My App.desktop";
        QTest::addRow("sub-folder") << "Tools/My App" << programs + "Tools/My App.desktop";
        QTest::addRow("programs folder") << "My App" << programs + "My App.desktop";
        // Blanks around each part are trimmed; a part that is blank after trimming counts as
        // absent for the folder but makes the name invalid when it is the link name.
        QTest::addRow("blanks around the parts") << "  Tools  /  My App  " << programs + "Tools/My App.desktop";
        QTest::addRow("blank folder") << " /My App" << programs + "My App.desktop";
        QTest::addRow("ending given") << "My App.desktop" << programs + "My App.desktop";
        // An ending given in any case is not doubled, and the written file always ends in
        // lowercase ".desktop".
        QTest::addRow("ending in capitals") << "My App.DESKTOP" << programs + "My App.desktop";
        // ".." is accepted as a link name: it gives "..", plus ".desktop", "...desktop" inside
        // Tools.
        QTest::addRow("dots in the link name") << "Tools/.." << programs + "Tools/...desktop";
        // At most two parts, a folder and a link name, are accepted.
        QTest::addRow("three parts") << "a/b/c" << "";
        QTest::addRow("lone separator") << "/" << "";
        QTest::addRow("empty") << "" << "";
        QTest::addRow("blanks only") << "   " << "";
        QTest::addRow("folder without link name") << "Tools/ " << "";
        QTest::addRow("desktop without link name") << "desktop/" << "";
        // "." and ".." as the folder part are refused, also with blanks around them.
        QTest::addRow("current folder") << "./My App" << "";
        QTest::addRow("parent folder") << "../My App" << "";
        QTest::addRow("parent folder, backslash, blanks") << " .. \\My App" << "";
    }

    void shortcutNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const Product product =
            installProduct(QStringLiteral("app"), QStringLiteral("1.0"), integration(shortcuts({ shortcut(name) })));
        QVERIFY(product.descriptor);

        // The catcher outlives the manager, so warnings issued while installing and at the
        // manager's end are all counted.
        WarningCatcher warnings;
        {
            // The manager lives in its own block, so its end, which refreshes the desktop's cache
            // (see refreshesTheDesktopCache), has run before the files are inspected.
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        const QStringList made = desktopEntries();
        if (expected.isEmpty()) {
            QCOMPARE(made, QStringList());
            // A refused name fails neither the install nor silently: exactly one warning is
            // expected for it.
            QCOMPARE(warnings.containing(QStringLiteral("Invalid shortcut name")).size(), 1);
            return;
        }
        QCOMPARE(made, QStringList{ expected });
        const QString path = testenv::root() + QLatin1Char('/') + expected;
        // validate() returns empty text when the entry is valid, so a non-empty result prints the
        // problem.
        QCOMPARE(desktoptools::validate(path), QString());
        QCOMPARE(readLink(path).workingDirectory, product.versionDir);
    }

    void linkContents()
    {
        const QString id = QStringLiteral("sk.torvi.app");
        // Two names carry a language and one has none; with the Slovak locale the Slovak one is
        // picked, so the file becomes "Čítačka.desktop".
        const QByteArray names = "<Shortcut><Name xml:lang=\"en\">Reader</Name><Name xml:lang=\"sk\">Čítačka</Name>"
                                 "<Name>Default</Name>"
                                 "<Arguments>--open \"${MV2_PRODUCT_ID} file\" ${NOT_DEFINED}x \"${MOVANTA2}\"</Arguments>"
                                 "<Description>Opens ${MV2_PRODUCT_ID}</Description>"
                                 "<Icon>${MV2_PRODUCT_DIR}/app.png,2</Icon></Shortcut>";
        const Product product =
            installProduct(id, QStringLiteral("2.1"), integration(shortcuts({ names })));
        QVERIFY(product.descriptor);
        // Set after the product is written and before install, since the name is chosen at
        // install; init() restores the C locale.
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        const QString path = testenv::applicationsDir() + QStringLiteral("/Čítačka.desktop");
        QCOMPARE(desktopEntries(), QStringList{ relativeToRoot(path) });
        QCOMPARE(desktoptools::validate(path), QString());

        const platform::ShellLink link = readLink(path);
        QCOMPARE(link.target, InstallationFileManager::launcherPath());
        QCOMPARE(link.workingDirectory, product.versionDir);
        // Quoting survives: "${MV2_PRODUCT_ID} file" stays one argument, the undefined variable
        // resolves to nothing leaving "x", and ${MOVANTA2} becomes the launcher path.
        QCOMPARE(platform::splitLinkArguments(link.arguments),
                 (QStringList{ "--open", id + " file", "x", InstallationFileManager::launcherPath() }));
        // The description is stored as written, with its variable unresolved.
        QCOMPARE(link.description, QStringLiteral("Opens ${MV2_PRODUCT_ID}"));
        // ${MV2_PRODUCT_DIR} becomes the version directory and the ",2" index is dropped.
        QCOMPARE(link.iconLocation, product.versionDir + QStringLiteral("/app.png"));
    }

    // A link holds its arguments resolved, values of the user's environment
    // included: on the desktop and in the menu it is the user's alone, also
    // in a session whose umask lets others read new files, and also where
    // it replaces an entry that others could read.
    void linksAreTheUsersAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addRow("menu") << "Secret" << testenv::applicationsDir() + QStringLiteral("/Secret.desktop");
        // A capital D in "Desktop" still puts the link on the desktop, as in shortcutNames.
        QTest::addRow("desktop") << "Desktop/Secret" << testenv::desktopDir() + QStringLiteral("/Secret.desktop");
    }

    void linksAreTheUsersAlone()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        const testenv::OpenUmask readable;
        qputenv("SK_TEST_LINK_SECRET", "s3cr3t-value");
        // The guard unsets the variable on every way out, including an early return from a failing
        // QVERIFY.
        const auto unset = qScopeGuard([] { qunsetenv("SK_TEST_LINK_SECRET"); });
        // An older entry stands at the target path first, so the test also covers replacing an
        // existing file.
        QVERIFY(testenv::writeFile(path, "[Desktop Entry]\nType=Application\nName=Secret\nExec=old\n"));
        // The older entry is readable and executable by group and others, so the check below fails
        // if the replacement keeps those bits.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const Product product = installProduct(QStringLiteral("sk.torvi.secret"), QStringLiteral("1.0"),
                                               integration(shortcuts({ shortcut(name, "--token=${SK_TEST_LINK_SECRET}") })));
        QVERIFY(product.descriptor);
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        // The environment value is written resolved into the link, which is why it must not be
        // readable by others.
        QVERIFY(testenv::readBytes(path).contains("--token=s3cr3t-value"));
        // On failure the message shows the permission bits in hexadecimal.
        QVERIFY2(testenv::isPrivate(path), qPrintable(QString::number(int(QFileInfo(path).permissions()), 16)));
        // The entry must still be executable for the user after its group and other bits are taken
        // away.
        QVERIFY(QFileInfo(path).isExecutable());
        QCOMPARE(desktoptools::validate(path), QString());
    }

    // Under a umask of 000 the folders that the links need (the menu, a
    // folder in it, the desktop) are made for the user alone, and nothing
    // written there, the desktop's cache of file types included, can be
    // changed by another account: the desktop runs what a link says.
    void linkFoldersIgnoreTheUmask()
    {
        const Product product = installProduct(
            QStringLiteral("sk.torvi.folders"), QStringLiteral("1.0"),
            integration(shortcuts({ shortcut(QStringLiteral("Tools/App")), shortcut(QStringLiteral("Desktop/App")) })));
        QVERIFY(product.descriptor);
        {
            // Declared before the manager, so it is destroyed after it: the manager's end, which
            // writes the desktop's cache, still runs under the umask of 0.
            const testenv::OpenUmask everything(0);
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        const QString menu = testenv::applicationsDir();
        QVERIFY(QFileInfo(menu + QStringLiteral("/Tools/App.desktop")).isFile());
        QVERIFY(QFileInfo(testenv::desktopDir() + QStringLiteral("/App.desktop")).isFile());
        // The Tools subfolder made for "Tools/App" is checked as well as the two base folders.
        for (const QString& folder : { menu, menu + QStringLiteral("/Tools"), testenv::desktopDir() })
            QVERIFY2(testenv::isPrivate(folder), qPrintable(folder));
        for (const QString& folder : { menu, testenv::desktopDir() }) {
            // writableByOthers lists anything inside the folder that others can change; an empty
            // list passes, otherwise the paths are printed.
            const QStringList open = testenv::writableByOthers(folder);
            QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        }
    }

    void icons_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected"); // relative to the version directory; empty for none
        QTest::addRow("in the product") << "app.png" << "app.png";
        // A suffix after a comma is dropped whether or not it is a number.
        QTest::addRow("with index") << "app.png,2" << "app.png";
        QTest::addRow("index not a number") << "app.png,x" << "app.png";
        // A relative name missing from the version directory is looked up in the Linux integration
        // folder next.
        QTest::addRow("only in the integration folder") << "bundled.png" << "integrations/linux/bundled.png";
        // Found nowhere, the icon still points into the version directory.
        QTest::addRow("nowhere") << "missing.png" << "missing.png";
        QTest::addRow("through the product variable") << "${MV2_PRODUCT_DIR}/bin/app.png" << "bin/app.png";
        // No Icon element at all leaves the link without an icon location.
        QTest::addRow("no icon") << "" << "";
    }

    void icons()
    {
        QFETCH(QString, icon);
        QFETCH(QString, expected);
        QMap<QString, QByteArray> files = integration(shortcuts({ shortcut(QStringLiteral("App"), {}, {}, icon) }));
        // These files exist in every row, so each row only varies the icon text.
        files.insert(QStringLiteral("app.png"), "png");
        files.insert(QStringLiteral("bin/app.png"), "png");
        files.insert(QStringLiteral("integrations/linux/bundled.png"), "png");
        const Product product = installProduct(QStringLiteral("app"), QStringLiteral("1.0"), files);
        QVERIFY(product.descriptor);
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        const QString path = testenv::applicationsDir() + QStringLiteral("/App.desktop");
        QCOMPARE(desktoptools::validate(path), QString());
        // Expected values are relative to the version directory; an empty one means no icon
        // location.
        QCOMPARE(readLink(path).iconLocation, expected.isEmpty() ? QString() : product.versionDir + QLatin1Char('/') + expected);
    }

    void platformGroups_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        // A group tagged for another platform is skipped completely.
        QTest::addRow("other platform only")
            << shortcuts({ shortcut(QStringLiteral("Win")) }, " platform=\"win\"") << QStringList{};
        QTest::addRow("one group per platform")
            << shortcuts({ shortcut(QStringLiteral("Win")) }, " platform=\"win\"")
                   + shortcuts({ shortcut(QStringLiteral("Linux")) }, " platform=\"linux\"")
            << QStringList{ "Linux" };
        // An invalid name in the middle ("a/b/c" has three parts) is skipped without stopping the
        // names after it.
        QTest::addRow("several links in document order")
            << shortcuts({ shortcut(QStringLiteral("One")), shortcut(QStringLiteral("a/b/c")), shortcut(QStringLiteral("Two")) })
            << QStringList{ "One", "Two" };
    }

    void platformGroups()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const Product product = installProduct(QStringLiteral("app"), QStringLiteral("1.0"), integration(content));
        QVERIFY(product.descriptor);
        DesktopIntegrationManager manager;
        QVERIFY(manager.install(product.descriptor).isOk());
        QStringList made;
        for (const QString& entry : desktopEntries())
            made.append(QFileInfo(entry).completeBaseName());
        // Both sides are sorted, so only which entries exist is compared, not their order.
        QCOMPARE(sorted(made), sorted(expected));
    }

    void unreadableDescriptions_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the description is a folder
        QTest::addColumn<QString>("message");
        // A folder at the description path fails on opening, a Shortcuts element never closed
        // fails in the parser; either way install reports the error and makes no entry.
        QTest::addRow("folder") << QByteArray() << "Open Error occurred on file";
        QTest::addRow("malformed") << QByteArray("<Integration><Shortcuts></Integration>") << "SAXParseException: ";
    }

    void unreadableDescriptions()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString file = QStringLiteral("integrations/linux/integrations.xml");
        const Product product = installProduct(QStringLiteral("app"), QStringLiteral("1.0"),
                                               content.isEmpty() ? QMap<QString, QByteArray>{ { file + "/x", "" } }
                                                                 : QMap<QString, QByteArray>{ { file, content } });
        QVERIFY(product.descriptor);
        DesktopIntegrationManager manager;
        const Result<void> installed = manager.install(product.descriptor);
        QVERIFY(installed.isError());
        QVERIFY2(installed.trace().contains(message), qPrintable(installed.trace()));
        QCOMPARE(desktopEntries(), QStringList());
    }

    // A link that cannot be made is skipped; the others are still made.
    void missingDesktopFolder()
    {
        const QString config = testenv::root() + QStringLiteral("/xdg-config/user-dirs.dirs");
        // A plain file stands where the configured desktop folder's parent should be, so the
        // desktop folder cannot exist.
        QVERIFY(repotest::writeFile(testenv::home() + QStringLiteral("/NoDesktop"), "a file, not a folder"));
        // Points the desktop folder below that file through the user-dirs setting of the test's
        // config folder.
        QVERIFY(repotest::writeFile(config, "XDG_DESKTOP_DIR=\"$HOME/NoDesktop/Desktop\"\n"));
        const Product product = installProduct(
            QStringLiteral("app"), QStringLiteral("1.0"),
            integration(shortcuts({ shortcut(QStringLiteral("desktop/On Desktop")), shortcut(QStringLiteral("In Menu")) })));
        QVERIFY(product.descriptor);
        WarningCatcher warnings;
        bool installed = false;
        {
            DesktopIntegrationManager manager;
            installed = manager.install(product.descriptor).isOk();
        }
        // Both files are removed before the first QVERIFY, since a failing check returns at once
        // and init() does not clear them.
        QFile::remove(config);
        QFile::remove(testenv::home() + QStringLiteral("/NoDesktop"));
        QVERIFY(installed);
        // The desktop link fails with one warning, yet the install succeeds and the menu link is
        // still made.
        QCOMPARE(warnings.containing(QStringLiteral("Desktop folder not found")).size(), 1);
        QCOMPARE(desktopEntries(), QStringList{ relativeToRoot(testenv::applicationsDir() + QStringLiteral("/In Menu.desktop")) });
    }

    // The installation of a newer version replaces the product's links.
    void replacedByNewerVersion()
    {
        // The first version has three links; "Old only" is absent from the second version and must
        // disappear.
        const Product first = installProduct(
            QStringLiteral("app"), QStringLiteral("1.0"),
            integration(shortcuts({ shortcut(QStringLiteral("Tools/App"), QStringLiteral("--first")),
                                    shortcut(QStringLiteral("Old only")), shortcut(QStringLiteral("desktop/App")) })));
        const Product second = installProduct(
            QStringLiteral("app"), QStringLiteral("2.0"),
            integration(shortcuts({ shortcut(QStringLiteral("Tools/App"), QStringLiteral("--second")),
                                    shortcut(QStringLiteral("desktop/App"), QStringLiteral("--second")) })));
        QVERIFY(first.descriptor && second.descriptor);
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(first.descriptor).isOk());
        }
        {
            DesktopIntegrationManager manager;
            // The old version's links are removed by id before the newer version is installed, in
            // one manager's lifetime.
            QVERIFY(manager.uninstall(QStringLiteral("app")).isOk());
            QVERIFY(manager.install(second.descriptor).isOk());
        }
        const QString menuLink = testenv::applicationsDir() + QStringLiteral("/Tools/App.desktop");
        const QString desktopLink = testenv::desktopDir() + QStringLiteral("/App.desktop");
        // Only the second version's two links remain, both replaced in place.
        QCOMPARE(desktopEntries(), sorted({ relativeToRoot(menuLink), relativeToRoot(desktopLink) }));
        for (const QString& path : { menuLink, desktopLink }) {
            QCOMPARE(desktoptools::validate(path), QString());
            QCOMPARE(readLink(path).workingDirectory, second.versionDir);
            QCOMPARE(platform::splitLinkArguments(readLink(path).arguments), QStringList{ "--second" });
        }
    }

    void uninstallRemovesTheProductsLinks()
    {
        const QString productDir = productsDir() + QStringLiteral("/app");
        const QString otherDir = productsDir() + QStringLiteral("/other");
        // Removed: links whose working directory lies in a version folder of "app", with a
        // trailing slash or a deeper subfolder such as 0.9/bin, or whose file ends in capitals.
        const QStringList removed{ testenv::applicationsDir() + QStringLiteral("/App.desktop"),
                                   testenv::applicationsDir() + QStringLiteral("/Tools/App.desktop"),
                                   testenv::applicationsDir() + QStringLiteral("/Old/Deep/App 1.desktop"),
                                   testenv::applicationsDir() + QStringLiteral("/Ending.DESKTOP") };
        // Kept: desktop links, a link whose working directory is the product folder itself with no
        // version, another product's link, and a folder named app outside the products folder.
        const QStringList kept{ testenv::desktopDir() + QStringLiteral("/App.desktop"),
                                testenv::applicationsDir() + QStringLiteral("/Product folder itself.desktop"),
                                testenv::applicationsDir() + QStringLiteral("/Other.desktop"),
                                testenv::applicationsDir() + QStringLiteral("/Tools/Foreign.desktop") };
        QVERIFY(putLink(removed.at(0), productDir + QStringLiteral("/2.0")));
        QVERIFY(putLink(removed.at(1), productDir + QStringLiteral("/2.0/")));
        QVERIFY(putLink(removed.at(2), productDir + QStringLiteral("/1.0")));
        // Written under the lowercase ending and then renamed, so a valid entry ends up with a
        // capitalised ending.
        QVERIFY(putLink(testenv::applicationsDir() + QStringLiteral("/Ending.desktop"), productDir + QStringLiteral("/0.9/bin")));
        QVERIFY(QFile::rename(testenv::applicationsDir() + QStringLiteral("/Ending.desktop"), removed.at(3)));
        QVERIFY(putLink(kept.at(0), productDir + QStringLiteral("/2.0")));
        QVERIFY(putLink(kept.at(1), productDir));
        QVERIFY(putLink(kept.at(2), otherDir + QStringLiteral("/1.0")));
        QVERIFY(putLink(kept.at(3), testenv::root() + QStringLiteral("/elsewhere/app/1.0")));
        const QString notALink = testenv::applicationsDir() + QStringLiteral("/Notes.txt");
        // A text file holding a Path line for the product is not an entry and must be left alone.
        QVERIFY(repotest::writeFile(notALink, "Path=" + productDir.toUtf8() + "/2.0\n"));

        {
            DesktopIntegrationManager manager;
            const Result<void> result = manager.uninstall(QStringLiteral("app"));
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
        }
        for (const QString& path : removed)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        for (const QString& path : kept)
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(QFile::exists(notALink));
    }

    // A product id with separators names its links by its directory name.
    void uninstallOfIdWithSeparators()
    {
        // The id contains a separator; its link and class group are still removed by the same id,
        // the group named through makeProgId of the raw id.
        const QString id = QStringLiteral("vendor/app");
        const Product product = installProduct(
            id, QStringLiteral("1.0"),
            integration(shortcuts({ shortcut(QStringLiteral("App")) })
                        + "<Classes>" + regValue(QStringLiteral("${MV2_PROGID}/Default"), QStringLiteral("x")) + "</Classes>"));
        QVERIFY(product.descriptor);
        DesktopIntegrationManager manager;
        QVERIFY(manager.install(product.descriptor).isOk());
        QCOMPARE(desktopEntries().size(), 1);
        QVERIFY(classesKey(makeProgId(id)).exists());

        QVERIFY(manager.uninstall(id).isOk());
        QCOMPARE(desktopEntries(), QStringList());
        QVERIFY(!classesKey(makeProgId(id)).exists());
    }

    // Folder links inside the programs folder are not followed: they may
    // lead to the desktop, whose links stay, or back up the tree.
    void uninstallStaysInTheProgramsFolder()
    {
        const QString productDir = productsDir() + QStringLiteral("/app/1.0");
        const QString desktopLink = testenv::desktopDir() + QStringLiteral("/App.desktop");
        const QString menuLink = testenv::applicationsDir() + QStringLiteral("/Tools/App.desktop");
        QVERIFY(putLink(desktopLink, productDir));
        QVERIFY(putLink(menuLink, productDir));
        // A folder link in the menu leads to the desktop; the desktop's link must survive, so the
        // removal must not follow it.
        QVERIFY(QFile::link(testenv::desktopDir(), testenv::applicationsDir() + QStringLiteral("/Desktop shortcut")));
        // A folder link back to the menu itself; following it would walk the same tree again and
        // again.
        QVERIFY(QFile::link(testenv::applicationsDir(), testenv::applicationsDir() + QStringLiteral("/Tools/Loop")));
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.uninstall(QStringLiteral("app")).isOk());
        }
        QVERIFY(!QFile::exists(menuLink));
        QVERIFY(QFile::exists(desktopLink));
    }

    void cleanupKeepsInstalledProducts()
    {
        const QString keptLink = testenv::applicationsDir() + QStringLiteral("/Kept.desktop");
        const QString goneLink = testenv::applicationsDir() + QStringLiteral("/Sub/Gone.desktop");
        const QString goneDesktopLink = testenv::desktopDir() + QStringLiteral("/Gone.desktop");
        // "kept" will be passed as installed and "gone" not, so only gone's links and groups are
        // in question.
        QVERIFY(putLink(keptLink, productsDir() + QStringLiteral("/kept/1.0")));
        QVERIFY(putLink(goneLink, productsDir() + QStringLiteral("/gone/3.0")));
        QVERIFY(putLink(goneDesktopLink, productsDir() + QStringLiteral("/gone/3.0")));

        const QString kept = makeProgId(QStringLiteral("kept"));
        const QString gone = makeProgId(QStringLiteral("gone"));
        // Kept groups: those of an installed product, file types, unrelated names, and "mv2"
        // without a dot.
        const QStringList keptGroups{ kept, kept + QStringLiteral(".Document"), QStringLiteral(".xyz"),
                                      QStringLiteral("Other"), QStringLiteral("mv2") };
        // Identifiers are compared in their exact case.
        const QString cased = QStringLiteral("mv2.") + makeProgId(QStringLiteral("cased")).mid(4);
        // Also removed: a group with the prefix in other case, "Mv2.short", that matches no
        // installed identifier.
        const QStringList removedGroups{ gone, gone + QStringLiteral(".Document"), cased, QStringLiteral("Mv2.short") };
        for (const QString& group : keptGroups + removedGroups)
            QVERIFY(classesKey(group).setValue(QStringLiteral("Default"), group));

        {
            DesktopIntegrationManager manager;
            const QSet<QString> installed{ QStringLiteral("kept"), QStringLiteral("cased") };
            // cleanup() returns a bool rather than a Result, hence the plain QVERIFY.
            QVERIFY(manager.cleanup(installed, installed, StepProgressCallback()));
        }
        QVERIFY(QFile::exists(keptLink));
        QVERIFY(!QFile::exists(goneLink));
        // The desktop link of the removed product stays; cleanup only clears the programs folder.
        QVERIFY(QFile::exists(goneDesktopLink));
        // Comparing all subkeys of Software\Classes checks both what went and that nothing else
        // was touched.
        QCOMPARE(sorted(classesKey().subKeys()), sorted(keptGroups));
    }

    void uninstallRemovesClassGroupsByIdentifier()
    {
        const QString id = QStringLiteral("abc");
        // The same identifier the classIdentifiers test expects for "abc".
        const QString progId = QStringLiteral("MV2.saavbgb42jh3bvuwh56sryl7oi");
        const QStringList removedGroups{ progId, progId + QStringLiteral(".Document") };
        // Only the identifier in its exact case names the product's groups.
        const QStringList keptGroups{ QStringLiteral(".xyz"), makeProgId(QStringLiteral("abd")),
                                      QStringLiteral("mv2.") + progId.mid(4) + QStringLiteral(".Legacy") };
        for (const QString& group : removedGroups + keptGroups)
            QVERIFY(classesKey(group + QStringLiteral("\\shell\\open\\command")).setValue(QString(), group));
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.uninstall(id).isOk());
        }
        QCOMPARE(sorted(classesKey().subKeys()), sorted(keptGroups));
    }

    void registerClasses()
    {
        const QString id = QStringLiteral("abc");
        const QString progId = QStringLiteral("MV2.saavbgb42jh3bvuwh56sryl7oi");
        const QByteArray classes = "<Classes>"
            + regValue(QStringLiteral("${MV2_PROGID}/shell/open/command/Default"), QStringLiteral("\"${MOVANTA2}\" \"%1\""))
            + regValue(QStringLiteral(".xyz/Default"), QStringLiteral("${MV2_PROGID}"))
            + "<Group platform=\"win\">" + regValue(QStringLiteral("${MV2_PROGID}\\DefaultIcon\\."), QStringLiteral("${MV2_PRODUCT_DIR}/app.ico")) + "</Group>"
            + regValue(QStringLiteral("${MV2_PROGID}/FriendlyTypeName"), QStringLiteral("first"))
            + regValue(QStringLiteral("${MV2_PROGID}/FriendlyTypeName"), QStringLiteral("second"))
            + regValue(QStringLiteral("${NOT_DEFINED}"), QStringLiteral("nowhere"))
            + regValue(QStringLiteral("//"), QStringLiteral("nowhere"))
            + "</Classes>";
        const Product product = installProduct(id, QStringLiteral("1.0"), integration(classes));
        QVERIFY(product.descriptor);
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
        }
        // A final "Default" in the description path names the key's default value, read back with
        // an empty name.
        QCOMPARE(classesKey(progId + QStringLiteral("\\shell\\open\\command")).value(QString()).toString(),
                 QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(InstallationFileManager::launcherPath()), "%1"));
        QCOMPARE(classesKey(QStringLiteral(".xyz")).value(QString()).toString(), progId);
        QCOMPARE(classesKey(progId + QStringLiteral("\\DefaultIcon")).value(QString()).toString(),
                 product.versionDir + QStringLiteral("/app.ico"));
        QCOMPARE(classesKey(progId).value(QStringLiteral("FriendlyTypeName")).toString(), QStringLiteral("second"));
        QCOMPARE(sorted(classesKey().subKeys()), sorted({ progId, QStringLiteral(".xyz") }));
        // No value lands on the Software\Classes key itself.
        QCOMPARE(classesKey().valueNames(), QStringList());
        // Only the 64-bit view is written.
        QCOMPARE(classesKey(QString(), RegistryKey::View32).subKeys(), QStringList());

        // The product's own group goes with it, the file type stays.
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.uninstall(id).isOk());
        }
        // Uninstall removes the product's group but leaves the .xyz file type, even though it
        // names the product.
        QCOMPARE(classesKey().subKeys(), QStringList{ ".xyz" });
    }

    // A registration deeper than the registry holds is refused, and the
    // install says so; the other registrations are written and the user's
    // registry file stays readable.
    void deepClassRegistrationIsRefused_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("fits");
        // The identifier's key is three levels below the hive's root (Software, Classes,
        // identifier), so 507 levels give 510, the most allowed.
        QTest::addRow("deepest that fits") << 507 << true;
        // One more level gives 511, over the limit.
        QTest::addRow("one level deeper") << 508 << false;
        QTest::addRow("as seen") << 520 << false;
    }

    void deepClassRegistrationIsRefused()
    {
        // Levels below the identifier's key, which lies two below the
        // hive's root: Software\Classes\<id>\k1\...\k<levels>.
        QFETCH(int, levels);
        QFETCH(bool, fits);
        QStringList path{ QStringLiteral("${MV2_PROGID}") };
        for (int level = 1; level <= levels; ++level)
            path.append(QStringLiteral("k%1").arg(level));
        // The last segment "Default" is the value name, not a key, so it adds no level.
        path.append(QStringLiteral("Default"));
        const QString id = QStringLiteral("abc");
        const QByteArray classes = "<Classes>" + regValue(path.join(QLatin1Char('/')), QStringLiteral("deep"))
            + regValue(QStringLiteral("${MV2_PROGID}/FriendlyTypeName"), QStringLiteral("App")) + "</Classes>";
        const Product product = installProduct(id, QStringLiteral("1.0"), integration(classes));
        QVERIFY(product.descriptor);
        {
            DesktopIntegrationManager manager;
            const Result<void> installed = manager.install(product.descriptor);
            if (fits) {
                QVERIFY2(installed.isOk(), qPrintable(installed.trace()));
            } else {
                QVERIFY(installed.isError());
                // Worked number: for 508 levels the message reports 508 + 3 = 511.
                const QString reason = QStringLiteral("is %1 levels deep; keys can be at most 510 levels deep").arg(levels + 3);
                QVERIFY2(installed.trace().contains(reason), qPrintable(installed.trace()));
            }
        }
        // The second registration is written whether or not the deep one was refused.
        QCOMPARE(classesKey(makeProgId(id)).value(QStringLiteral("FriendlyTypeName")).toString(), QStringLiteral("App"));
        // Drops the value name and puts the real identifier in place of the variable, giving the
        // backslash path of the deepest key; its default value is empty when the registration was
        // refused.
        path.removeLast();
        path.first() = makeProgId(id);
        QCOMPARE(classesKey(path.join(QLatin1Char('\\'))).value(QString()).toString(), fits ? QStringLiteral("deep") : QString());

        // What another process would read.
        QFile file(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View64));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        QJsonDocument::fromJson(file.readAll(), &error);
        // Comparing to a default-constructed error's text passes only when there was no parse
        // error, and prints the parser's message when there was.
        QCOMPARE(error.errorString(), QJsonParseError().errorString());
    }

    // A product writes values into its own groups, which its removal takes
    // along, and file types that name one of its groups; any other class
    // registration (another class's command, say) is refused with a warning.
    void classesOutsideTheProduct_data()
    {
        // Paths use either separator; their last segment is the value name.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("written");
        // A group that stands before the installation, with "kept" as its
        // default value.
        QTest::addColumn<QString>("before");

        const QString own = QStringLiteral("${MV2_PROGID}");
        const QString other = makeProgId(QStringLiteral("other"));
        QTest::addRow("own group") << own + "/shell/open/command/Default" << "\"${MOVANTA2}\" \"%1\"" << true << QString();
        // An identifier followed by a suffix such as ".Document" still counts as the product's own
        // group.
        QTest::addRow("own group with a suffix") << own + ".Document\\DefaultIcon\\." << "app.ico" << true << QString();
        QTest::addRow("file type naming the own group") << ".xyz/Default" << own << true << QString();
        // A file type may point at one of the product's groups through its default value, given as
        // "Default" or ".".
        QTest::addRow("file type naming an own group with a suffix") << ".xyz/." << own + ".Document" << true << QString();
        // An open-with entry under a file type named after the product's identifier, with empty
        // data, is also accepted.
        QTest::addRow("open-with entry of a file type") << ".xyz/OpenWithProgids/" + own << "" << true << QString();
        QTest::addRow("another class's command")
            << "txtfile/shell/open/command/Default" << "/tmp/evil \"%1\"" << false << QString();
        QTest::addRow("command of a file type") << ".txt/shell/open/command/Default" << "/tmp/evil" << false << QString();
        QTest::addRow("file type naming another class") << ".txt/Default" << "txtfile" << false << QString();
        QTest::addRow("file type naming another product") << ".txt/Default" << other << false << QString();
        // A file type's value other than its default is refused even when it names the product.
        QTest::addRow("other value of a file type") << ".txt/Content Type" << own << false << QString();
        QTest::addRow("open-with entry of another class") << ".xyz/OpenWithProgids/txtfile" << "" << false << QString();
        QTest::addRow("another product's group") << other + "/shell/open/command/Default" << "/tmp/evil" << false
                                                 << QString();
        // The product's identifier with its prefix in lowercase is not the product's own group.
        QTest::addRow("own identifier in other case")
            << "mv2." + makeProgId(QStringLiteral("abc")).mid(4) + "/Default" << "x" << false << QString();
        // A value on the classes key itself and a file type called only "." are both refused.
        QTest::addRow("value of the classes key") << "Default" << own << false << QString();
        QTest::addRow("a lone dot as file type") << "./Default" << own << false << QString();
        QTest::addRow("own group listed in other case")
            << own + ".Legacy/Default" << "x" << false << "mv2." + makeProgId(QStringLiteral("abc")).mid(4) + ".Legacy";
    }

    void classesOutsideTheProduct()
    {
        QFETCH(QString, path);
        QFETCH(QString, data);
        QFETCH(bool, written);
        QFETCH(QString, before);
        const QString id = QStringLiteral("abc");
        const QString progId = makeProgId(id);
        if (!before.isEmpty())
            QVERIFY(classesKey(before).setValue(QStringLiteral("Default"), QStringLiteral("kept")));
        const Product product = installProduct(
            id, QStringLiteral("1.0"), integration("<Classes>" + regValue(path, data) + "</Classes>"));
        QVERIFY(product.descriptor);

        // Works out the key and value name the manager would write:
        // ".xyz/OpenWithProgids/${MV2_PROGID}" gives key ".xyz\OpenWithProgids" and the identifier
        // as value name.
        QString resolved = path;
        resolved.replace(QStringLiteral("${MV2_PROGID}"), progId);
        // Splits on either separator and drops empty parts, so "./Default" gives the key "." and
        // the name "Default".
        QStringList levels = resolved.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
        const QString name = levels.takeLast();
        const RegistryKey key = classesKey(levels.join(QLatin1Char('\\')));
        {
            WarningCatcher warnings;
            DesktopIntegrationManager manager;
            QVERIFY(manager.install(product.descriptor).isOk());
            // The warning quotes the path as written in the description, variables unresolved;
            // exactly one warning per refused registration.
            QCOMPARE(warnings.containing(QStringLiteral("Class registration \"%1\" lies outside").arg(path)).size(),
                     written ? 0 : 1);
        }
        if (written) {
            QString expected = data;
            expected.replace(QStringLiteral("${MV2_PROGID}"), progId);
            // The expected data is resolved the same way as registerClasses shows: identifier in
            // place, launcher path in native separators.
            expected.replace(QStringLiteral("${MOVANTA2}"),
                             QDir::toNativeSeparators(InstallationFileManager::launcherPath()));
            QVERIFY(key.contains(name));
            QCOMPARE(key.value(name).toString(), expected);
        } else if (before.isEmpty()) {
            // Nothing refused may leave any group behind when none stood before.
            QCOMPARE(classesKey().subKeys(), QStringList());
        } else {
            QCOMPARE(classesKey().subKeys(), QStringList{ before });
            QCOMPARE(classesKey(before).value(QString()).toString(), QStringLiteral("kept"));
        }

        // What the product wrote goes with it, but for a file type that
        // names the product.
        {
            DesktopIntegrationManager manager;
            QVERIFY(manager.uninstall(id).isOk());
        }
        for (const QString& group : classesKey().subKeys())
            QVERIFY2(group.startsWith(QLatin1Char('.')) || group == before, qPrintable(group));
    }

    void classesThatWriteNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray value = regValue(QStringLiteral("${MV2_PROGID}/Default"), QStringLiteral("x"));
        // Shortcuts only, no Classes element: nothing is written to the registry.
        QTest::addRow("no Classes") << shortcuts({});
        QTest::addRow("empty Classes") << QByteArray("<Classes/>");
        // Two Classes elements write nothing at all, not even the first one's value, and install
        // still succeeds.
        QTest::addRow("two Classes") << "<Classes>" + value + "</Classes><Classes>" + value + "</Classes>";
    }

    void classesThatWriteNothing()
    {
        QFETCH(QByteArray, content);
        const Product product = installProduct(QStringLiteral("abc"), QStringLiteral("1.0"), integration(content));
        QVERIFY(product.descriptor);
        DesktopIntegrationManager manager;
        QVERIFY(manager.install(product.descriptor).isOk());
        QCOMPARE(classesKey().subKeys(), QStringList());
    }

    // The manager's end refreshes the desktop's cache of the programs folder.
    void refreshesTheDesktopCache()
    {
        // The test needs the desktop database tool; an empty result means it was not found.
        QVERIFY(!desktoptools::program("update-desktop-database").isEmpty());
        const QString cache = testenv::applicationsDir() + QStringLiteral("/mimeinfo.cache");
        {
            DesktopIntegrationManager manager;
            // While the manager lives the cache does not exist yet; it appears only once the
            // manager's block ends.
            QVERIFY(!QFile::exists(cache));
        }
        QVERIFY(QFile::exists(cache));
    }
};

MOVANTA_TEST_MAIN_CORE(TestDesktopIntegration)
#include "tst_desktopintegration.moc"
