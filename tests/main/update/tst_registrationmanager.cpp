/*
 * Qt Test suite for RegistrationManager, which registers and unregisters a browser native
 * messaging host for one user or for all users. Each test calls registerApp and unregisterApp
 * inside the test environment's temporary root and checks four things: the manifests in the data
 * folder, their copies in the browsers' own folders, the values in the file-backed registry, and
 * the installation record. The helpers work out the expected paths and registry views without
 * using the manager. registryDump and fileDump take snapshots so that an unregistration can be
 * compared with the state before registration. Other tests put a directory or a plain file in the
 * way of one step, then check which later steps still ran and what the error trace reports.
 */
#include "store/installationfilemanager.h"
#include "platform/registry.h"
#include "update/registrationmanager.h"
#include "utils/datafolder.h"

#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

using platform::RegistryKey;

namespace {

const QString kHostName = QStringLiteral(TEST_NM_HOST_NAME);
// Registration must set the unnamed (default) value of this key to the Chrome manifest path,
// written with backslashes, in every view of the chosen scope.
const QString kChromeKey = QStringLiteral("Software\\Google\\Chrome\\NativeMessagingHosts\\") + kHostName;
const QString kFirefoxKey = QStringLiteral("Software\\Mozilla\\NativeMessagingHosts\\") + kHostName;
// Holds the EnabledLogging and LoggingPath values, which are checked apart from the per-host
// subkey that follows.
const QString kBridgeKey = QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE");
// The default value of this subkey must be the native host executable's path.
const QString kBridgeHostKey = kBridgeKey + QLatin1Char('\\') + kHostName;

// The folder that stands for "/" in the all-users browser folders.
QString browserRoot()
{
    // Passed to RegistrationManager's constructor so that every all-users browser folder is
    // created under the temporary root.
    return testenv::root() + QStringLiteral("/browser-root");
}

QString dataDir(bool system)
{
    // Manifests and the installation record go to the all-users data folder or the per-user one,
    // depending on the scope.
    return system ? DataFolder::system() : DataFolder::user();
}

QString chromeManifest(bool system)
{
    return dataDir(system) + QStringLiteral("/manifest-chrome.json");
}

QString firefoxManifest(bool system)
{
    return dataDir(system) + QStringLiteral("/manifest-firefox.json");
}

// Where the browsers on this platform look, written out independently of the
// code under test.
QStringList chromeBrowserManifests(bool system)
{
    // Browsers find a host's manifest by a file named after the host, so every copy uses the same
    // name.
    const QString file = QLatin1Char('/') + kHostName + QStringLiteral(".json");
    // The order matters: registersAndUnregisters and removalFailureIsReported use the first entry,
    // and manifestReplacesPlantedLink uses the last.
    if (system)
        return {browserRoot() + QStringLiteral("/etc/chromium/native-messaging-hosts") + file,
                browserRoot() + QStringLiteral("/etc/opt/chrome/native-messaging-hosts") + file};
    return {testenv::configHome() + QStringLiteral("/chromium/NativeMessagingHosts") + file,
            testenv::configHome() + QStringLiteral("/google-chrome/NativeMessagingHosts") + file};
}

QStringList firefoxBrowserManifests(bool system)
{
    const QString file = QLatin1Char('/') + kHostName + QStringLiteral(".json");
    if (system)
        return {browserRoot() + QStringLiteral("/usr/lib/mozilla/native-messaging-hosts") + file};
    return {testenv::home() + QStringLiteral("/.mozilla/native-messaging-hosts") + file};
}

RegistryKey::Hive hiveOf(bool system)
{
    // An all-users registration writes to LocalMachine and a per-user one to CurrentUser; the
    // tests also check that the opposite hive stays empty.
    return system ? RegistryKey::LocalMachine : RegistryKey::CurrentUser;
}

QList<RegistryKey::View> viewsOf(bool system)
{
    // All-users values go to both views, and the 32-bit view comes first because
    // failureInTheMiddle relies on it being the first write. last() is therefore the view written
    // last.
    if (system)
        return {RegistryKey::View32, RegistryKey::View64};
    return {RegistryKey::nativeView()};
}

QVariant registryValue(bool system, RegistryKey::View view, const QString& key, const QString& name)
{
    // An empty name reads the key's default value. A missing value gives an invalid QVariant,
    // which failureInTheMiddle tests with isValid.
    return RegistryKey(hiveOf(system), key, view).value(name);
}

QString backslashed(QString path)
{
    // The registry holds Windows-style paths, so "/d/m.json" is expected as "\d\m.json".
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Puts a directory that cannot be removed or replaced by a file where a file
// is expected.
void blockWithDirectory(const QString& path)
{
    // The old file is removed first so that mkpath can create a directory under the same name.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    // The file inside makes the directory non-empty, so it cannot simply be removed or renamed
    // over. A failed QVERIFY here returns only from this helper, so callers check
    // QTest::currentTestFailed afterwards.
    QVERIFY(testenv::writeFile(path + QStringLiteral("/keep"), "x"));
}

// Every value of both hives in both views, as "hive view key\name=value".
QMap<QString, QString> registryDump()
{
    QMap<QString, QString> dump;
    // The lambda is held in a std::function so that it can call itself for each subkey.
    const std::function<void(RegistryKey::Hive, RegistryKey::View, const QString&)> walk =
        [&](RegistryKey::Hive hive, RegistryKey::View view, const QString& path) {
            const RegistryKey key(hive, path, view);
            for (const QString& name : key.valueNames())
                dump.insert(QStringLiteral("%1 %2 %3\\%4").arg(hive).arg(view).arg(path.toLower(), name.toLower()),
                            key.value(name).toString());
            for (const QString& child : key.subKeys())
                walk(hive, view, path.isEmpty() ? child : path + QLatin1Char('\\') + child);
        };
    // All four hive and view pairs are dumped whatever the scope, so a stray write into the other
    // hive or view also shows up as a difference.
    for (const RegistryKey::Hive hive : {RegistryKey::CurrentUser, RegistryKey::LocalMachine})
        for (const RegistryKey::View view : {RegistryKey::View32, RegistryKey::View64})
            walk(hive, view, QString());
    return dump;
}

// Every file of the test's temporary root with its content, except the
// registry's own files (compared through registryDump).
QMap<QString, QByteArray> fileDump()
{
    QMap<QString, QByteArray> dump;
    // Hidden is needed so that dot-folders such as .mozilla are included. Only files are listed,
    // so a folder left behind empty does not change the dump.
    QDirIterator it(testenv::root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Registry storage files are left out by path substring, because their contents are
        // compared value by value through registryDump.
        if (!path.contains(QLatin1String("movanta2-registry")))
            dump.insert(path, testenv::readBytes(path));
    }
    return dump;
}

QJsonObject manifestObject(const QString& path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(testenv::readBytes(path), &error);
    // A missing file, malformed JSON or a non-object document all give an empty object. Callers
    // treat that as a failed check, and a name lookup on it gives an empty string.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

// The permission bits of a file or folder (a link itself, not followed); -1
// when it does not exist.
int modeOf(const QString& path)
{
    struct stat status;
    // lstat reads a link's own status rather than its target's.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file-type bits and keeps permissions plus setuid, setgid and sticky bits,
    // so a regular file with st_mode 0100644 gives 0644.
    return static_cast<int>(status.st_mode & 07777);
}

// "path: 0644" lines of the files and of their folders up to `top`, for
// comparing with what another user must be able to read.
QStringList modesUpTo(const QStringList& files, const QString& top)
{
    QStringList modes;
    for (const QString& file : files) {
        // The mode is printed in octal, padded to four digits.
        modes.append(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 4, 8, QLatin1Char('0')));
        // Climbs parent folders while they lie strictly below top, so top itself is never listed.
        // With top "/r" and file "/r/a/b/f.json", the folders listed are "/r/a/b" and "/r/a".
        for (QString dir = QFileInfo(file).absolutePath(); dir.startsWith(top + QLatin1Char('/'));
             dir = QFileInfo(dir).absolutePath()) {
            const QString line = QStringLiteral("%1: %2").arg(dir).arg(modeOf(dir), 4, 8, QLatin1Char('0'));
            // A folder shared by several files appears only once, at its first position, so the
            // list lines up with the sharedModes list.
            if (!modes.contains(line))
                modes.append(line);
        }
    }
    return modes;
}

// The lines that modesUpTo gives when every file is 0644 and every folder 0755.
QStringList sharedModes(const QStringList& lines)
{
    QStringList expected;
    for (const QString& line : lines) {
        // The path is everything before the first ": ". Whether it is a folder is checked on disk
        // again, so the expected list keeps the same order as the actual one.
        const QString path = line.section(QStringLiteral(": "), 0, 0);
        expected.append(path + (QFileInfo(path).isDir() ? QStringLiteral(": 0755") : QStringLiteral(": 0644")));
    }
    return expected;
}

// The step each obstacle blocks. It travels through QTest data columns as an int.
enum Obstacle { ChromeManifest, RegistryHive, BrowserFolder, InstallationRecord };

} // namespace

// QtTest runs each private slot as a test function. A slot ending in _data supplies the rows for
// the slot of the same name, which then runs once per row.
class TestRegistrationManager : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void registersAndUnregisters_data();
    void registersAndUnregisters();
    void allUsersFoldersFollowTheEnvironment();
    void userChromeFoldersFollowXdgConfigHome_data();
    void userChromeFoldersFollowXdgConfigHome();
    void failureInTheMiddle_data();
    void failureInTheMiddle();
    void manifestReplacesPlantedLink_data();
    void manifestReplacesPlantedLink();
    void removalFailureIsReported_data();
    void removalFailureIsReported();
    void allUsersFilesAreReadableByAll();
};

void TestRegistrationManager::cleanup()
{
    // QtTest calls cleanup after every test function, so emptying these folders gives each test a
    // fresh environment.
    for (const QString& dir : {testenv::home(), testenv::configHome(), testenv::programData(), browserRoot()}) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    // The user data directory is created once per process only.
    QDir().mkpath(DataFolder::user());
}

void TestRegistrationManager::registersAndUnregisters_data()
{
    QTest::addColumn<bool>("system");
    QTest::addRow("per user") << false;
    QTest::addRow("all users") << true;
}

void TestRegistrationManager::registersAndUnregisters()
{
    QFETCH(bool, system);

    // What others keep beside the registration must survive its removal.
    QVERIFY(testenv::writeFile(
        QFileInfo(chromeBrowserManifests(system).first()).absolutePath() + QStringLiteral("/other.host.json"), "{}"));
    for (const RegistryKey::View view : viewsOf(system)) {
        QVERIFY(RegistryKey(hiveOf(system), QStringLiteral("Software\\Google\\Chrome\\NativeMessagingHosts\\other"),
                            view)
                    .setValue(QStringLiteral("Default"), QStringLiteral("x")));
        QVERIFY(RegistryKey(hiveOf(system), kBridgeKey, view).setValue(QStringLiteral("Other"), 7));
    }
    // The snapshots include the foreign entries just planted. After unregistering, everything must
    // match them exactly.
    const QMap<QString, QString> registryBefore = registryDump();
    const QMap<QString, QByteArray> filesBefore = fileDump();

    RegistrationManager manager(browserRoot());
    const QString hostPath = InstallationFileManager::nmHostPath();
    // The manifests point at this executable, so it must already exist for the isExecutable checks
    // below to mean anything.
    QVERIFY2(QFileInfo(hostPath).isExecutable(), qPrintable(hostPath));

    // The second round registers over an existing registration and must succeed with the same
    // resulting state.
    for (int round = 0; round < 2; ++round) {
        const Result<void> registered = manager.registerApp(system);
        QVERIFY2(registered.isOk(), qPrintable(registered.trace()));

        QVERIFY(QFileInfo::exists(DataFolder::installationRecord(system)));
        for (const RegistryKey::View view : viewsOf(system)) {
            QCOMPARE(registryValue(system, view, kChromeKey, QString()).toString(), backslashed(chromeManifest(system)));
            QCOMPARE(registryValue(system, view, kFirefoxKey, QString()).toString(),
                     backslashed(firefoxManifest(system)));
            QCOMPARE(registryValue(system, view, kBridgeHostKey, QString()).toString(), backslashed(hostPath));
            const QVariant logging = registryValue(system, view, kBridgeKey, QStringLiteral("EnabledLogging"));
            // The type is checked as well as the value, so a string "1" would fail.
            QCOMPARE(logging.typeId(), QMetaType::Int);
            QCOMPARE(logging.toInt(), 1);
            // For all users the logging path stays an unexpanded %USERPROFILE% form, so each user
            // gets their own folder. For one user it is that user's own log folder.
            QCOMPARE(registryValue(system, view, kBridgeKey, QStringLiteral("LoggingPath")).toString(),
                     system ? QStringLiteral("%USERPROFILE%\\.torvi\\movanta2\\log")
                            : backslashed(DataFolder::log()));
        }
        // A per-user registration lives in the process's own view only, and
        // neither scope touches the other's hive.
        if (!system) {
            // Picks whichever view is not the process's native one.
            const RegistryKey::View other =
                RegistryKey::nativeView() == RegistryKey::View64 ? RegistryKey::View32 : RegistryKey::View64;
            QVERIFY(!RegistryKey(RegistryKey::CurrentUser, kChromeKey, other).exists());
        }
        QVERIFY(!RegistryKey(hiveOf(!system), kChromeKey, RegistryKey::View64).exists());
        QVERIFY(!RegistryKey(hiveOf(!system), kChromeKey, RegistryKey::View32).exists());

        for (const bool firefox : {false, true}) {
            const QString path = firefox ? firefoxManifest(system) : chromeManifest(system);
            const QJsonObject manifest = manifestObject(path);
            QVERIFY2(!manifest.isEmpty(), qPrintable(path));
            QCOMPARE(manifest.value(QStringLiteral("name")).toString(), kHostName);
            QCOMPARE(manifest.value(QStringLiteral("description")).toString(),
                     QStringLiteral("Sablo 2 native messaging host"));
            QCOMPARE(manifest.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
            const QString manifestHostPath = manifest.value(QStringLiteral("path")).toString();
            QCOMPARE(manifestHostPath, hostPath);
            // Unlike the registry values, the manifest keeps forward slashes.
            QVERIFY(!manifestHostPath.contains(QLatin1Char('\\')));
            QVERIFY(QFileInfo(manifestHostPath).isExecutable());
            if (firefox) {
                QVERIFY(!manifest.contains(QStringLiteral("allowed_origins")));
                QCOMPARE(manifest.value(QStringLiteral("allowed_extensions")).toArray(),
                         QJsonArray{QStringLiteral(TEST_FIREFOX_EXTENSION_ID)});
            } else {
                QVERIFY(!manifest.contains(QStringLiteral("allowed_extensions")));
                QCOMPARE(manifest.value(QStringLiteral("allowed_origins")).toArray(),
                         QJsonArray::fromStringList(
                             QStringLiteral(TEST_CHROME_EXTENSION_ORIGINS).split(QLatin1Char('|'))));
            }
            // The browsers' own folders hold the same manifest, readable by all.
            const QByteArray content = testenv::readBytes(path);
            for (const QString& copy : firefox ? firefoxBrowserManifests(system) : chromeBrowserManifests(system)) {
                QCOMPARE(testenv::readBytes(copy), content);
                // Only the ReadOther bit is checked here; allUsersFilesAreReadableByAll checks the
                // exact modes.
                QVERIFY(QFileInfo(copy).permissions() & QFileDevice::ReadOther);
            }
        }
    }

    const Result<void> unregistered = manager.unregisterApp(system);
    QVERIFY2(unregistered.isOk(), qPrintable(unregistered.trace()));
    QCOMPARE(registryDump(), registryBefore);
    // Comparing the keys first makes the failure message show which files appeared or disappeared
    // before any content difference.
    QCOMPARE(fileDump().keys(), filesBefore.keys());
    QCOMPARE(fileDump(), filesBefore);

    // Removing what is not there is no error.
    const Result<void> again = manager.unregisterApp(system);
    QVERIFY2(again.isOk(), qPrintable(again.trace()));
}

void TestRegistrationManager::allUsersFoldersFollowTheEnvironment()
{
    // Every test program points the all-users browser folders into its own
    // temporary root; a manager made without a root follows that.
    const QString root = qEnvironmentVariable("MOVANTA2_BROWSER_HOSTS_ROOT");
    // The test harness must point this variable inside the temporary root; otherwise the check
    // below would accept real system folders.
    QVERIFY(root.startsWith(testenv::root()));
    // Unlike the other tests, this manager gets no root, so it must take the all-users folders
    // from the environment.
    const RegistrationManager manager;
    for (const QString& folder : manager.chromeHostFolders(true) + manager.firefoxHostFolders(true))
        QVERIFY2(folder.startsWith(root + QStringLiteral("/")), qPrintable(folder));
}

void TestRegistrationManager::userChromeFoldersFollowXdgConfigHome_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("configFolder");

    const QString elsewhere = testenv::root() + QStringLiteral("/elsewhere-config");
    const QString homeConfig = testenv::home() + QStringLiteral("/.config");
    // A trailing slash must be dropped, and the unset, empty and relative values all fall back to
    // ~/.config under the test home.
    QTest::addRow("absolute") << true << elsewhere << elsewhere;
    QTest::addRow("absolute with a trailing slash") << true << elsewhere + QLatin1Char('/') << elsewhere;
    QTest::addRow("unset") << false << QString() << homeConfig;
    QTest::addRow("empty") << true << QString() << homeConfig;
    QTest::addRow("relative") << true << QStringLiteral("relative-config") << homeConfig;
}

// Chromium and Google Chrome keep their per-user folders below
// XDG_CONFIG_HOME when it is an absolute path, else below ~/.config; the
// registration writes where they look.
void TestRegistrationManager::userChromeFoldersFollowXdgConfigHome()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, configFolder);

    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The guard restores the variable however the row ends, so later rows and tests see the saved
    // value.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(value));
    else
        qunsetenv("XDG_CONFIG_HOME");

    RegistrationManager manager(browserRoot());
    const QStringList expected{configFolder + QStringLiteral("/chromium/NativeMessagingHosts"),
                               configFolder + QStringLiteral("/google-chrome/NativeMessagingHosts")};
    // Chromium's folder comes before Google Chrome's.
    QCOMPARE(manager.chromeHostFolders(false), expected);

    const Result<void> registered = manager.registerApp(false);
    QVERIFY2(registered.isOk(), qPrintable(registered.trace()));
    const QByteArray manifest = testenv::readBytes(chromeManifest(false));
    QVERIFY(!manifest.isEmpty());
    for (const QString& folder : expected)
        QCOMPARE(testenv::readBytes(folder + QLatin1Char('/') + kHostName + QStringLiteral(".json")), manifest);
    const Result<void> unregistered = manager.unregisterApp(false);
    QVERIFY2(unregistered.isOk(), qPrintable(unregistered.trace()));
    for (const QString& folder : expected)
        QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + kHostName + QStringLiteral(".json")));
    // This folder lies outside the ones cleanup empties, so it is removed here.
    QDir(testenv::root() + QStringLiteral("/elsewhere-config")).removeRecursively();
}

void TestRegistrationManager::failureInTheMiddle_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("devMessage");
    // Whether the steps after the failed one still ran (a single user's
    // registration goes on, one for all users stops).
    QTest::addColumn<bool>("wentOn");
    // Only the row that blocks the record itself expects no record; after every other obstacle the
    // record exists, in both scopes.
    QTest::addColumn<bool>("recordWritten");

    // devMessage is a substring the error trace must contain, such as the blocked file's name or
    // this registry message.
    const QString registryFailure = QStringLiteral("Could not set system registry value");
    QTest::addRow("per user, Chrome manifest") << false << int(ChromeManifest) << "manifest-chrome.json" << true
                                               << true;
    QTest::addRow("all users, Chrome manifest") << true << int(ChromeManifest) << "manifest-chrome.json" << false
                                                << true;
    QTest::addRow("per user, registry") << false << int(RegistryHive) << registryFailure << true << true;
    QTest::addRow("all users, registry") << true << int(RegistryHive) << registryFailure << false << true;
    QTest::addRow("per user, browser folder") << false << int(BrowserFolder) << "google-chrome" << true << true;
    QTest::addRow("all users, browser folder") << true << int(BrowserFolder) << "/etc/opt/chrome" << false << true;
    QTest::addRow("per user, installation record") << false << int(InstallationRecord) << "installation.xml" << true
                                                   << false;
    QTest::addRow("all users, installation record") << true << int(InstallationRecord) << "installation.xml"
                                                    << false << false;
}

void TestRegistrationManager::failureInTheMiddle()
{
    QFETCH(bool, system);
    QFETCH(int, obstacle);
    QFETCH(QString, devMessage);
    QFETCH(bool, wentOn);
    QFETCH(bool, recordWritten);

    QDir().mkpath(dataDir(system));
    switch (obstacle) {
    case ChromeManifest:
        blockWithDirectory(chromeManifest(system));
        break;
    case RegistryHive:
        // A hive that cannot be read is never written; for all users the
        // 32-bit view is the first write.
        blockWithDirectory(RegistryKey::storageFile(hiveOf(system), viewsOf(system).first()));
        break;
    case BrowserFolder:
        // A plain file where a folder of the browser tree belongs makes it impossible to create
        // the manifest folder below it.
        QVERIFY(testenv::writeFile(system ? browserRoot() + QStringLiteral("/etc/opt/chrome")
                                          : testenv::configHome() + QStringLiteral("/google-chrome"),
                                   "not a folder"));
        break;
    case InstallationRecord:
        blockWithDirectory(DataFolder::installationRecord(system));
        break;
    }
    // A failed QVERIFY inside blockWithDirectory returned only from that helper, so the test stops
    // here instead of running against an unprepared environment.
    if (QTest::currentTestFailed())
        return;

    RegistrationManager manager(browserRoot());
    const Result<void> result = manager.registerApp(system);
    QVERIFY(result.isError());
    QVERIFY2(result.trace().contains(devMessage), qPrintable(result.trace()));
    // A user-facing message is required for every obstacle except a blocked registry hive.
    if (obstacle != RegistryHive)
        QVERIFY2(!result.effectiveUserMessage().text.isEmpty(), qPrintable(result.trace()));

    QCOMPARE(QFileInfo(DataFolder::installationRecord(system)).isFile(), recordWritten);
    // The Firefox part comes after every obstacle.
    QCOMPARE(QFileInfo::exists(firefoxManifest(system)), wentOn);
    for (const QString& copy : firefoxBrowserManifests(system))
        QCOMPARE(QFileInfo::exists(copy), wentOn);
    // Only the last view is checked: for all users it is the 64-bit view, written after the
    // blocked 32-bit one; for one user it is the only view.
    const RegistryKey::View lastView = viewsOf(system).last();
    // Registry values are expected only if the steps after the failure ran and the hive was
    // writable.
    QCOMPARE(registryValue(system, lastView, kFirefoxKey, QString()).isValid(),
             wentOn && obstacle != RegistryHive);
    QCOMPARE(registryValue(system, lastView, kBridgeHostKey, QString()).isValid(),
             wentOn && obstacle != RegistryHive);
    // A blocked all-users registry must leave neither the Chrome manifest nor a 64-bit Chrome key
    // behind.
    if (obstacle == RegistryHive && system) {
        QVERIFY(!QFileInfo::exists(chromeManifest(system)));
        QVERIFY(!RegistryKey(RegistryKey::LocalMachine, kChromeKey, RegistryKey::View64).exists());
    }
}

void TestRegistrationManager::manifestReplacesPlantedLink_data()
{
    QTest::addColumn<bool>("system");
    QTest::addRow("per user") << false;
    QTest::addRow("all users") << true;
}

void TestRegistrationManager::manifestReplacesPlantedLink()
{
    QFETCH(bool, system);

    // A link planted where a manifest goes must not lead the write elsewhere.
    const QString victim = testenv::root() + QStringLiteral("/victim.txt");
    QVERIFY(testenv::writeFile(victim, "keep me"));
    // One link sits at the data folder's manifest and one at the last browser copy, both pointing
    // at the same victim file.
    const QStringList planted = {chromeManifest(system), chromeBrowserManifests(system).last()};
    for (const QString& path : planted) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(QFile::link(victim, path));
    }

    RegistrationManager manager(browserRoot());
    const Result<void> result = manager.registerApp(system);
    QVERIFY2(result.isOk(), qPrintable(result.trace()));
    // The victim's unchanged content shows that the write replaced the link rather than following
    // it.
    QCOMPARE(testenv::readBytes(victim), QByteArray("keep me"));
    for (const QString& path : planted) {
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(manifestObject(path).value(QStringLiteral("name")).toString(), kHostName);
    }
    // The victim lies directly in the temporary root, which cleanup does not empty.
    QFile::remove(victim);
}

void TestRegistrationManager::removalFailureIsReported_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<int>("obstacle");
    QTest::addRow("per user, browser manifest") << false << int(BrowserFolder);
    QTest::addRow("all users, browser manifest") << true << int(BrowserFolder);
    QTest::addRow("per user, registry") << false << int(RegistryHive);
    QTest::addRow("all users, registry") << true << int(RegistryHive);
    QTest::addRow("per user, installation record") << false << int(InstallationRecord);
    QTest::addRow("all users, installation record") << true << int(InstallationRecord);
}

void TestRegistrationManager::removalFailureIsReported()
{
    QFETCH(bool, system);
    QFETCH(int, obstacle);

    RegistrationManager manager(browserRoot());
    // The registration must succeed first so that there is something to remove; the obstacle is
    // placed afterwards.
    const Result<void> registered = manager.registerApp(system);
    QVERIFY2(registered.isOk(), qPrintable(registered.trace()));

    QString blocked;
    switch (obstacle) {
    case BrowserFolder:
        blocked = chromeBrowserManifests(system).first();
        break;
    case RegistryHive:
        blocked = RegistryKey::storageFile(hiveOf(system), viewsOf(system).first());
        break;
    case InstallationRecord:
        blocked = DataFolder::installationRecord(system);
        break;
    }
    // The blocked item is a non-empty directory, so unregistration cannot delete it.
    blockWithDirectory(blocked);
    if (QTest::currentTestFailed())
        return;

    // What can be removed is removed; what cannot is reported.
    const Result<void> result = manager.unregisterApp(system);
    QVERIFY(result.isError());
    // The blocked path, with native separators, must appear in the trace for every obstacle except
    // the registry one.
    if (obstacle != RegistryHive)
        QVERIFY2(result.trace().contains(QDir::toNativeSeparators(blocked)), qPrintable(result.trace()));
    // Everything not blocked must still be removed: both data-folder manifests, the Firefox copies
    // and the Firefox key in the last view.
    QVERIFY(!QFileInfo::exists(chromeManifest(system)));
    QVERIFY(!QFileInfo::exists(firefoxManifest(system)));
    for (const QString& copy : firefoxBrowserManifests(system))
        QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!RegistryKey(hiveOf(system), kFirefoxKey, viewsOf(system).last()).exists());
}

// A registration for all users, made by the real launcher under the
// strictest umask, leaves every file that it writes readable by all users
// and writable by its owner only, and every folder that it makes on the way
// enterable by all: another user's host reads the record, the browsers read
// the manifests. A registration for the user alone stays private.
void TestRegistrationManager::allUsersFilesAreReadableByAll()
{
    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    const QString hostsRoot = qEnvironmentVariable("MOVANTA2_BROWSER_HOSTS_ROOT");
    QVERIFY(!hostsRoot.isEmpty());
    // The hosts root is emptied so that every folder mode read below comes from this run alone.
    QDir(hostsRoot).removeRecursively();
    QVERIFY(QDir().mkpath(hostsRoot));

    testenv::Run system;
    testenv::Run user;
    {
        // Under umask 077, a file created with mode 0666 gets 0600 and a folder gets 0700. Modes
        // of 0644 and 0755 can therefore come only from the launcher setting them itself.
        const mode_t previous = ::umask(077);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        // Both registrations run before the guard restores the umask, so the per-user one also
        // runs under 077.
        system = testenv::runToEnd(launcher, {QStringLiteral("--register"), QStringLiteral("--system")});
        user = testenv::runToEnd(launcher, {QStringLiteral("--register")});
    }
    QVERIFY2(system.finished && system.exitCode == 0, system.output().constData());
    QVERIFY2(user.finished && user.exitCode == 0, user.output().constData());

    const QString file = QLatin1Char('/') + kHostName + QStringLiteral(".json");
    // The all-users files: the record, both manifests and both LocalMachine registry storage
    // files.
    const QStringList allUsersData{DataFolder::installationRecord(true), chromeManifest(true),
                                   firefoxManifest(true),
                                   RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View32),
                                   RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View64)};
    const QStringList browsers{hostsRoot + QStringLiteral("/etc/chromium/native-messaging-hosts") + file,
                               hostsRoot + QStringLiteral("/etc/opt/chrome/native-messaging-hosts") + file,
                               hostsRoot + QStringLiteral("/usr/lib/mozilla/native-messaging-hosts") + file};
    // Folders are checked up to, but not including, the data root and the hosts root, because
    // those are set up by the environment.
    const QStringList dataModes = modesUpTo(allUsersData, testenv::programData());
    QCOMPARE(dataModes, sharedModes(dataModes));
    const QStringList browserModes = modesUpTo(browsers, hostsRoot);
    QCOMPARE(browserModes, sharedModes(browserModes));

    // The per-user record, the native-view CurrentUser registry file and that file's folder must
    // all stay private.
    for (const QString& path : {DataFolder::installationRecord(false),
                                RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView()),
                                QFileInfo(RegistryKey::storageFile(RegistryKey::CurrentUser,
                                                                   RegistryKey::nativeView()))
                                    .absolutePath()})
        QVERIFY2(testenv::isPrivate(path), qPrintable(QStringLiteral("%1: %2").arg(path).arg(modeOf(path), 4, 8)));
}

MOVANTA_TEST_MAIN_CORE(TestRegistrationManager)

#include "tst_registrationmanager.moc"
