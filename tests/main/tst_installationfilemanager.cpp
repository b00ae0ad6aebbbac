/*
 * Checks how InstallationFileManager computes its directories and paths from the test home and
 * program data locations, and how it writes and removes the installation record. userDataDir
 * creates its directory once per process, which is why userDataDirIsCreatedOnce must run before
 * anything else asks for it. Writes go through a temporary file that replaces the record. The
 * tests inspect the temporary file, the permissions and the old contents after failures. The slots
 * share the file system, so directories one test removes or creates carry over to the next.
 * readRecord parses the written XML back for comparison.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include "installationfilemanager.h"
#include "testenvironment.h"

namespace {

// Root element name and namespace, plus the text of Version and Path; fields stay empty when the
// file or element is absent.
struct Record
{
    QString root;
    QString ns;
    QString version;
    QString path;
};

// The first start element becomes the root. Later loop passes visit its children, reading Version
// and Path and skipping every other child whole, so only direct children of the root are seen.
Record readRecord(const QString& fileName)
{
    Record record;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        if (record.root.isEmpty()) {
            record.root = xml.name().toString();
            record.ns = xml.namespaceUri().toString();
            continue;
        }
        if (xml.name() == QLatin1String("Version"))
            record.version = xml.readElementText();
        else if (xml.name() == QLatin1String("Path"))
            record.path = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    return record;
}

} // namespace

class TestInstallationFileManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // writeRecord expects this version in the record; failedWriteKeepsTheOldRecord changes it
        // and sets it back.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.5.0"));
    }

    // Runs first: nothing in this process has asked for the directory yet.
    void userDataDirIsCreatedOnce()
    {
        const QString expected = testenv::home() + QStringLiteral("/.torvi/movanta2");
        // The directory must not exist yet, so the next call must be the one that creates it.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(InstallationFileManager::userDataDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // After removal, a second call returns the same path without creating it again.
        QVERIFY(QDir(expected).removeRecursively());
        // Made once per process: a later call only computes the path.
        QCOMPARE(InstallationFileManager::userDataDir(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        // Recreated so later tests find the user directory in place.
        QVERIFY(QDir().mkpath(expected));
    }

    void paths()
    {
        const QString user = testenv::home() + QStringLiteral("/.torvi/movanta2");
        const QString system = testenv::programData() + QStringLiteral("/Torvi/movanta2");
        QCOMPARE(InstallationFileManager::systemDataDir(), system);
        // The bin directory sits beside the user data directory under the same home, not inside
        // it.
        QCOMPARE(InstallationFileManager::binDir(), testenv::home() + QStringLiteral("/.torvi/movanta2-bin"));
        QCOMPARE(InstallationFileManager::logDir(), user + QStringLiteral("/log"));
        QCOMPARE(InstallationFileManager::installationFilePath(false), user + QStringLiteral("/installation.xml"));
        QCOMPARE(InstallationFileManager::installationFilePath(true), system + QStringLiteral("/installation.xml"));
        QCOMPARE(InstallationFileManager::installationTempFilePath(false), user + QStringLiteral("/installation.xml.tmp"));
        QCOMPARE(InstallationFileManager::installationTempFilePath(true), system + QStringLiteral("/installation.xml.tmp"));
        QCOMPARE(InstallationFileManager::applicationDirPath(), QCoreApplication::applicationDirPath());
        QCOMPARE(InstallationFileManager::launcherPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/movanta2"));
        QCOMPARE(InstallationFileManager::nmHostPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/sablo2Nm"));
        // Computing paths creates nothing.
        QVERIFY(!QFileInfo::exists(system));
        QVERIFY(!QFileInfo::exists(user + QStringLiteral("/log")));
    }

    void allUsersDirectoryWithoutProgramData()
    {
        // Saved and restored, because both an unset and an empty ProgramData must fall back to the
        // fixed /var/lib path.
        const QByteArray saved = qgetenv("ProgramData");
        qunsetenv("ProgramData");
        QCOMPARE(InstallationFileManager::systemDataDir(), QStringLiteral("/var/lib/Torvi/movanta2"));
        qputenv("ProgramData", "");
        QCOMPARE(InstallationFileManager::installationFilePath(true), QStringLiteral("/var/lib/Torvi/movanta2/installation.xml"));
        qputenv("ProgramData", saved);
    }

    void writeRecord_data()
    {
        QTest::addColumn<bool>("system");
        QTest::newRow("per user") << false;
        QTest::newRow("all users") << true;
    }

    void writeRecord()
    {
        QFETCH(bool, system);
        // The all-users directory is created first; allUsersRecordWithoutItsDirectoryFails shows
        // that writing does not create it.
        if (system)
            QVERIFY(QDir().mkpath(InstallationFileManager::systemDataDir()));
        InstallationFileManager manager;
        const QString path = InstallationFileManager::installationFilePath(system);
        QVERIFY(manager.writeInstallationFile(system));
        // Written twice, so replacing an existing record is also shown to succeed.
        QVERIFY(manager.writeInstallationFile(system));
        // No temporary file is left behind after a successful write.
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationTempFilePath(system)));

        const Record record = readRecord(path);
        QCOMPARE(record.root, QStringLiteral("Installation"));
        QVERIFY(record.ns.endsWith(QStringLiteral("/ep/products/movanta/configuration/installation/v1.0")));
        QVERIFY(record.ns.startsWith(QStringLiteral("http://")));
        QCOMPARE(record.version, QStringLiteral("2.0.5.0"));
        QCOMPARE(record.path, InstallationFileManager::launcherPath());
        // The record must not be readable by group or others, nor writable by others.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The record starts with the UTF-8 XML declaration.
        QVERIFY(file.readLine().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    }

    void failedWriteKeepsTheOldRecord()
    {
        InstallationFileManager manager;
        const QString path = InstallationFileManager::installationFilePath(false);
        QVERIFY(manager.writeInstallationFile(false));
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray before = old.readAll();
        old.close();

        // The temporary file cannot be made: a directory stands in its way.
        const QString temp = InstallationFileManager::installationTempFilePath(false);
        // A directory with a child now stands at the temporary path, so the temporary file cannot
        // be created.
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/blocker")));
        // A changed version makes any write that got through differ from the saved bytes.
        QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
        QVERIFY(!manager.writeInstallationFile(false));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), before);
        old.close();
        QVERIFY(QDir(temp).removeRecursively());
        // Restores the version the other tests expect.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.5.0"));
    }

    void failedRenameKeepsWhatStoodThere()
    {
        InstallationFileManager manager;
        const QString path = InstallationFileManager::installationFilePath(false);
        // Removes any record first, so only the directory below occupies its place.
        QFile::remove(path);
        // The record's place is taken by a non-empty directory: rename fails.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QVERIFY(!manager.writeInstallationFile(false));
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        // The temporary file is removed when the rename fails.
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationTempFilePath(false)));
        QVERIFY(QDir(path).removeRecursively());
    }

    void allUsersRecordWithoutItsDirectoryFails()
    {
        // Removes the whole tree above the all-users directory, so that directory is missing.
        QVERIFY(QDir(testenv::programData() + QStringLiteral("/Torvi")).removeRecursively());
        InstallationFileManager manager;
        QVERIFY(!manager.writeInstallationFile(true));
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationFilePath(true)));
    }

    void removeRecord()
    {
        InstallationFileManager manager;
        // Removing with nothing present raises no error.
        manager.removeInstallationFile(false); // nothing there: no error
        QVERIFY(manager.writeInstallationFile(false));
        QFile temp(InstallationFileManager::installationTempFilePath(false));
        // A stray temporary file beside the record; removal deletes both.
        QVERIFY(temp.open(QIODevice::WriteOnly));
        temp.close();
        manager.removeInstallationFile(false);
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationFilePath(false)));
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationTempFilePath(false)));
        // A second removal after everything is gone is also harmless.
        manager.removeInstallationFile(false);
    }
};

MOVANTA_TEST_MAIN_CORE(TestInstallationFileManager)
#include "tst_installationfilemanager.moc"
