/*
 * Tests the installation store's manager singleton: how product ids map to directories under the
 * user data folder, which version directories count as installed, and how installed and
 * registry-registered descriptors are looked up, cached and refused. Before each test, init resets
 * the manager's cache, deletes the products directory and removes the products key from all four
 * registry places, so no test sees another's files or cached answers. The helpers write
 * descriptors either inside the store (install) or outside it under the test root
 * (registeredFile). The helper place maps an index from 0 to 3 to a registry hive and view.
 * Data-driven tests pair a _data function with the test of the same name.
 */
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sys/stat.h>

#include "store/installationmanager.h"
#include "platform/registry.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "utils/urlutils.h"
#include "utils/datafolder.h"

using platform::RegistryKey;

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;

// Each product id gets its own subkey here; the trailing backslash lets callers append the id
// directly, and any backslash inside an id would therefore nest a further subkey.
const QString kProductsKey = QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\");

QString productsDir()
{
    // The tests compare the manager's own paths against this value, so it must resolve the user
    // data folder exactly as the manager does.
    return DataFolder::user() + QStringLiteral("/products");
}

// Puts an offline descriptor of id and version where the store keeps it.
bool install(const QString& dirName, const QString& versionDir, const QString& id, const QString& version)
{
    // The path is products/dirName/versionDir/dirName.xml. The declared id and version are passed
    // separately, so a test can put one id's descriptor in another id's directory. Returns
    // writeFile's success.
    return repotest::writeFile(productsDir() + QLatin1Char('/') + dirName + QLatin1Char('/') + versionDir
                                   + QLatin1Char('/') + dirName + QStringLiteral(".xml"),
                               repotest::plainDescriptor(id, version));
}

RegistryKey place(int index, const QString& id)
{
    // Indexes 0 and 1 give the current user's hive and 2 and 3 the local machine's; even indexes
    // use the 32-bit view and odd ones the 64-bit view. For example, index 3 gives LocalMachine
    // with View64. The registered-lookup tests expect the search to follow this index order.
    return RegistryKey(index < 2 ? RegistryKey::CurrentUser : RegistryKey::LocalMachine, kProductsKey + id,
                       index % 2 == 0 ? RegistryKey::View32 : RegistryKey::View64);
}

void clearRegistry()
{
    // Removes the whole products key, not one id's subkey, in each hive and view combination,
    // using the same mapping as place. The per-id keys of earlier tests go with it.
    for (int i = 0; i < 4; ++i)
        RegistryKey(i < 2 ? RegistryKey::CurrentUser : RegistryKey::LocalMachine, kProductsKey,
                    i % 2 == 0 ? RegistryKey::View32 : RegistryKey::View64)
            .removeKey();
}

// A descriptor file outside the store, named by a registry place.
QString registeredFile(const QString& name, const QString& id, const QString& version)
{
    // Each name gets a folder of its own, so several places can point at distinct files that
    // declare the same id but different versions.
    const QString path = testenv::root() + QStringLiteral("/registered/") + name + QStringLiteral("/ozlo.xml");
    repotest::writeFile(path, repotest::plainDescriptor(id, version));
    return path;
}

} // namespace

class TestInstallationManager : public QObject
{
    Q_OBJECT

private slots:
    // XML parsing has to be set up once before any descriptor is read; every later test depends on
    // it.
    void initTestCase() { QVERIFY(XmlDocument::init().isOk()); }

    void init()
    {
        // Resetting first means no descriptor or registry outcome cached by an earlier test can
        // answer a lookup in this one.
        InstallationManager::instance()->resetCache();
        QDir(productsDir()).removeRecursively();
        clearRegistry();
    }

    // The store's paths make nothing, and neither does reading a store that
    // is not there: only an installation makes the data and products
    // folders.
    void readingMakesNoFolder()
    {
        // The folder is created empty so that any later folder inside it can only have been made
        // by the manager.
        const QString home = testenv::root() + QStringLiteral("/reading-home");
        QVERIFY(QDir().mkpath(home));
        const QByteArray savedHome = qgetenv("HOME");
        // With HOME pointed at the empty folder, the expected products directory below lies under
        // it, so the data folder is expected to be derived from HOME when asked.
        qputenv("HOME", QFile::encodeName(home));
        // The guard puts HOME back and deletes the folder even when a failed check ends the test
        // early, so later tests see the usual data folder.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            QDir(home).removeRecursively();
        });
        QCOMPARE(InstallationManager::getProductsDir(), home + QStringLiteral("/.torvi/movanta2/products"));
        // Computes a product directory and lists its versions in a store that does not exist; an
        // empty list is expected and nothing may be created.
        QVERIFY(InstallationManager::instance()->getInstalledVersions(
                        InstallationManager::instance()->getProductDir(QStringLiteral("sk.torvi.x")))
                    .isEmpty());
        QCOMPARE(InstallationManager::instance()->getInstalledProducts().size(), 0);
        // The top data folder is checked rather than just products, so a folder made by any of the
        // path calls above fails the test.
        QVERIFY2(!QFileInfo::exists(home + QStringLiteral("/.torvi")), qPrintable(home));
    }

    void storePaths_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("dirName");
        // The rows show the cleaning rule: slashes and backslashes are dropped while dots and
        // spaces stay. For example, "/../x" loses both slashes and becomes "..x", a plain name
        // rather than a parent reference.
        QTest::newRow("plain") << "sk.torvi.podpisovac" << "sk.torvi.podpisovac";
        QTest::newRow("slash removed") << "a/b" << "ab";
        QTest::newRow("backslash removed") << "a\\b" << "ab";
        QTest::newRow("dots inside") << "..a" << "..a";
        QTest::newRow("separators around dots") << "/../x" << "..x";
        QTest::newRow("spaces kept") << "My Product" << "My Product";
    }

    void storePaths()
    {
        QFETCH(QString, id);
        QFETCH(QString, dirName);
        InstallationManager* manager = InstallationManager::instance();
        QCOMPARE(InstallationManager::getProductsDir(), productsDir());
        QCOMPARE(manager->getProductDir(id), productsDir() + QLatin1Char('/') + dirName);
        // The version directory is named by the version's own string, so 1.2.0 gives "1.2.0" while
        // 1.2 below gives "1.2"; trailing zeros are not added or removed.
        QCOMPARE(manager->getProductVersionDir(id, QVersionNumber(1, 2, 0)),
                 productsDir() + QLatin1Char('/') + dirName + QStringLiteral("/1.2.0"));
        // The offline path is a Result because an id can be refused. Here it succeeds and names
        // dirName.xml inside the version directory.
        const Result<QString> offline = manager->getOfflineDescriptorPath(id, QVersionNumber(1, 2));
        QVERIFY(offline.isOk());
        QCOMPARE(offline.value(),
                 productsDir() + QLatin1Char('/') + dirName + QStringLiteral("/1.2/") + dirName + QStringLiteral(".xml"));
    }

    // Ids that would make a path outside their own product directory.
    void idsThatNameNoDirectoryOfTheirOwnAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        // Once separators are removed, each row leaves nothing, a lone dot or double dot, or keeps
        // a NUL character. For example, "\\.." becomes "..", which would name the parent of the
        // products directory's entry.
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("separators only") << "/\\/";
        QTest::newRow("dot dot with separators") << "../";
        QTest::newRow("dot dot backslash") << "\\..";
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void idsThatNameNoDirectoryOfTheirOwnAreRefused()
    {
        QFETCH(QString, id);
        InstallationManager* manager = InstallationManager::instance();
        // Every other call below is expected to refuse the id the same way: empty paths, a null
        // latest version, and an installed-lookup error carrying this same user message.
        const Result<QString> name = InstallationManager::productDirName(id);
        QVERIFY(name.isError());
        QVERIFY(!name.userMessage().text.isEmpty());
        QVERIFY(manager->getProductDir(id).isEmpty());
        QVERIFY(manager->getProductVersionDir(id, QVersionNumber(1)).isEmpty());
        QVERIFY(manager->getOfflineDescriptorPath(id, QVersionNumber(1)).isError());
        QVERIFY(manager->getLatestInstalledVersion(id).isNull());
        const DescriptorResult lookup = manager->getInstalledProductById(id, QVersionNumber(1));
        QVERIFY(lookup.isError());
        QCOMPARE(lookup.effectiveUserMessage().text, name.userMessage().text);
        // The registered lookup also gives an empty path for such an id.
        QVERIFY(manager->getRegisteredProductPath(id).isEmpty());
    }

    void versionsAndTheLatest()
    {
        const QString dir = productsDir() + QStringLiteral("/p");
        // Of these names, the test expects only 1.10, 1.9 and 01.2 to count. Names with text after
        // the number, the .tmp and .del leftovers and the non-number are left out, and so is the
        // plain file 7.0.
        for (const char* name : {"1.10", "1.9", "01.2", "1.2.3-beta", "1.2.", "2.0.abcdef.tmp", "3.0.xyzabc.del",
                                    "notaversion"})
            QVERIFY(QDir().mkpath(dir + QLatin1Char('/') + QString::fromLatin1(name)));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/7.0"), "a file, not a directory"));

        InstallationManager* manager = InstallationManager::instance();
        QList<QVersionNumber> versions = manager->getInstalledVersions(dir);
        // The directory listing's order is not part of the expectation, so the list is sorted
        // before the comparison.
        std::sort(versions.begin(), versions.end());
        QCOMPARE(versions, (QList<QVersionNumber>{QVersionNumber(1, 2), QVersionNumber(1, 9), QVersionNumber(1, 10)}));
        // Versions compare numerically, so 1.10 is the latest even though "1.10" sorts before
        // "1.9" as text.
        QCOMPARE(manager->getLatestInstalledVersion(QStringLiteral("p")), QVersionNumber(1, 10));
        QVERIFY(manager->getInstalledVersions(productsDir() + QStringLiteral("/missing")).isEmpty());
        QVERIFY(manager->getLatestInstalledVersion(QStringLiteral("missing")).isNull());

        // 1.2.0 is newer than 1.2.
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/q/1.2")));
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/q/1.2.0")));
        // QVersionNumber puts 1.2.0 above 1.2 because it has one more segment, and the two
        // directories stay distinct versions.
        QCOMPARE(manager->getLatestInstalledVersion(QStringLiteral("q")), QVersionNumber(1, 2, 0));

        // 01.2 is listed, but its descriptor would be in 1.2: not installed.
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/01.2/p.xml"),
                                    repotest::plainDescriptor(QStringLiteral("p"), QStringLiteral("1.2"))));
        // The lookup for 1.2 looks in the directory named 1.2, not 01.2, so the descriptor written
        // above is missed. The result is success carrying a null pointer.
        const DescriptorResult found = manager->getInstalledProductById(QStringLiteral("p"), QVersionNumber(1, 2));
        QVERIFY(found.isOk());
        QVERIFY(!found.value());
    }

    void productIds()
    {
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/b/1.0")));
        // A directory named by a single number is a valid version, so B counts as a product with a
        // version.
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/B/2")));
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/a/notaversion")));
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/c.tmp/1.0")));
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/d.del/1.0")));
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/e.TMP/1.0")));
        QVERIFY(repotest::writeFile(productsDir() + QStringLiteral("/file"), "x"));
        InstallationManager* manager = InstallationManager::instance();
        // Ids may end as the store's leftovers do.
        QCOMPARE(manager->getProductIds(false), (QStringList{"B", "a", "b", "c.tmp", "d.del", "e.TMP"}));
        QCOMPARE(manager->getProductIds(true), (QStringList{"B", "b", "c.tmp", "d.del", "e.TMP"}));
    }

    void installedLookupById()
    {
        InstallationManager* manager = InstallationManager::instance();
        const QString id = QStringLiteral("sk.torvi.x");
        // No version directory at all.
        DescriptorResult found = manager->getInstalledProductById(id, QVersionNumber());
        // Absence is a success with a null pointer; errors are kept for descriptors that cannot be
        // read.
        QVERIFY(found.isOk());
        QVERIFY(!found.value());

        // A version directory without its descriptor: null, not cached.
        QVERIFY(QDir().mkpath(manager->getProductVersionDir(id, QVersionNumber(1, 0))));
        // An empty QVersionNumber asks for the newest installed version; its directory exists but
        // holds no descriptor yet.
        found = manager->getInstalledProductById(id, QVersionNumber());
        QVERIFY(found.isOk());
        QVERIFY(!found.value());
        // Once the descriptor is written, the same lookup finds it without a reset, which shows
        // the earlier miss was not cached.
        QVERIFY(install(id, QStringLiteral("1.0"), id, QStringLiteral("1.0")));
        found = manager->getInstalledProductById(id, QVersionNumber());
        QVERIFY2(found.isOk(), qPrintable(found.trace()));
        QVERIFY(found.value());
        QCOMPARE(found.value()->getVersion(), QVersionNumber(1, 0));
        // An installed descriptor's local path is its version directory, not the XML file inside
        // it.
        QCOMPARE(found.value()->getLocalPath(), manager->getProductVersionDir(id, QVersionNumber(1, 0)));
        QVERIFY(!found.value()->isRegistered());

        // The newest version wins with an empty version; an exact one is kept.
        QVERIFY(install(id, QStringLiteral("1.10"), id, QStringLiteral("1.10")));
        QVERIFY(install(id, QStringLiteral("1.9"), id, QStringLiteral("1.9")));
        QCOMPARE(manager->getInstalledProductById(id, QVersionNumber()).value()->getVersion(), QVersionNumber(1, 10));
        QCOMPARE(manager->getInstalledProductById(id, QVersionNumber(1, 9)).value()->getVersion(), QVersionNumber(1, 9));
        // 1.9.0 has no directory of its own, and exact lookups do not treat it as 1.9.
        QVERIFY(!manager->getInstalledProductById(id, QVersionNumber(1, 9, 0)).value());

        // Found descriptors are cached until the reset.
        const QSharedPointer<OzloFile> first = manager->getInstalledProductById(id, QVersionNumber(1, 0)).value();
        // Pointer identity shows whether the cache answered: the same object comes back before the
        // reset and a freshly read one after it.
        QCOMPARE(manager->getInstalledProductById(id, QVersionNumber(1, 0)).value(), first);
        manager->resetCache();
        QVERIFY(manager->getInstalledProductById(id, QVersionNumber(1, 0)).value() != first);

        // A broken copy is an error and is not cached.
        const QString broken = manager->getProductVersionDir(id, QVersionNumber(2)) + QLatin1Char('/') + id + ".xml";
        QVERIFY(repotest::writeFile(broken, "<Ozlo>"));
        QVERIFY(manager->getInstalledProductById(id, QVersionNumber()).isError());
        // A valid descriptor written over the broken one is found without a reset, so the error
        // was not cached.
        QVERIFY(install(id, QStringLiteral("2"), id, QStringLiteral("2")));
        QCOMPARE(manager->getInstalledProductById(id, QVersionNumber()).value()->getVersion(), QVersionNumber(2));
    }

    // Ids that differ only in separators share a product directory and,
    // cleaned alike, one offline descriptor file per version. Here "a/b" 1.0
    // and "ab" 2.0 are installed side by side in the directory ab.
    void idsSharingADirectoryFindOnlyTheirOwnDescriptor_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("found"); // the version found, empty for none
        // The id "a\\b" also cleans to the directory ab, but neither descriptor there declares it,
        // so every lookup by it finds nothing.
        QTest::newRow("a/b newest") << "a/b" << "" << "1.0";
        QTest::newRow("a/b 1.0") << "a/b" << "1.0" << "1.0";
        QTest::newRow("a/b 2.0 is ab's") << "a/b" << "2.0" << "";
        QTest::newRow("ab newest") << "ab" << "" << "2.0";
        QTest::newRow("ab 1.0 is a/b's") << "ab" << "1.0" << "";
        QTest::newRow("ab 2.0") << "ab" << "2.0" << "2.0";
        QTest::newRow("a\\b is neither") << "a\\b" << "" << "";
        QTest::newRow("a\\b 1.0") << "a\\b" << "1.0" << "";
    }

    void idsSharingADirectoryFindOnlyTheirOwnDescriptor()
    {
        QFETCH(QString, id);
        QFETCH(QString, version);
        QFETCH(QString, found);
        InstallationManager* manager = InstallationManager::instance();
        // Both ids clean to the same directory name, which every row depends on.
        QCOMPARE(manager->getProductDir(QStringLiteral("a/b")), manager->getProductDir(QStringLiteral("ab")));
        // Both files are named ab.xml in ab: the one in version 1.0 declares "a/b" and the one in
        // 2.0 declares "ab".
        QVERIFY(install(QStringLiteral("ab"), QStringLiteral("1.0"), QStringLiteral("a/b"), QStringLiteral("1.0")));
        QVERIFY(install(QStringLiteral("ab"), QStringLiteral("2.0"), QStringLiteral("ab"), QStringLiteral("2.0")));

        // Looked up before and after the other ids have filled the cache.
        for (int round = 0; round < 2; ++round) {
            const DescriptorResult result = manager->getInstalledProductById(id, QVersionNumber::fromString(version));
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
            if (found.isEmpty()) {
                QVERIFY(!result.value());
            } else {
                QVERIFY(result.value());
                // The declared id must equal the asked id, so a descriptor in a shared directory
                // answers only for the id it declares.
                QCOMPARE(result.value()->getId(), id);
                QCOMPARE(result.value()->getVersion(), QVersionNumber::fromString(found));
            }
            for (const char* other : {"a/b", "ab"}) {
                manager->getInstalledProductById(QString::fromLatin1(other), QVersionNumber());
                manager->getInstalledProductById(QString::fromLatin1(other), QVersionNumber(1, 0));
                manager->getInstalledProductById(QString::fromLatin1(other), QVersionNumber(2, 0));
            }
        }

        // Listing the store finds both, each under its own id.
        QStringList listed;
        // Listing reports each descriptor under the id it declares, not under its directory's
        // name.
        for (const QSharedPointer<OzloFile>& product : manager->getInstalledProducts())
            listed.append(product->getId() + QLatin1Char(' ') + product->getVersion().toString());
        listed.sort();
        QCOMPARE(listed, (QStringList{"a/b 1.0", "ab 2.0"}));
        // Nothing is ever looked for in a subdirectory named after a part of the id.
        QVERIFY(!QFileInfo::exists(manager->getProductVersionDir(QStringLiteral("a/b"), QVersionNumber(1, 0))
                                   + QStringLiteral("/a")));
    }

    void installedProductsListsEveryVersion()
    {
        QVERIFY(install(QStringLiteral("x"), QStringLiteral("1.0"), QStringLiteral("x"), QStringLiteral("1.0")));
        QVERIFY(install(QStringLiteral("x"), QStringLiteral("2.0"), QStringLiteral("x"), QStringLiteral("2.0")));
        QVERIFY(install(QStringLiteral("y"), QStringLiteral("1"), QStringLiteral("y"), QStringLiteral("1")));
        // z has a version directory without a descriptor and is left out of the listing. w's file
        // is not XML and is skipped rather than failing the whole listing.
        QVERIFY(QDir().mkpath(productsDir() + QStringLiteral("/z/3.0")));
        QVERIFY(repotest::writeFile(productsDir() + QStringLiteral("/w/1/w.xml"), "not xml"));
        // Marks the parser warning for w's file as expected; QTest fails the test if that warning
        // is not emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SAXParseException")));
        const QList<QSharedPointer<OzloFile>> products = InstallationManager::instance()->getInstalledProducts();
        QStringList found;
        for (const QSharedPointer<OzloFile>& product : products)
            found.append(product->getId() + QLatin1Char(' ') + product->getVersion().toString());
        found.sort();
        QCOMPARE(found, (QStringList{"x 1.0", "x 2.0", "y 1"}));
    }

    // A cached installed descriptor keeps its version directory in use for
    // other launcher processes until the cache is reset and it is let go.
    void cachedDescriptorKeepsItsVersionDirectoryInUse()
    {
        InstallationManager* manager = InstallationManager::instance();
        const QString id = QStringLiteral("sk.torvi.locked");
        QVERIFY(install(id, QStringLiteral("1.0"), id, QStringLiteral("1.0")));
        const QString dir = manager->getProductVersionDir(id, QVersionNumber(1, 0));
        QVERIFY(manager->getInstalledProductById(id, QVersionNumber()).value());

        // The helper attempts the rename to a .del name and reports "true" or "false". It is
        // refused while the cached descriptor holds the directory and succeeds once the cache is
        // reset.
        repotest::LockHelper other;
        QCOMPARE(other.move(dir, dir + QStringLiteral(".abcdef.del")), QStringLiteral("false"));
        manager->resetCache();
        QCOMPARE(other.move(dir, dir + QStringLiteral(".abcdef.del")), QStringLiteral("true"));
        // After the move the version directory is gone, and the lookup finds nothing, so the reset
        // also dropped the cached entry.
        QVERIFY(!manager->getInstalledProductById(id, QVersionNumber()).value());
    }

    // Which of the four places a lookup takes, by the places that name an
    // existing file ("f"), a missing one ("m") or nothing ("-").
    void registeredLookupSearchesTheFourPlacesInOrder_data()
    {
        QTest::addColumn<QString>("places");
        QTest::addColumn<int>("expected");
        // Each row lists what places 0 to 3 hold, and expected is the index of the first place
        // naming an existing file, or -1 for none. For example, "mf-f" has a missing file at 0 and
        // an existing one at 1, giving 1. An "m" place has a key whose value names a file that
        // does not exist, and it is passed over.
        QTest::newRow("all four") << "ffff" << 0;
        QTest::newRow("user 64-bit") << "-fff" << 1;
        QTest::newRow("machine 32-bit") << "--ff" << 2;
        QTest::newRow("machine 64-bit") << "---f" << 3;
        QTest::newRow("missing files are skipped") << "mmmf" << 3;
        QTest::newRow("missing before a user file") << "mf-f" << 1;
        QTest::newRow("none") << "----" << -1;
        QTest::newRow("only missing files") << "mmmm" << -1;
    }

    void registeredLookupSearchesTheFourPlacesInOrder()
    {
        QFETCH(QString, places);
        QFETCH(int, expected);
        const QString id = QStringLiteral("sk.torvi.reg");
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            // Place i's file declares version i.0, so the version found tells which place
            // answered.
            const QString path = registeredFile(QStringLiteral("place%1").arg(i), id, QStringLiteral("%1.0").arg(i));
            files.append(path);
            if (places[i] == QLatin1Char('f'))
                QVERIFY(place(i, id).setValue(QStringLiteral("Default"), path));
            else if (places[i] == QLatin1Char('m'))
                QVERIFY(place(i, id).setValue(QStringLiteral("Default"), path + QStringLiteral(".missing")));
        }
        InstallationManager* manager = InstallationManager::instance();
        // The expected path is exactly the registry value, unchanged.
        QCOMPARE(manager->getRegisteredProductPath(id), expected < 0 ? QString() : files.at(expected));
        const DescriptorResult found = manager->getRegisteredProductById(id);
        QVERIFY(found.isOk());
        if (expected < 0) {
            QVERIFY(!found.value());
            return;
        }
        QVERIFY(found.value());
        QVERIFY(found.value()->isRegistered());
        QCOMPARE(found.value()->getVersion(), QVersionNumber(expected, 0));
        // A product URL carrying version 9 resolves to the same cached object, so the registered
        // lookup does not use the URL's version.
        QCOMPARE(manager->getRegisteredProductByUrl(makeProductUrl(id, QVersionNumber(9), QString())).value(),
                 found.value());
    }

    void idsWithSeparatorsAreNeverLookedUpInTheRegistry()
    {
        const QString path = registeredFile(QStringLiteral("nested"), QStringLiteral("a/b"), QStringLiteral("1"));
        // The key for "a\\b" exists at place 0 and names a valid file, yet neither spelling of the
        // id is expected to reach it.
        QVERIFY(place(0, QStringLiteral("a\\b")).setValue(QStringLiteral("Default"), path));
        InstallationManager* manager = InstallationManager::instance();
        QVERIFY(manager->getRegisteredProductPath(QStringLiteral("a/b")).isEmpty());
        QVERIFY(manager->getRegisteredProductPath(QStringLiteral("a\\b")).isEmpty());
        QVERIFY(!manager->getRegisteredProductById(QStringLiteral("a/b")).value());
    }

    // A registry key is found whatever the case of the name asked for, and
    // it may name the descriptor of another product: only a descriptor that
    // declares the id asked for is taken.
    void registeredLookupTakesOnlyTheProductsOwnDescriptor_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        // Key names match whatever their case, but the descriptor's declared id must equal the
        // asked id exactly. For example, asking in capitals finds the lowercase key, but its
        // descriptor declares the lowercase id, so it is refused with a warning.
        QTest::newRow("same id") << "sk.torvi.reg" << "sk.torvi.reg" << "sk.torvi.reg" << true;
        QTest::newRow("key of another case") << "sk.torvi.reg" << "sk.torvi.reg" << "SK.Torvi.Reg" << false;
        QTest::newRow("descriptor of another case") << "Sk.Torvi.Reg" << "sk.torvi.reg" << "Sk.Torvi.Reg" << false;
        QTest::newRow("asked as declared") << "Sk.Torvi.Reg" << "sk.torvi.reg" << "sk.torvi.reg" << true;
        QTest::newRow("another product") << "sk.torvi.reg" << "sk.torvi.other" << "sk.torvi.reg" << false;
    }

    void registeredLookupTakesOnlyTheProductsOwnDescriptor()
    {
        QFETCH(QString, key);
        QFETCH(QString, declared);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        // Place 1 is the current user's hive in the 64-bit view.
        QVERIFY(place(1, key).setValue(QStringLiteral("Default"),
                                       registeredFile(QStringLiteral("case"), declared, QStringLiteral("1.0"))));
        if (!found)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not taken as registered")));
        InstallationManager* manager = InstallationManager::instance();
        for (int round = 0; round < 2; ++round) { // the second from the cache
            const DescriptorResult result = manager->getRegisteredProductById(asked);
            QVERIFY(result.isOk());
            QCOMPARE(!result.value().isNull(), found);
            if (found)
                QCOMPARE(result.value()->getId(), asked);
            const DescriptorResult byUrl =
                manager->getRegisteredProductByUrl(makeProductUrl(asked, QVersionNumber(), QString()));
            // The URL lookup without a version must return the same pointer, null included, in
            // both rounds.
            QCOMPARE(byUrl.value(), result.value());
        }
    }

    // A registered descriptor is read without a signature check and names
    // programs beside it: one that another user can change, or whose folder
    // another user can change, is refused with a message naming it. An
    // all-users registry that others can write names nothing at all.
    void registeredDescriptorThatOthersCanChangeIsRefused_data()
    {
        QTest::addColumn<QString>("open"); // "file", "folder" or "machine registry"
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("refused");
        // 0753 gives others write and search but not read on the folder, and that is still
        // refused. 0644 and 0755 leave write to the owner only.
        QTest::newRow("descriptor writable by all") << "file" << 0666 << true;
        QTest::newRow("descriptor readable by all") << "file" << 0644 << false;
        QTest::newRow("its folder writable by all") << "folder" << 0777 << true;
        QTest::newRow("its folder writable by others") << "folder" << 0753 << true;
        QTest::newRow("its folder readable by all") << "folder" << 0755 << false;
        QTest::newRow("all-users registry folder writable by all") << "machine registry" << 0777 << true;
    }

    void registeredDescriptorThatOthersCanChangeIsRefused()
    {
        QFETCH(QString, open);
        QFETCH(int, mode);
        QFETCH(bool, refused);
        const QString id = QStringLiteral("sk.torvi.shared");
        const QString file = registeredFile(QStringLiteral("shared"), id, QStringLiteral("1.0"));
        // Place 3 is the machine hive's 64-bit view, the same view whose storage folder the
        // "machine registry" rows open up.
        QVERIFY(place(3, id).setValue(QStringLiteral("Default"), file));
        const QString machineRegistry =
            QFileInfo(RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View64)).absolutePath();
        const QString path = open == QLatin1String("file") ? file
            : open == QLatin1String("folder")              ? QFileInfo(file).absolutePath()
                                                           : machineRegistry;
        const QFileDevice::Permissions before = QFileInfo(path).permissions();
        // The exact octal mode is set with chmod. The guard restores the earlier permissions even
        // if a check ends the test early, so the folder and the registry storage stay usable by
        // later tests.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        const auto restore = qScopeGuard([&] { QFile::setPermissions(path, before); });

        InstallationManager* manager = InstallationManager::instance();
        // Paths in the expected messages are given with the platform's native separators.
        const QString shown = QDir::toNativeSeparators(path);
        if (open == QLatin1String("machine registry")) {
            // A machine registry that others can write yields no path and no descriptor, not an
            // error, only a warning naming its folder.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("is ignored: %1 can be changed by other users")
                                                        .arg(QRegularExpression::escape(shown))));
            QVERIFY(manager->getRegisteredProductPath(id).isEmpty());
            QVERIFY(!manager->getRegisteredProductById(id).value());
            return;
        }
        const DescriptorResult found = manager->getRegisteredProductById(id);
        // For a descriptor or folder that others can change, the refusal is an error rather than a
        // null result. Its detailed message quotes the native path.
        QCOMPARE(found.isError(), refused);
        if (refused) {
            QVERIFY2(found.detailedUserMessage().text.contains(
                         QStringLiteral("\"%1\" môžu meniť aj iní používatelia").arg(shown)),
                     qPrintable(found.trace()));
        } else {
            QVERIFY(found.value());
        }
    }

    void registeredOutcomesAreCachedUntilTheReset()
    {
        InstallationManager* manager = InstallationManager::instance();
        const QString id = QStringLiteral("sk.torvi.later");
        const QString path = testenv::root() + QStringLiteral("/registered/later/ozlo.xml");
        QVERIFY(repotest::writeFile(path, "<Ozlo>"));
        QVERIFY(place(2, id).setValue(QStringLiteral("Default"), path));
        // Place 2, the machine hive's 32-bit view, names a file that is not valid XML, so the
        // lookup fails.
        const DescriptorResult failed = manager->getRegisteredProductById(id);
        QVERIFY(failed.isError());

        // Mended on disk, the error still comes from the cache.
        QVERIFY(repotest::writeFile(path, repotest::plainDescriptor(id, QStringLiteral("1.0"))));
        // Identical traces show the earlier error is returned from the cache, although the file is
        // now valid.
        QCOMPARE(manager->getRegisteredProductById(id).trace(), failed.trace());
        // So does "not registered".
        const QString other = QStringLiteral("sk.torvi.unregistered");
        // A null answer is cached as well: the key added just after is not seen until the reset.
        QVERIFY(!manager->getRegisteredProductById(other).value());
        QVERIFY(place(0, other).setValue(QStringLiteral("Default"),
                                         registeredFile(QStringLiteral("unregistered"), other, QStringLiteral("1.0"))));
        QVERIFY(!manager->getRegisteredProductById(other).value());

        // After the reset both ids are read again, and both now succeed.
        manager->resetCache();
        QVERIFY(manager->getRegisteredProductById(id).value());
        QVERIFY(manager->getRegisteredProductById(other).value());
    }

    void registeredLookupOfOtherUrlsReadsNoRegistry()
    {
        // A web URL whose file name is a registered id is not a product URI.
        const QString id = QStringLiteral("ozlo");
        QVERIFY(place(0, id).setValue(QStringLiteral("Default"),
                                      registeredFile(QStringLiteral("web"), id, QStringLiteral("1"))));
        // A web URL whose last path segment equals a registered id is expected to give success
        // with a null pointer.
        const DescriptorResult found =
            InstallationManager::instance()->getRegisteredProductByUrl(QUrl(QStringLiteral("https://ep.torvi.sk/ozlo")));
        QVERIFY(found.isOk());
        QVERIFY(!found.value());
    }

    void allRegisteredProductsOncePerIdFromTheFirstPlace()
    {
        // b.product is registered at place 3 as version 3 and at place 0 as version 1. Place 0
        // comes first, so it is expected as version 1. a.product exists only at place 2.
        QVERIFY(place(3, QStringLiteral("b.product"))
                    .setValue(QStringLiteral("Default"),
                              registeredFile(QStringLiteral("b-machine"), QStringLiteral("b.product"), "3")));
        QVERIFY(place(0, QStringLiteral("b.product"))
                    .setValue(QStringLiteral("Default"),
                              registeredFile(QStringLiteral("b-user"), QStringLiteral("b.product"), "1")));
        QVERIFY(place(2, QStringLiteral("a.product"))
                    .setValue(QStringLiteral("Default"),
                              registeredFile(QStringLiteral("a-machine"), QStringLiteral("a.product"), "2")));
        // Listed but naming nothing, and broken.
        QVERIFY(place(1, QStringLiteral("c.empty")).create());
        const QString broken = testenv::root() + QStringLiteral("/registered/broken/ozlo.xml");
        QVERIFY(repotest::writeFile(broken, "<Ozlo"));
        QVERIFY(place(1, QStringLiteral("d.broken")).setValue(QStringLiteral("Default"), broken));

        // The pattern matches one warning of any text, covering the one raised for the broken
        // descriptor.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        const QList<QSharedPointer<OzloFile>> products = InstallationManager::instance()->getAllProducts();
        // Each id appears once, in id order: a.product first, then b.product.
        QCOMPARE(products.size(), 2);
        QCOMPARE(products.at(0)->getId(), QStringLiteral("a.product"));
        QCOMPARE(products.at(0)->getVersion(), QVersionNumber(2));
        QCOMPARE(products.at(1)->getId(), QStringLiteral("b.product"));
        QCOMPARE(products.at(1)->getVersion(), QVersionNumber(1));
        QVERIFY(products.at(1)->isRegistered());
    }
};

MOVANTA_TEST_MAIN_CORE(TestInstallationManager)
#include "tst_installationmanager.moc"
