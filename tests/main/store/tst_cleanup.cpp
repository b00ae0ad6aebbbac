#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "data/database.h"
#include "store/desktopintegrationmanager.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "platform/files.h"
#include "platform/folderclaim.h"
#include "platform/registry.h"
#include "platform/shelllinks.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "descriptor/xml/xmldocument.h"

using platform::RegistryKey;

namespace {

struct Report
{
    bool overall;
    QString text;
    int pct;
};

QString productsDir()
{
    return InstallationManager::getProductsDir();
}

// An installed version as the store keeps it: the offline copy and a file,
// in the directory of the product's directory name.
QString putVersion(const QString& id, const QString& version, const QString& dirVersion = QString())
{
    const Result<QString> name = InstallationManager::productDirName(id);
    const QString dir = productsDir() + QLatin1Char('/') + name.value() + QLatin1Char('/')
        + (dirVersion.isEmpty() ? version : dirVersion);
    repotest::writeFile(dir + QLatin1Char('/') + name.value() + QStringLiteral(".xml"),
                        repotest::plainDescriptor(id, version));
    repotest::writeFile(dir + QStringLiteral("/bin/app"), "binary");
    return dir;
}

// Takes owner write from the directory and every directory below it, as
// older launchers left the read-only directories of an archive.
bool makeDirectoriesReadOnly(const QString& path)
{
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        if (!makeDirectoriesReadOnly(path + QLatin1Char('/') + name))
            return false;
    }
    return QFile::setPermissions(path, readOnly);
}

// The claim file inside a folder.
QString claimFile(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(platform::FolderClaim::kFileName);
}

// What an installer killed while it held its claim on the folder leaves
// there: the claim file, which no process holds.
bool leaveLapsedClaim(const QString& folder)
{
    return repotest::writeFile(claimFile(folder), QByteArray()) && !platform::FolderClaim::isClaimed(folder);
}

QStringList versionsOf(const QString& name)
{
    QStringList versions = QDir(productsDir() + QLatin1Char('/') + name).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    versions.sort();
    return versions;
}

bool addCacheRow(const QString& id, const QString& version)
{
    QSqlQuery query(*Database::connection());
    query.prepare(QStringLiteral("REPLACE INTO http_cache (url, last_modified, etag, product_id, product_version, "
                                 "content) VALUES (:url, '', '', :id, :version, '')"));
    query.bindValue(QStringLiteral(":url"), QStringLiteral("http://example.invalid/%1/%2.xml").arg(id, version));
    query.bindValue(QStringLiteral(":id"), id);
    query.bindValue(QStringLiteral(":version"), version);
    return query.exec();
}

int cacheRows(const QString& id)
{
    QSqlQuery query(*Database::connection());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM http_cache WHERE product_id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    return query.exec() && query.next() ? query.value(0).toInt() : -1;
}

bool putLink(const QString& path, const QString& workingDirectory)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    platform::ShellLink link;
    link.target = InstallationFileManager::launcherPath();
    link.workingDirectory = workingDirectory;
    return platform::saveShellLink(path, link);
}

RegistryKey classesKey(const QString& path = QString())
{
    const QString classes = QStringLiteral("Software\\Classes");
    return RegistryKey(RegistryKey::CurrentUser, path.isEmpty() ? classes : classes + QLatin1Char('\\') + path,
                       RegistryKey::View64);
}

StepProgressCallback recorder(QList<Report>* reports)
{
    return [reports](bool overall, QString text, int pct) { reports->append({overall, text, pct}); };
}

StepProgressCallback ignore()
{
    return [](bool, QString, int) {};
}

QList<int> percentages(const QList<Report>& reports, bool overall, const QString& text)
{
    QList<int> list;
    for (const Report& report : reports) {
        if (report.overall == overall && report.text == text)
            list.append(report.pct);
    }
    return list;
}

// Progress texts reported from another thread.
class TextLog
{
public:
    StepProgressCallback callback()
    {
        return [this](bool, QString text, int) {
            QMutexLocker lock(&mutex);
            texts.append(text);
        };
    }

    bool contains(const QString& text)
    {
        QMutexLocker lock(&mutex);
        return texts.contains(text);
    }

private:
    QMutex mutex;
    QStringList texts;
};

// How a clean-up on a thread of its own ended.
enum class Outcome { Running, Cleaned, Failed, Cancelled };

// Runs an operation of the store on a thread of its own and tells how it
// ended. A test that stops early cancels it and waits for its end.
class StoreThread
{
public:
    explicit StoreThread(std::function<bool()> operation)
        : m_thread(QThread::create([this, operation = std::move(operation)] {
            try {
                outcome = operation() ? Outcome::Cleaned : Outcome::Failed;
            } catch (const InterruptedException&) {
                outcome = Outcome::Cancelled;
            }
        }))
    {
        m_thread->start();
    }

    ~StoreThread()
    {
        m_thread->requestInterruption();
        m_thread->wait();
    }

    void cancel() { m_thread->requestInterruption(); }
    bool wait() { return m_thread->wait(120000); }

    std::atomic<Outcome> outcome{Outcome::Running};

private:
    std::unique_ptr<QThread> m_thread;
};

const QString kRemovingProducts = QStringLiteral("Odstraňovanie nepoužívaných produktov...");
const QString kRemovingTemp = QStringLiteral("Odstraňovanie dočasných súborov...");
const QString kWaitingForOther = QStringLiteral("Čakanie na ukončenie iného odstraňovania súborov alebo odinštalácie.");

} // namespace

class TestCleanup : public QObject
{
    Q_OBJECT

    InstallationManager* store() { return InstallationManager::instance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY(QDir().mkpath(testenv::root() + QStringLiteral("/cwd")));
        // A removal that went astray would reach the working directory.
        QVERIFY(QDir::setCurrent(testenv::root() + QStringLiteral("/cwd")));
    }

    void init()
    {
        store()->resetCache();
        QDir(productsDir()).removeRecursively();
        QDir(testenv::applicationsDir()).removeRecursively();
        QDir(testenv::desktopDir()).removeRecursively();
        QFile::remove(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View64));
        QSqlQuery(*Database::connection()).exec(QStringLiteral("DELETE FROM http_cache"));
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), QString());
        repotest::writeFile(testenv::root() + QStringLiteral("/cwd/marker"), "here");
    }

    // A version in use by another process is refused and stays whole;
    // once the process lets go, it is removed.
    void uninstallRefusedWhileInUse()
    {
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        QVERIFY(addCacheRow(QStringLiteral("app"), QStringLiteral("1.0")));
        repotest::LockHelper other;
        QVERIFY(other.call(QStringLiteral("use\t") + dir).startsWith(QStringLiteral("ok 1")));

        const Result<bool> refused = store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore());
        QVERIFY(refused.isOk());
        QVERIFY(!refused.value());
        QCOMPARE(installtest::tree(dir), QStringList({"app.xml", "bin/", "bin/app"}));
        QCOMPARE(store()->uninstallProducts(ignore()), 0);
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bin/app")));

        QCOMPARE(other.call(QStringLiteral("release\t1")), QStringLiteral("released"));
        const Result<bool> removed = store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore());
        QVERIFY2(removed.isOk() && removed.value(), qPrintable(removed.trace()));
        QVERIFY(!QFileInfo::exists(dir));
        // The last version took the HTTP cache rows with it; the empty
        // product directory waits for the clean-up.
        QCOMPARE(cacheRows(QStringLiteral("app")), 0);
        QCOMPARE(installtest::tree(productsDir()), QStringList({"app/"}));
    }

    // A product whose launcher died runs on without a use lock: its version
    // is refused while a process runs from it ("program": a copy of sleep as
    // its bin/app), works in it ("cwd") or has one of its files mapped
    // ("map", this process), and removed once that has ended.
    void uninstallRefusedWhileAProcessUsesIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("program") << "program";
        QTest::addRow("working directory") << "cwd";
        QTest::addRow("mapped file") << "map";
        // A script that its shell reads, run from the directory and working
        // in "/": only the open script file ties it to the version.
        QTest::addRow("open file") << "script";
    }

    void uninstallRefusedWhileAProcessUsesIt()
    {
        QFETCH(QString, how);
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleep.isEmpty());
        QProcess product;
        QFile mapped(dir + QStringLiteral("/app.xml"));
        uchar* mapping = nullptr;
        if (how == QLatin1String("program")) {
            QVERIFY(QFile::remove(dir + QStringLiteral("/bin/app")));
            QVERIFY(QFile::copy(sleep, dir + QStringLiteral("/bin/app")));
            product.start(dir + QStringLiteral("/bin/app"), {QStringLiteral("120")});
        } else if (how == QLatin1String("cwd")) {
            product.setWorkingDirectory(dir + QStringLiteral("/bin"));
            product.start(sleep, {QStringLiteral("120")});
        } else if (how == QLatin1String("script")) {
            QVERIFY(QFile::remove(dir + QStringLiteral("/bin/app")));
            QVERIFY(repotest::writeFile(dir + QStringLiteral("/bin/app"), "#!/bin/sh\ncd /\necho ready\nread line\n"));
            QVERIFY(QFile::setPermissions(dir + QStringLiteral("/bin/app"),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            product.start(dir + QStringLiteral("/bin/app"), QStringList());
        } else {
            QVERIFY(mapped.open(QIODevice::ReadOnly));
            mapping = mapped.map(0, mapped.size());
            QVERIFY(mapping);
        }
        if (how != QLatin1String("map"))
            QVERIFY2(product.waitForStarted(), qPrintable(product.errorString()));
        if (how == QLatin1String("script")) {
            QTRY_VERIFY_WITH_TIMEOUT(product.canReadLine() || product.state() == QProcess::NotRunning, 30000);
            QCOMPARE(product.readLine().trimmed(), QByteArray("ready"));
        }

        const Result<bool> refused = store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore());
        QVERIFY2(refused.isOk(), qPrintable(refused.trace()));
        QVERIFY(!refused.value());
        QCOMPARE(installtest::tree(dir), QStringList({"app.xml", "bin/", "bin/app"}));
        QCOMPARE(installtest::tree(productsDir()), QStringList({"app/", "app/1.0/", "app/1.0/app.xml", "app/1.0/bin/", "app/1.0/bin/app"}));
        QCOMPARE(store()->uninstallProducts(ignore()), 0);
        QCOMPARE(installtest::tree(dir), QStringList({"app.xml", "bin/", "bin/app"}));

        product.kill();
        product.waitForFinished();
        if (mapping)
            QVERIFY(mapped.unmap(mapping));
        // An open file counts as well.
        mapped.close();
        const Result<bool> removed = store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore());
        QVERIFY2(removed.isOk() && removed.value(), qPrintable(removed.trace()));
        QVERIFY(!QFileInfo::exists(dir));
    }

    // Ids that name no directory and a missing version never lead the
    // removal to a directory other than one version's.
    void uninstallRefusesWhatNamesNoVersion_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addRow("no version") << "app" << "";
        QTest::addRow("id of separators") << "/" << "1.0";
        QTest::addRow("id ..") << ".." << "1.0";
    }

    void uninstallRefusesWhatNamesNoVersion()
    {
        QFETCH(QString, id);
        QFETCH(QString, version);
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        const QStringList before = installtest::tree(productsDir());

        const Result<bool> removed =
            store()->uninstallProductByIdAndVersion(id, QVersionNumber::fromString(version), ignore());
        QVERIFY(removed.isError());
        QCOMPARE(installtest::tree(productsDir()), before);
        QVERIFY(QFile::exists(testenv::root() + QStringLiteral("/cwd/marker")));
    }

    // Removing the newest version removes the product's links in the menu
    // (also older versions' and those in sub-folders) and its class
    // registrations; links on the desktop stay. An older version's removal
    // leaves them.
    void uninstallRemovesIntegrationWithNewestVersion()
    {
        const QString older = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString newest = putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        const QString suffix = platform::shellLinkSuffix();
        const QString menuLink = testenv::applicationsDir() + QStringLiteral("/App") + suffix;
        const QString oldLink = testenv::applicationsDir() + QStringLiteral("/Tools/Old App") + suffix;
        const QString desktopLink = testenv::desktopDir() + QStringLiteral("/App") + suffix;
        const QString otherLink = testenv::applicationsDir() + QStringLiteral("/Other") + suffix;
        QVERIFY(putLink(menuLink, newest));
        QVERIFY(putLink(oldLink, older));
        QVERIFY(putLink(desktopLink, newest));
        QVERIFY(putLink(otherLink, productsDir() + QStringLiteral("/other/1.0")));
        const QString group = makeProgId(QStringLiteral("app"));
        QVERIFY(classesKey(group + QStringLiteral("\\shell\\open\\command")).setValue(QString(), QStringLiteral("x")));

        QVERIFY(store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore()).value());
        QVERIFY(QFile::exists(menuLink));
        QVERIFY(QFile::exists(oldLink));
        QVERIFY(classesKey().subKeys().contains(group));

        QVERIFY(store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(2, 0), ignore()).value());
        QVERIFY(!QFile::exists(menuLink));
        QVERIFY(!QFile::exists(oldLink));
        QVERIFY(QFile::exists(desktopLink));
        QVERIFY(QFile::exists(otherLink));
        QVERIFY(!classesKey().subKeys().contains(group));
    }

    // The clean-up keeps the newest version and those the HTTP cache lists.
    void cleanKeepsNewestAndCachedVersions_data()
    {
        QTest::addColumn<QStringList>("directories");
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<QStringList>("kept");
        QTest::addRow("cached older version") << QStringList{"1.0", "1.1", "2.0"} << QStringList{"1.0"}
                                              << QStringList{"1.0", "2.0"};
        QTest::addRow("numeric order") << QStringList{"1.9", "1.10"} << QStringList{} << QStringList{"1.10"};
        QTest::addRow("two names of the newest") << QStringList{"1.0", "1.2", "01.2"} << QStringList{}
                                                 << QStringList{"01.2", "1.2"};
    }

    void cleanKeepsNewestAndCachedVersions()
    {
        QFETCH(QStringList, directories);
        QFETCH(QStringList, cached);
        QFETCH(QStringList, kept);
        for (const QString& directory : directories)
            putVersion(QStringLiteral("app"), QVersionNumber::fromString(directory).toString(), directory);
        for (const QString& version : cached)
            QVERIFY(addCacheRow(QStringLiteral("app"), version));

        QVERIFY(store()->clean(ignore()));
        QCOMPARE(versionsOf(QStringLiteral("app")), kept);
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    }

    // A version in use makes the clean-up fail and remember it; the next
    // launch's cleanIfDirty finishes the work.
    void dirtyCleanupIsRepeated()
    {
        const QString old = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        repotest::LockHelper other;
        QVERIFY(other.call(QStringLiteral("use\t") + old).startsWith(QStringLiteral("ok 1")));

        QVERIFY(!store()->clean(ignore()));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"1.0", "2.0"}));

        QCOMPARE(other.call(QStringLiteral("release\t1")), QStringLiteral("released"));
        store()->cleanIfDirty(ignore());
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"2.0"}));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    }

    void cleanIfDirtyReadsTheFlag_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("cleans");
        QTest::addRow("TRUE") << "TRUE" << true;
        QTest::addRow("true") << "true" << true;
        QTest::addRow("0") << "0" << false;
        QTest::addRow("false") << "false" << false;
        QTest::addRow("missing") << QString() << false;
    }

    void cleanIfDirtyReadsTheFlag()
    {
        QFETCH(QString, stored);
        QFETCH(bool, cleans);
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), stored);
        store()->cleanIfDirty(ignore());
        QCOMPARE(versionsOf(QStringLiteral("app")).size(), cleans ? 1 : 2);
    }

    // Removal remains (".del") go at once; an installation's new copy
    // (".tmp") once no live process claims it, whatever its age; other
    // ".tmp" entries only when more than a day old. Only inside product
    // directories: the products directory holds nothing else.
    void cleanTempRemovesStaleEntries()
    {
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QStringList removed{productsDir() + QStringLiteral("/app/1.2.AbC123.del"),
                                  productsDir() + QStringLiteral("/app/1.2.AbC123.del.del"),
                                  productsDir() + QStringLiteral("/app/1.5.XyZ789.tmp")};
        const QString product = productsDir() + QStringLiteral("/x.AbC123.del");
        QVERIFY(repotest::writeFile(product + QStringLiteral("/file"), "x"));
        const QString fresh = productsDir() + QStringLiteral("/app/1.3.XyZ789.tmp");
        const QString old = productsDir() + QStringLiteral("/app/1.4.XyZ789.tmp");
        const QString freshOther = productsDir() + QStringLiteral("/app/notes.tmp");
        const QString oldOther = productsDir() + QStringLiteral("/app/old-notes.tmp");
        for (const QString& path : removed + QStringList{fresh, old, freshOther, oldOther})
            QVERIFY(repotest::writeFile(path + QStringLiteral("/file"), "x"));
        // A live installation writes the fresh copy, and wrote the old one
        // for days.
        platform::FolderClaim freshClaim(fresh);
        platform::FolderClaim oldClaim(old);
        QVERIFY(freshClaim.isHeld() && oldClaim.isHeld());
        // Where the file system keeps no creation time, the modification
        // time stands for it.
        for (const QString& path : {old, oldOther})
            QVERIFY(platform::setFileTimes(path, QDateTime::currentSecsSinceEpoch() - 3 * 24 * 3600));
        const bool oldLooksOld = platform::fileCreationTime(oldOther).addDays(1) < QDateTime::currentDateTime();
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

        QVERIFY(store()->cleanTemp(ignore()));
        for (const QString& path : removed)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/file")));
        QVERIFY(QFileInfo::exists(old + QStringLiteral("/file")));
        QVERIFY(platform::FolderClaim::isClaimed(fresh) && platform::FolderClaim::isClaimed(old));
        QVERIFY(QFileInfo::exists(freshOther));
        QCOMPARE(QFileInfo::exists(oldOther), !oldLooksOld);
        QVERIFY(QFileInfo::exists(productsDir() + QStringLiteral("/app/1.0/app.xml")));
        QVERIFY(QFileInfo::exists(product + QStringLiteral("/file")));
        // The live installations' copies are looked at again by the next clean-up.
        QVERIFY(QVariant(Database::connection()->getSettingsValue(QStringLiteral("dirty"))).toBool());

        freshClaim.release();
        oldClaim.release();
        QVERIFY(store()->cleanTemp(ignore()));
        QVERIFY(!QFileInfo::exists(fresh));
        QVERIFY(!QFileInfo::exists(old));
    }

    // Ids may end as the store's leftovers do: such products are installed,
    // kept with their desktop integration by every clean-up, also when
    // their directories are days old, while the leftovers inside them go.
    void productsNamedLikeLeftoversAreKept()
    {
        const QStringList ids{"sk.torvi.probe.x.del", "sk.torvi.probe.y.tmp", "z.AbC123.del"};
        QStringList links;
        for (const QString& id : ids) {
            const QString dir = putVersion(id, QStringLiteral("1.0"));
            QVERIFY(repotest::writeFile(QFileInfo(dir).absolutePath() + QStringLiteral("/0.9.AbC123.del/bin/app"), "x"));
            links.append(testenv::applicationsDir() + QLatin1Char('/') + id + platform::shellLinkSuffix());
            QVERIFY(putLink(links.last(), dir));
            QVERIFY(classesKey(makeProgId(id)).setValue(QStringLiteral("Default"), id));
        }
        QStringList sorted = ids;
        sorted.sort();
        QCOMPARE(store()->getProductIds(true), sorted);

        QVERIFY(store()->cleanTemp(ignore(), QDateTime::currentDateTime().addDays(2)));
        QVERIFY(store()->clean(ignore()));
        for (const QString& id : ids) {
            QCOMPARE(versionsOf(id), QStringList({"1.0"}));
            const Result<QSharedPointer<OzloFile>> found = store()->getInstalledProductById(id, QVersionNumber());
            QVERIFY2(found.isOk() && found.value(), qPrintable(id));
        }
        store()->resetCache();
        for (const QString& link : links)
            QVERIFY2(QFile::exists(link), qPrintable(link));
        for (const QString& id : ids)
            QVERIFY2(classesKey().subKeys().contains(makeProgId(id)), qPrintable(id));
    }

    // What an interrupted removal left may still be used by a product that
    // runs on from it: it stays, and the clean-up fails, until the process
    // has ended.
    void leftoverInUseStays()
    {
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        const QString leftover = productsDir() + QStringLiteral("/app/1.0.AbC123.del");
        QVERIFY(repotest::writeFile(leftover + QStringLiteral("/bin/app"), "binary"));
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleep.isEmpty());
        QProcess product;
        product.setWorkingDirectory(leftover + QStringLiteral("/bin"));
        product.start(sleep, {QStringLiteral("120")});
        QVERIFY2(product.waitForStarted(), qPrintable(product.errorString()));

        QVERIFY(!store()->clean(ignore()));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
        QVERIFY(QFileInfo::exists(leftover + QStringLiteral("/bin/app")));

        product.kill();
        product.waitForFinished();
        store()->cleanIfDirty(ignore());
        QVERIFY(!QFileInfo::exists(leftover));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    }

    // A leftover that cannot be removed is logged with the entry and the
    // system's reason.
    void failedRemovalIsLoggedWithFileAndReason()
    {
        if (geteuid() == 0)
            QSKIP("root removes entries of read-only folders; run as a normal user (/work/as-user.sh)");
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString productDir = productsDir() + QStringLiteral("/app");
        const QString leftover = productDir + QStringLiteral("/1.2.AbC123.del");
        QVERIFY(repotest::writeFile(leftover + QStringLiteral("/bin/app"), "binary"));
        // Its entries can go, the leftover itself not: its folder may not be written.
        const QFileDevice::Permissions writable = QFile::permissions(productDir);
        QVERIFY(QFile::setPermissions(productDir, writable & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser)));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(productDir, writable); });

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(QStringLiteral("\"%1\"").arg(leftover))
                                                + QStringLiteral("(.|\n)*Permission denied")));
        QVERIFY(!store()->cleanTemp(ignore()));
        QVERIFY(QFileInfo::exists(leftover));
        QVERIFY(!QFileInfo::exists(leftover + QStringLiteral("/bin/app")));
    }

    // A cancel stops the removal of a leftover before its next entry: the
    // clean-up ends as cancelled, the rest stays and the store stays marked
    // for the next clean-up, which finishes it.
    void cancelStopsRemovalOfLeftovers()
    {
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString leftover = productsDir() + QStringLiteral("/app/0.9.AbC123.del");
        constexpr int kFiles = 2000;
        QVERIFY(testenv::writeManyFiles(leftover, kFiles));

        // Cancelled as the removal of the leftovers begins.
        StoreThread thread([] {
            return InstallationManager::instance()->clean([](bool, QString text, int) {
                if (text == kRemovingTemp)
                    QThread::currentThread()->requestInterruption();
            });
        });
        QVERIFY(thread.wait());
        QCOMPARE(thread.outcome.load(), Outcome::Cancelled);
        QCOMPARE(testenv::countFiles(leftover), kFiles);
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));

        store()->cleanIfDirty(ignore());
        QVERIFY(!QFileInfo::exists(leftover));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    }

    // A cancel while an uninstalled version's files are deleted: the version
    // is gone from the store with its links, its files are left to the next
    // clean-up, and the store is marked for it.
    void cancelledUninstallLeavesFilesToCleanUp()
    {
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        QVERIFY(testenv::writeManyFiles(dir + QStringLiteral("/data"), 500));
        const QString link = testenv::applicationsDir() + QStringLiteral("/App") + platform::shellLinkSuffix();
        QVERIFY(putLink(link, dir));
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

        StoreThread thread([] {
            QThread::currentThread()->requestInterruption();
            const Result<bool> removed = InstallationManager::instance()->uninstallProductByIdAndVersion(
                QStringLiteral("app"), QVersionNumber(1, 0), [](bool, QString, int) {});
            return removed.isOk() && removed.value();
        });
        QVERIFY(thread.wait());
        QCOMPARE(thread.outcome.load(), Outcome::Cancelled);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(!QFile::exists(link));
        const QStringList left = QDir(productsDir() + QStringLiteral("/app")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QStringLiteral("1.0.")) && left.first().endsWith(QStringLiteral(".del")),
                 qPrintable(left.first()));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));

        store()->cleanIfDirty(ignore());
        QCOMPARE(installtest::tree(productsDir()), QStringList({"app/"}));
    }

    // Clean-ups of two launcher processes take turns: while another
    // process's clean-up runs, this one waits and says so, removes nothing
    // and can be cancelled; then it runs, and both succeed.
    void cleanUpsOfTwoProcessesTakeTurns()
    {
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        const QString leftover = productsDir() + QStringLiteral("/app/0.9.AbC123.del");
        QVERIFY(testenv::writeManyFiles(leftover, 300));
        repotest::LockHelper other;
        // The other process's clean-up holds before it removes anything.
        QCOMPARE(other.call(QStringLiteral("clean\t") + kRemovingProducts), QStringLiteral("paused"));

        const QStringList before{"0.9.AbC123.del", "1.0", "2.0"};
        TextLog log;
        // Cancelled while it waits.
        {
            StoreThread thread([&log] { return InstallationManager::instance()->clean(log.callback()); });
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(kWaitingForOther) || thread.outcome != Outcome::Running, 60000);
            QCOMPARE(thread.outcome.load(), Outcome::Running);
            thread.cancel();
            QVERIFY(thread.wait());
            QCOMPARE(thread.outcome.load(), Outcome::Cancelled);
            QCOMPARE(versionsOf(QStringLiteral("app")), before);
        }

        TextLog second;
        StoreThread thread([&second] { return InstallationManager::instance()->clean(second.callback()); });
        QTRY_VERIFY_WITH_TIMEOUT(second.contains(kWaitingForOther) || thread.outcome != Outcome::Running, 60000);
        QCOMPARE(thread.outcome.load(), Outcome::Running);
        QVERIFY(!second.contains(kRemovingProducts));
        QCOMPARE(versionsOf(QStringLiteral("app")), before);

        other.send(QStringLiteral("resume"));
        QCOMPARE(other.reply(), QStringLiteral("cleaned true"));
        QVERIFY(thread.wait());
        QCOMPARE(thread.outcome.load(), Outcome::Cleaned);
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"2.0"}));
        QVERIFY(!QFileInfo::exists(leftover));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
        QVERIFY2(other.quit(), qPrintable(other.errorOutput()));
    }

    // A killed installation leaves its temporary directory (with its claim
    // file, or empty when it was killed before it claimed it) and its
    // archive file beside it: both go at once, as nobody claims them any
    // more. A live installation's stay, however old they are.
    void cleanTempRemovesStaleArchiveFiles_data()
    {
        QTest::addColumn<QString>("claim"); // on the temporary directory: live, lapsed, none
        QTest::addColumn<bool>("empty");    // the temporary directory holds nothing
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<QStringList>("left"); // in the product directory
        const QStringList all{"1.0", "1.3.XyZ789.tmp", "1.3.XyZ789.tmp.AbCdE1"};
        QTest::addRow("live installation") << "live" << false << 0 << all;
        QTest::addRow("live installation, two days later") << "live" << false << 2 << all;
        QTest::addRow("killed installation") << "lapsed" << false << 0 << QStringList{"1.0"};
        QTest::addRow("killed installation, empty copy") << "none" << true << 0 << QStringList{"1.0"};
        QTest::addRow("unclaimed copy") << "none" << false << 0 << QStringList{"1.0"};
        QTest::addRow("unclaimed copy, two days later") << "none" << false << 2 << QStringList{"1.0"};
    }

    void cleanTempRemovesStaleArchiveFiles()
    {
        QFETCH(QString, claim);
        QFETCH(bool, empty);
        QFETCH(int, daysLater);
        QFETCH(QStringList, left);
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString temp = productsDir() + QStringLiteral("/app/1.3.XyZ789.tmp");
        QVERIFY(QDir().mkpath(temp));
        if (!empty)
            QVERIFY(repotest::writeFile(temp + QStringLiteral("/bin/app"), "half"));
        // A partial download.
        QVERIFY(repotest::writeFile(temp + QStringLiteral(".AbCdE1"), QByteArray(512 * 1024, 'z')));
        platform::FolderClaim live;
        if (claim == QLatin1String("live")) {
            live = platform::FolderClaim(temp);
            QVERIFY(live.isHeld());
        } else if (claim == QLatin1String("lapsed")) {
            QVERIFY(leaveLapsedClaim(temp));
        }

        QVERIFY(store()->cleanTemp(ignore(), QDateTime::currentDateTime().addDays(daysLater)));
        QStringList entries = QDir(productsDir() + QStringLiteral("/app"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        entries.sort();
        QCOMPARE(entries, left);
        QVERIFY(QFileInfo::exists(productsDir() + QStringLiteral("/app/1.0/app.xml")));
    }

    // An installer killed once its copy was in place (or whose copy a later
    // launch put back) left its claim file in the installed version: the
    // clean-up removes it and nothing else of the version. A live
    // installation's claim stays, and so does an entry of that name that is
    // no claim file, which nobody waits on.
    void cleanTempRemovesLapsedClaimsOfInstalledVersions()
    {
        const QString lapsed = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString live = putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        const QString planted = putVersion(QStringLiteral("app"), QStringLiteral("3.0"));
        QVERIFY(leaveLapsedClaim(lapsed));
        platform::FolderClaim liveClaim(live);
        QVERIFY(liveClaim.isHeld());
        QVERIFY(::mkfifo(QFile::encodeName(claimFile(planted)).constData(), 0600) == 0);

        QVERIFY(store()->cleanTemp(ignore()));
        QVERIFY(!QFileInfo::exists(claimFile(lapsed)));
        QCOMPARE(installtest::tree(lapsed), QStringList({"app.xml", "bin/", "bin/app"}));
        QVERIFY(QFileInfo::exists(lapsed + QStringLiteral("/app.xml")));
        QVERIFY(QFileInfo::exists(claimFile(live)));
        QVERIFY(platform::FolderClaim::isClaimed(live));
        QVERIFY(QFileInfo(claimFile(planted)).exists());
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"1.0", "2.0", "3.0"}));
    }

    // Versions whose directories their owner may not write into (as older
    // launchers unpacked read-only directories of archives) are removed all
    // the same, and the clean-up that removes them succeeds.
    void readOnlyDirectoriesAreRemoved_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::addColumn<QStringList>("left"); // in the product directory
        QTest::addRow("uninstallation") << "uninstall" << QStringList{"1.2.AbC123.del", "2.0"};
        QTest::addRow("clean-up of an older version") << "clean" << QStringList{"2.0"};
        QTest::addRow("clean-up of a removal's remains") << "remains" << QStringList{"1.0", "2.0"};
    }

    void readOnlyDirectoriesAreRemoved()
    {
        QFETCH(QString, removal);
        QFETCH(QStringList, left);
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/doc/deep/readme.txt"), "read me"));
        const QString remains = productsDir() + QStringLiteral("/app/1.2.AbC123.del");
        QVERIFY(repotest::writeFile(remains + QStringLiteral("/doc/readme.txt"), "read me"));
        putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
        // Only what the removal takes away: init() must be able to remove
        // what it leaves.
        if (removal != QLatin1String("remains"))
            QVERIFY(makeDirectoriesReadOnly(dir));
        if (removal != QLatin1String("uninstall"))
            QVERIFY(makeDirectoriesReadOnly(remains));

        if (removal == QLatin1String("uninstall")) {
            const Result<bool> removed =
                store()->uninstallProductByIdAndVersion(QStringLiteral("app"), QVersionNumber(1, 0), ignore());
            QVERIFY2(removed.isOk() && removed.value(), qPrintable(removed.trace()));
        } else if (removal == QLatin1String("clean")) {
            QVERIFY(store()->clean(ignore()));
            QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
        } else {
            QVERIFY(store()->cleanTemp(ignore()));
        }
        QStringList entries = QDir(productsDir() + QStringLiteral("/app"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        entries.sort();
        QCOMPARE(entries, left);
    }

    // Class registrations are kept for the ids of installed products, also
    // for an id whose directory name lost a "/".
    void cleanupKeepsRegistrationsOfInstalledIds()
    {
        putVersion(QStringLiteral("sk.torvi/app"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("plain"), QStringLiteral("1.0"));
        const QString slashed = makeProgId(QStringLiteral("sk.torvi/app"));
        const QString plain = makeProgId(QStringLiteral("plain"));
        const QString gone = makeProgId(QStringLiteral("gone"));
        for (const QString& group : {slashed, plain, gone})
            QVERIFY(classesKey(group).setValue(QStringLiteral("Default"), group));
        const QString goneLink = testenv::applicationsDir() + QStringLiteral("/Gone") + platform::shellLinkSuffix();
        const QString keptLink = testenv::applicationsDir() + QStringLiteral("/Kept") + platform::shellLinkSuffix();
        QVERIFY(putLink(goneLink, productsDir() + QStringLiteral("/gone/1.0")));
        QVERIFY(putLink(keptLink, productsDir() + QStringLiteral("/sk.torviapp/1.0")));

        QVERIFY(store()->cleanDesktopIntegrations(ignore()));
        QStringList groups = classesKey().subKeys();
        groups.sort();
        QStringList expected{slashed, plain};
        expected.sort();
        QCOMPARE(groups, expected);
        QVERIFY(!QFile::exists(goneLink));
        QVERIFY(QFile::exists(keptLink));
    }

    void progressOfCleanAndUninstall()
    {
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            putVersion(name, QStringLiteral("1.0"));
        QList<Report> reports;
        QVERIFY(store()->clean(recorder(&reports)));
        const QString removing = QStringLiteral("Odstraňovanie nepoužívaných produktov...");
        QCOMPARE(percentages(reports, false, removing), QList<int>({0, 0, 33, 66}));
        QCOMPARE(percentages(reports, true, QStringLiteral("Prebieha odstraňovanie nepotrebných súborov...")),
                 QList<int>({-2}));

        putVersion(QStringLiteral("a"), QStringLiteral("2.0"));
        reports.clear();
        QCOMPARE(store()->uninstallProducts(recorder(&reports)), 1);
        QCOMPARE(percentages(reports, true, QStringLiteral("Prebieha odinštalácia produktov...")),
                 QList<int>({0, 20, 40, 60}));
        QCOMPARE(percentages(reports, true, QString()), QList<int>({80}));
        QCOMPARE(reports.last().pct, 100);
        QCOMPARE(installtest::tree(productsDir()), QStringList());
    }

    // A cancel request before the next pair ends the removal at once.
    void uninstallProductsCancelled()
    {
        putVersion(QStringLiteral("a"), QStringLiteral("1.0"));
        putVersion(QStringLiteral("b"), QStringLiteral("1.0"));
        int code = 2;
        QThread* thread = QThread::create([&] {
            QThread::currentThread()->requestInterruption();
            code = InstallationManager::instance()->uninstallProducts(ignore());
        });
        thread->start();
        QVERIFY(thread->wait(60000));
        delete thread;
        QCOMPARE(code, -1);
        QCOMPARE(versionsOf(QStringLiteral("a")), QStringList({"1.0"}));
        QCOMPARE(versionsOf(QStringLiteral("b")), QStringList({"1.0"}));
    }
};

MOVANTA_TEST_MAIN_CORE(TestCleanup)

#include "tst_cleanup.moc"
