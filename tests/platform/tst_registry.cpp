/*
 * Exercises RegistryKey, a registry-like store that keeps one JSON hive file per hive and view.
 * Tests use the API and also read or plant hive files directly. init points HOME and ProgramData
 * at test folders and wipes both storage folders, first giving back owner permissions so a folder
 * left read-only can still be removed, so each test starts with no hive file. Work across
 * processes goes through the tst_registry_writer helper, which reads a value, writes a counted set
 * of values after a "go" line, or holds a lock file. Tests that may hang bound their waits so that
 * a hang fails instead of blocking.
 */
#include "platform/registry.h"

#include "accesschange.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RegistryKey;

namespace {

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString& fileName, const QByteArray& content)
{
    // Creates the parent folders first, so a hive file can be planted before any RegistryKey has
    // made its folder. The write counts only if every byte went out.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The stored type tag of a value of the root's direct subkey, read from the
// hive file itself.
QString storedType(const QString& fileName, const QString& keyName, const QString& valueName)
{
    // A file that is not a JSON object gives an empty object, so nothing is found and the result
    // is a null string. Only the top-level keys array is searched, and names must match exactly,
    // including case.
    const QJsonObject root = QJsonDocument::fromJson(readAll(fileName)).object();
    for (const QJsonValue& key : root.value(QLatin1String("keys")).toArray()) {
        if (key.toObject().value(QLatin1String("name")).toString() != keyName)
            continue;
        for (const QJsonValue& value : key.toObject().value(QLatin1String("values")).toArray()) {
            if (value.toObject().value(QLatin1String("name")).toString() == valueName)
                return value.toObject().value(QLatin1String("type")).toString();
        }
    }
    return QString();
}

QString writerProgram()
{
    return testenv::binDir() + QStringLiteral("/tst_registry_writer");
}

// What a new process reads of a value of the current user's native view: its
// text, a string list's items one a line, or "<error>" and the error.
QString readInNewProcess(const QString& keyPath, const QString& name)
{
    // The helper prints the value on standard output. A 30 s limit gives a marker instead of
    // blocking, and a crash or nonzero exit gives "<error>" followed by the helper's standard
    // error.
    QProcess reader;
    reader.start(writerProgram(), { QStringLiteral("read"), QStringLiteral("cu"), keyPath, name });
    if (!reader.waitForFinished(30000))
        return QStringLiteral("<not finished>");
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return QStringLiteral("<error> ") + QString::fromLocal8Bit(reader.readAllStandardError());
    return QString::fromLocal8Bit(reader.readAllStandardOutput()).trimmed();
}

// A key path `depth` levels below the root: Software, then k2, k3, ...
QString pathOfDepth(int depth)
{
    // For example, depth 3 gives Software\k2\k3 and depth 1 gives just Software.
    QStringList levels{ QStringLiteral("Software") };
    for (int level = 2; level <= depth; ++level)
        levels.append(QStringLiteral("k%1").arg(level));
    return levels.join(QLatin1Char('\\'));
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void storageLocations();
    void valueRoundTrip_data();
    void valueRoundTrip();
    void valuesWithoutStoredForm();
    void namesIgnoreCase();
    void manyNamesThatDifferOnlyInCase();
    void defaultValue_data();
    void defaultValue();
    void viewsKeptApart();
    void missingKeyReads();
    void fullPaths_data();
    void fullPaths();
    void subKeysAndRemoveKey();
    void removeValue();
    void blockedStorage_data();
    void blockedStorage();
    void readOnlyStorage();
    void storageThatOthersCanChangeIsIgnored_data();
    void storageThatOthersCanChangeIsIgnored();
    void damagedFile_data();
    void damagedFile();
    void lockHeldByOtherProcess();
    void waiterBehindChangingHoldersWaitsOn();
    void concurrentWriters();
    void concurrentThreads();
    void changesOfTheFileAreSeenAtOnce_data();
    void changesOfTheFileAreSeenAtOnce();
    void keyDepth_data();
    void keyDepth();
    void filesAreCompact();
    void indentedFileIsRead();
};

void TestRegistry::init()
{
    // Set before any RegistryKey is made, since the storage files are found under these folders,
    // as storageLocations checks.
    qputenv("HOME", QFile::encodeName(testenv::home()));
    qputenv("ProgramData", QFile::encodeName(testenv::programData()));
    for (const QString& dir : { testenv::home() + QStringLiteral("/.movanta2-registry"),
                                testenv::programData() + QStringLiteral("/movanta2-registry") }) {
        // Owner rights come back first, so a folder that a test left read-only or opened to others
        // can be emptied.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(dir).removeRecursively();
        // Covers a plain file left where the folder should be, as blockedStorage leaves it.
        QFile::remove(dir);
    }
}

void TestRegistry::storageLocations()
{
    const QString home = testenv::home();
    const QString programData = testenv::programData();
    // One file per hive and view; the .32 and .64 suffixes keep the two views apart.
    QCOMPARE(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View32),
             home + QStringLiteral("/.movanta2-registry/HKEY_CURRENT_USER.32.json"));
    QCOMPARE(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View64),
             home + QStringLiteral("/.movanta2-registry/HKEY_CURRENT_USER.64.json"));
    QCOMPARE(RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View32),
             programData + QStringLiteral("/movanta2-registry/HKEY_LOCAL_MACHINE.32.json"));
    QCOMPARE(RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View64),
             programData + QStringLiteral("/movanta2-registry/HKEY_LOCAL_MACHINE.64.json"));

    RegistryKey user(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\movanta2"), RegistryKey::View64);
    RegistryKey machine(RegistryKey::LocalMachine, QStringLiteral("Software\\Torvi\\movanta2"), RegistryKey::View64);
    QVERIFY2(user.setValue(QStringLiteral("language"), QStringLiteral("sk")), qPrintable(user.errorString()));
    // A successful call leaves errorString empty.
    QVERIFY(user.errorString().isEmpty());

    // The hives are kept apart.
    QVERIFY(!machine.exists());
    // Writing the user hive created no machine hive file.
    QVERIFY(!QFile::exists(RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View64)));
    QVERIFY2(machine.setValue(QStringLiteral("language"), QStringLiteral("de")), qPrintable(machine.errorString()));
    QCOMPARE(user.value(QStringLiteral("language")), QVariant(QStringLiteral("sk")));
    QCOMPARE(machine.value(QStringLiteral("language")), QVariant(QStringLiteral("de")));

    // The current user's registry is private; the machine's is readable by all.
    const QString userFile = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View64);
    const QString machineFile = RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View64);
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto all = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto anyWrite = QFileDevice::WriteGroup | QFileDevice::WriteOther;
    const auto notOwner = QFileDevice::ReadGroup | QFileDevice::ReadOther | anyWrite | QFileDevice::ExeGroup
        | QFileDevice::ExeOther;
    // The user's file must be exactly owner read and write, with nothing for group or others.
    QCOMPARE(QFileInfo(userFile).permissions() & (owner | notOwner), owner);
    // Its folder must grant group and others nothing.
    QCOMPARE(QFileInfo(QFileInfo(userFile).absolutePath()).permissions() & notOwner, QFileDevice::Permissions());
    // The machine file is readable by everyone but writable only by its owner.
    QCOMPARE(QFileInfo(machineFile).permissions() & (all | anyWrite), all);
    // No lock file is left behind once a write has finished.
    QVERIFY(!QFile::exists(userFile + QStringLiteral(".lock")));
}

void TestRegistry::valueRoundTrip_data()
{
    // Columns: the value written, the value read back, and the type tag stored in the file.
    // Unsigned numbers are stored as the signed number with the same bits: 4294967295u reads back
    // as -1 in a DWORD, and the largest 64-bit unsigned reads back as -1 in a QWORD. Bools and
    // doubles have no stored form of their own and come back as text.
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("type");

    // The explicit length keeps the leading NUL byte; the bytes include characters that JSON must
    // escape.
    const QByteArray binary("\x00\x01\xfe\xff\r\n{\"", 8);
    QTest::newRow("string") << QVariant(QStringLiteral("Hello")) << QVariant(QStringLiteral("Hello")) << "REG_SZ";
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString()) << "REG_SZ";
    QTest::newRow("unicode string") << QVariant(QStringLiteral("Nastavenia ľščťž \u4e2d\U0001F600"))
                                    << QVariant(QStringLiteral("Nastavenia ľščťž \u4e2d\U0001F600")) << "REG_SZ";
    QTest::newRow("string list") << QVariant(QStringList{ "a", "", "b c" }) << QVariant(QStringList{ "a", "", "b c" })
                                 << "REG_MULTI_SZ";
    QTest::newRow("empty list") << QVariant(QStringList()) << QVariant(QStringList()) << "REG_MULTI_SZ";
    QTest::newRow("variant list of strings") << QVariant(QVariantList{ QStringLiteral("x"), QStringLiteral("y") })
                                             << QVariant(QStringList{ "x", "y" }) << "REG_MULTI_SZ";
    QTest::newRow("int") << QVariant(42) << QVariant(42) << "REG_DWORD";
    QTest::newRow("negative int") << QVariant(-7) << QVariant(-7) << "REG_DWORD";
    QTest::newRow("int min") << QVariant(INT_MIN) << QVariant(INT_MIN) << "REG_DWORD";
    QTest::newRow("uint max") << QVariant(4294967295u) << QVariant(-1) << "REG_DWORD";
    QTest::newRow("long long") << QVariant(Q_INT64_C(-1234567890123456789)) << QVariant(Q_INT64_C(-1234567890123456789))
                               << "REG_QWORD";
    QTest::newRow("unsigned long long") << QVariant(Q_UINT64_C(18446744073709551615))
                                        << QVariant(qlonglong(-1)) << "REG_QWORD";
    // 2^53 + 1 is the first integer a double cannot hold, so a QWORD that passed through a double
    // would read back as 2^53.
    QTest::newRow("2^53 + 1") << QVariant(Q_INT64_C(9007199254740993)) << QVariant(Q_INT64_C(9007199254740993))
                              << "REG_QWORD";
    QTest::newRow("bytes") << QVariant(binary) << QVariant(binary) << "REG_BINARY";
    QTest::newRow("no bytes") << QVariant(QByteArray()) << QVariant(QByteArray()) << "REG_BINARY";
    QTest::newRow("bool") << QVariant(true) << QVariant(QStringLiteral("true")) << "REG_SZ";
    QTest::newRow("double") << QVariant(1.5) << QVariant(QStringLiteral("1.5")) << "REG_SZ";
}

void TestRegistry::valueRoundTrip()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, expected);
    QFETCH(QString, type);

    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Values"));
    QVERIFY2(key.setValue(QStringLiteral("v"), written), qPrintable(key.errorString()));
    // A new handle reads the value back, so the result comes from the file rather than from the
    // handle that wrote it.
    const QVariant read = RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Values")).value(QStringLiteral("v"));
    // Types are compared first, because QVariant equality alone may convert between types.
    QCOMPARE(read.typeId(), expected.typeId());
    QCOMPARE(read, expected);
    // The key was opened without a view, so its stored type is read from the native view's file.
    QCOMPARE(storedType(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView()),
                        QStringLiteral("Values"), QStringLiteral("v")),
             type);

    // Unsigned numbers come back through the unsigned conversions.
    if (written.typeId() == QMetaType::UInt)
        QCOMPARE(read.toUInt(), written.toUInt());
    if (written.typeId() == QMetaType::ULongLong)
        QCOMPARE(read.toULongLong(), written.toULongLong());

    // Replacing a value with one of another type replaces the type too.
    QVERIFY(key.setValue(QStringLiteral("V"), QStringLiteral("text")));
    QCOMPARE(key.value(QStringLiteral("v")), QVariant(QStringLiteral("text")));
    // Writing under "V" replaced "v": the name keeps its first spelling and there is still only
    // one name.
    QCOMPARE(key.valueNames(), QStringList{ "v" });
}

void TestRegistry::valuesWithoutStoredForm()
{
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Bad"));
    // An invalid variant, a QPoint and a list that mixes a string with a number have no stored
    // form. Each is refused before anything is written, so no hive file appears.
    for (const QVariant& value : { QVariant(), QVariant::fromValue(QPoint(1, 2)),
                                   QVariant(QVariantList{ QStringLiteral("a"), 5 }) }) {
        QVERIFY(!key.setValue(QStringLiteral("v"), value));
        QVERIFY(!key.errorString().isEmpty());
    }
    QVERIFY(!QFile::exists(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView())));
    // A later success clears the error.
    QVERIFY(key.setValue(QStringLiteral("v"), 1));
    QVERIFY(key.errorString().isEmpty());
}

void TestRegistry::namesIgnoreCase()
{
    RegistryKey first(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\Movanta2"));
    QVERIFY(first.setValue(QStringLiteral("Language"), QStringLiteral("sk")));

    // Forward slashes also separate levels, and key and value names match ignoring case.
    RegistryKey other(RegistryKey::CurrentUser, QStringLiteral("SOFTWARE/torvi/MOVANTA2"));
    QVERIFY(other.exists());
    QVERIFY(other.contains(QStringLiteral("LANGUAGE")));
    QCOMPARE(other.value(QStringLiteral("lAnGuAgE")), QVariant(QStringLiteral("sk")));
    QVERIFY(other.setValue(QStringLiteral("language"), QStringLiteral("en")));
    // Creating an existing key under another spelling adds nothing.
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("software\\TORVI")).create());

    // One key and one value, in the spelling they were created with.
    QCOMPARE(first.value(QStringLiteral("Language")), QVariant(QStringLiteral("en")));
    QCOMPARE(first.valueNames(), QStringList{ "Language" });
    QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QString()).subKeys(), QStringList{ "Software" });
    QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("software")).subKeys(), QStringList{ "Torvi" });
    QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("software\\torvi")).subKeys(),
             QStringList{ "Movanta2" });
    // path() keeps this handle's own spelling, with separators turned into backslashes.
    QCOMPARE(other.path(), QStringLiteral("SOFTWARE\\torvi\\MOVANTA2"));
}

// A large key read from its file and changed through the API: every name is
// found under any spelling of its case, the first spelling is kept, and
// removing entries in the middle leaves the others found.
void TestRegistry::manyNamesThatDifferOnlyInCase()
{
    constexpr int kKeys = 3000;
    // The first letter has upper- and lower-case forms outside ASCII, so toUpper and toLower
    // change it too.
    const auto name = [](int i) { return QStringLiteral("Čast%1Key").arg(i); };
    QJsonArray keys;
    QJsonArray values;
    for (int i = 0; i < kKeys; ++i) {
        // Each subkey holds its number as its default value, the one with the empty name. Each
        // value of Big holds the number as text. A lookup that lands on a neighbouring entry
        // therefore reads the wrong number.
        keys.append(QJsonObject{ { "name", name(i) }, { "keys", QJsonArray() },
                                 { "values", QJsonArray{ QJsonObject{ { "name", "" }, { "type", "REG_DWORD" }, { "data", i } } } } });
        values.append(QJsonObject{ { "name", name(i) }, { "type", "REG_SZ" }, { "data", QString::number(i) } });
    }
    const QJsonObject big{ { "name", "Big" }, { "keys", keys }, { "values", values } };
    // Written straight to the file, so all 3000 names enter through the file reader rather than
    // through setValue.
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    const QJsonObject root{ { "keys", QJsonArray{ big } } };
    QVERIFY(writeAll(file, QJsonDocument(root).toJson()));

    RegistryKey bigKey(RegistryKey::CurrentUser, QStringLiteral("big"));
    QStringList expected;
    for (int i = 0; i < kKeys; ++i)
        expected.append(name(i));
    QCOMPARE(bigKey.subKeys(), expected);
    // Subkeys and values are both listed in file order, under their stored spelling.
    QCOMPARE(bigKey.valueNames(), expected);
    for (int i = 0; i < kKeys; i += 7) {
        QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("BIG\\") + name(i).toUpper()).value(QString()),
                 QVariant(i));
        QCOMPARE(bigKey.value(name(i).toLower()), QVariant(QString::number(i)));
    }
    // A name that differs only by the missing number is not found.
    QVERIFY(!RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Big\\CastKey")).exists());

    // Writing under another spelling changes the one entry.
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("big\\") + name(5).toUpper())
                .setValue(QStringLiteral("DEFAULT"), 55));
    QVERIFY(bigKey.setValue(name(6).toLower(), QStringLiteral("six")));
    // Still 3000 subkeys and the same value names: both writes changed existing entries instead of
    // adding new ones.
    QCOMPARE(bigKey.subKeys().size(), kKeys);
    QCOMPARE(bigKey.valueNames(), expected);
    QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Big\\") + name(5)).value(QString()), QVariant(55));
    QCOMPARE(bigKey.value(name(6)), QVariant(QStringLiteral("six")));

    // Removing from the middle: the entries behind it are still found.
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("BIG\\") + name(1000).toLower()).removeKey());
    QVERIFY(bigKey.removeValue(name(1000).toUpper()));
    // expected was filled in index order, so index 1000 holds name(1000).
    expected.removeAt(1000);
    QCOMPARE(bigKey.subKeys(), expected);
    QCOMPARE(bigKey.valueNames(), expected);
    // Entries just before and after the removed one, one further on, and the last one are all
    // still found.
    for (const int i : { 999, 1001, 2000, kKeys - 1 }) {
        QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("big\\") + name(i).toLower()).value(QString()),
                 QVariant(i));
        QCOMPARE(bigKey.value(name(i).toUpper()), QVariant(QString::number(i)));
    }
    QVERIFY(!RegistryKey(RegistryKey::CurrentUser, QStringLiteral("big\\") + name(1000)).exists());
    QVERIFY(!bigKey.contains(name(1000)));

    // Names created again take the new spelling, at the end.
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("big\\") + name(1000).toLower()).create());
    // The recreated key goes to the end, under the lower-case spelling it was created with.
    QCOMPARE(bigKey.subKeys().last(), name(1000).toLower());
}

void TestRegistry::defaultValue_data()
{
    // Each row writes the default value under one of its spellings; all four rows are expected to
    // address the same value.
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("Default") << QStringLiteral("Default");
    QTest::newRow("default") << QStringLiteral("default");
    QTest::newRow("dot") << QStringLiteral(".");
}

void TestRegistry::defaultValue()
{
    QFETCH(QString, name);
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Classes\\mv2.test"));
    QVERIFY(key.setValue(name, QStringLiteral("descriptor.xml")));
    QVERIFY(key.setValue(QStringLiteral("Named"), 1));
    // Whichever spelling was written, every alias reads the same value.
    for (const QString& alias : { QString(), QStringLiteral("Default"), QStringLiteral(".") }) {
        QVERIFY(key.contains(alias));
        QCOMPARE(key.value(alias), QVariant(QStringLiteral("descriptor.xml")));
    }
    // The default value is listed as a null name, in order of creation, ahead of Named.
    QCOMPARE(key.valueNames(), (QStringList{ QString(), "Named" }));
    // Removing through an alias removes the empty-named value.
    QVERIFY(key.removeValue(QStringLiteral("Default")));
    QVERIFY(!key.contains(QString()));
    QCOMPARE(key.valueNames(), QStringList{ "Named" });
}

void TestRegistry::viewsKeptApart()
{
    // The native view follows this build's pointer size.
    QCOMPARE(RegistryKey::nativeView(), sizeof(void*) == 8 ? RegistryKey::View64 : RegistryKey::View32);
    QCOMPARE(RegistryKey(RegistryKey::LocalMachine, QString()).view(), RegistryKey::nativeView());

    for (const RegistryKey::Hive hive : { RegistryKey::CurrentUser, RegistryKey::LocalMachine }) {
        RegistryKey in32(hive, QStringLiteral("SOFTWARE\\Torvi\\movanta2"), RegistryKey::View32);
        RegistryKey in64(hive, QStringLiteral("SOFTWARE\\Torvi\\movanta2"), RegistryKey::View64);
        QVERIFY2(in32.setValue(QStringLiteral("language"), QStringLiteral("de")), qPrintable(in32.errorString()));
        // A value written only to the 32-bit view leaves the key missing in the 64-bit view.
        QVERIFY(!in64.exists());
        QVERIFY(!in64.contains(QStringLiteral("language")));
        QVERIFY(in64.value(QStringLiteral("language")).isNull());

        QVERIFY(in64.setValue(QStringLiteral("language"), QStringLiteral("en")));
        QCOMPARE(in32.value(QStringLiteral("language")), QVariant(QStringLiteral("de")));
        // A key opened without a view uses the native one, so it reads whichever view matches this
        // build.
        QCOMPARE(RegistryKey(hive, QStringLiteral("SOFTWARE\\Torvi\\movanta2")).value(QStringLiteral("language")),
                 QVariant(RegistryKey::nativeView() == RegistryKey::View64 ? QStringLiteral("en") : QStringLiteral("de")));

        // Removing the key in one view leaves the other view's key in place.
        QVERIFY(in32.removeKey());
        QVERIFY(!in32.exists());
        QVERIFY(in64.exists());
    }
}

void TestRegistry::missingKeyReads()
{
    // No hive file at all, then a hive file without the key.
    for (int round = 0; round < 2; ++round) {
        // The first round runs with no hive file. The create at its end writes the file, so the
        // second round reads a file that lacks the key.
        RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Missing"));
        QVERIFY(!key.exists());
        QVERIFY(!key.contains(QStringLiteral("v")));
        QVERIFY(key.value(QStringLiteral("v")).isNull());
        QCOMPARE(key.value(QStringLiteral("v"), 5), QVariant(5));
        QVERIFY(key.valueNames().isEmpty());
        QVERIFY(key.subKeys().isEmpty());
        QVERIFY(key.errorString().isEmpty());
        // The hive root always exists, with or without a file.
        QVERIFY(RegistryKey(RegistryKey::CurrentUser, QString()).exists());
        QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Software\\Other")).create());
    }
    // Creating the key in both rounds left it as one key.
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Software\\Other")).exists());
}

void TestRegistry::fullPaths_data()
{
    // Hive prefixes match in long or short form, ignoring case. Slashes, doubled separators and
    // trailing separators are normalised away. Other hives, a missing hive and an empty string
    // give an invalid handle, and their hive and path columns are unused.
    QTest::addColumn<QString>("fullPath");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("hive");
    QTest::addColumn<QString>("path");

    QTest::newRow("current user") << "HKEY_CURRENT_USER\\Software\\Classes" << true << int(RegistryKey::CurrentUser)
                                  << "Software\\Classes";
    QTest::newRow("short, slashes") << "HKCU/Software//Classes/" << true << int(RegistryKey::CurrentUser)
                                    << "Software\\Classes";
    QTest::newRow("local machine") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Torvi" << true << int(RegistryKey::LocalMachine)
                                   << "SOFTWARE\\Torvi";
    QTest::newRow("short, lower case") << "hklm\\SOFTWARE" << true << int(RegistryKey::LocalMachine) << "SOFTWARE";
    QTest::newRow("hive root") << "HKEY_CURRENT_USER" << true << int(RegistryKey::CurrentUser) << "";
    QTest::newRow("other hive") << "HKEY_CLASSES_ROOT\\.txt" << false << 0 << "";
    QTest::newRow("no hive") << "Software\\Classes" << false << 0 << "";
    QTest::newRow("empty") << "" << false << 0 << "";
}

void TestRegistry::fullPaths()
{
    QFETCH(QString, fullPath);
    QFETCH(bool, valid);
    QFETCH(int, hive);
    QFETCH(QString, path);

    // The view passed in is kept even by an invalid handle.
    RegistryKey key = RegistryKey::fromFullPath(fullPath, RegistryKey::View32);
    QCOMPARE(key.isValid(), valid);
    QCOMPARE(key.view(), RegistryKey::View32);
    if (valid) {
        QCOMPARE(int(key.hive()), hive);
        QCOMPARE(key.path(), path);
        // Opening the path without its first segment, the hive name, gives the same normalised
        // path.
        QCOMPARE(RegistryKey(key.hive(), fullPath.section(QRegularExpression(QStringLiteral("[/\\\\]")), 1)).path(), path);
        return;
    }
    // Every call on an invalid handle fails and says why.
    QVERIFY(!key.setValue(QStringLiteral("v"), 1));
    QVERIFY(!key.errorString().isEmpty());
    QVERIFY(!key.create());
    QVERIFY(!key.removeKey());
    QVERIFY(!key.removeValue(QStringLiteral("v")));
    QVERIFY(!key.exists());
    QCOMPARE(key.value(QStringLiteral("v"), 3), QVariant(3));
    QVERIFY(!key.errorString().isEmpty());
    // None of the failing calls created a hive file.
    QVERIFY(!QFile::exists(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View32)));
    QVERIFY(!QFile::exists(RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::View32)));
}

void TestRegistry::subKeysAndRemoveKey()
{
    const auto key = [](const QString& path) { return RegistryKey(RegistryKey::CurrentUser, path); };
    // A value on a deep key creates all of that key's missing parents.
    QVERIFY(key("Software\\Classes\\mv2.abc\\shell\\open\\command").setValue(QString(), QStringLiteral("run")));
    QVERIFY(key("Software\\Classes\\mv2.abc").setValue(QString(), QStringLiteral("Product")));
    QVERIFY(key("Software\\Classes\\.ozlo").setValue(QString(), QStringLiteral("mv2.abc")));
    QVERIFY(key("Software\\Classes\\mv2.def").create());
    QVERIFY(key("Software\\Classes").setValue(QStringLiteral("kept"), 1));

    // Subkeys are listed in the order they were first created, not sorted; sorted order would put
    // .ozlo first.
    QCOMPARE(key("Software\\Classes").subKeys(), (QStringList{ "mv2.abc", ".ozlo", "mv2.def" }));
    QCOMPARE(key("Software\\Classes\\mv2.abc").subKeys(), QStringList{ "shell" });
    QCOMPARE(key("Software\\Classes\\mv2.abc\\shell\\open\\command").subKeys(), QStringList());

    // The whole subtree goes, under whatever spelling it is named.
    RegistryKey group = key("SOFTWARE\\CLASSES\\MV2.ABC");
    // The whole subtree goes, while the parent's other subkeys and its values stay.
    QVERIFY2(group.removeKey(), qPrintable(group.errorString()));
    QVERIFY(!group.exists());
    QVERIFY(!key("Software\\Classes\\mv2.abc\\shell\\open\\command").exists());
    QCOMPARE(key("Software\\Classes").subKeys(), (QStringList{ ".ozlo", "mv2.def" }));
    QCOMPARE(key("Software\\Classes").value(QStringLiteral("kept")), QVariant(1));
    QCOMPARE(key("Software\\Classes\\.ozlo").value(QString()), QVariant(QStringLiteral("mv2.abc")));

    // A missing key is no error; a key below a missing key neither.
    QVERIFY(group.removeKey());
    QVERIFY(group.errorString().isEmpty());
    QVERIFY(key("Software\\Nothing\\Below").removeKey());

    // The hive root is never removed.
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    const QByteArray before = readAll(file);
    // The empty path, a lone backslash and a double slash all name the root. Each refusal leaves
    // the file byte for byte as it was.
    for (const QString& root : { QString(), QStringLiteral("\\"), QStringLiteral("//") }) {
        RegistryKey rootKey = key(root);
        QVERIFY(!rootKey.removeKey());
        QVERIFY(!rootKey.errorString().isEmpty());
    }
    QCOMPARE(readAll(file), before);
}

void TestRegistry::removeValue()
{
    RegistryKey key(RegistryKey::LocalMachine, QStringLiteral("SOFTWARE\\Torvi\\movanta2"));
    QVERIFY(key.setValue(QStringLiteral("language"), QStringLiteral("sk")));
    QVERIFY(key.setValue(QStringLiteral("other"), 2));

    QVERIFY(key.removeValue(QStringLiteral("LANGUAGE")));
    QVERIFY(!key.contains(QStringLiteral("language")));
    QCOMPARE(key.valueNames(), QStringList{ "other" });
    // The key remains after one of its values is removed.
    QVERIFY(key.exists());

    // Missing values and keys are no error.
    QVERIFY(key.removeValue(QStringLiteral("language")));
    QVERIFY(key.errorString().isEmpty());
    RegistryKey missing(RegistryKey::LocalMachine, QStringLiteral("SOFTWARE\\Nobody"));
    // Removing a value from a key that does not exist succeeds and does not create the key.
    QVERIFY(missing.removeValue(QStringLiteral("language")));
    QVERIFY(missing.errorString().isEmpty());
    QVERIFY(!missing.exists());
}

void TestRegistry::blockedStorage_data()
{
    QTest::addColumn<int>("hive");
    QTest::newRow("current user") << int(RegistryKey::CurrentUser);
    QTest::newRow("local machine") << int(RegistryKey::LocalMachine);
}

void TestRegistry::blockedStorage()
{
    // A file where the storage folder must go: no write can succeed, even
    // for the super-user.
    QFETCH(int, hive);
    const auto h = RegistryKey::Hive(hive);
    const QString folder = QFileInfo(RegistryKey::storageFile(h, RegistryKey::View64)).absolutePath();
    // A plain file sits at the storage folder's path, so the folder cannot be made.
    QVERIFY(writeAll(folder, "not a folder"));

    RegistryKey key(h, QStringLiteral("Software\\Blocked"), RegistryKey::View64);
    QVERIFY(!key.setValue(QStringLiteral("v"), 1));
    // The error names the blocking path in native separators.
    QVERIFY2(key.errorString().contains(QDir::toNativeSeparators(folder)), qPrintable(key.errorString()));
    QVERIFY(!key.create());
    QVERIFY(!key.errorString().isEmpty());
    // The blocking file is left untouched.
    QCOMPARE(readAll(folder), QByteArray("not a folder"));

    // A hive file that is a folder cannot be read, so nothing is written.
    QFile::remove(folder);
    // mkpath turns the hive file's own path into a folder.
    QVERIFY(QDir().mkpath(RegistryKey::storageFile(h, RegistryKey::View64)));
    // The read fails, gives the default, and sets an error.
    QVERIFY(key.value(QStringLiteral("v"), 9) == QVariant(9));
    QVERIFY(!key.errorString().isEmpty());
    // A write has to read the hive first, so it fails too, and its error names the hive file.
    QVERIFY(!key.setValue(QStringLiteral("v"), 1));
    QVERIFY2(key.errorString().contains(RegistryKey::storageFile(h, RegistryKey::View64)), qPrintable(key.errorString()));
}

void TestRegistry::readOnlyStorage()
{
    if (geteuid() == 0)
        QSKIP("the super-user may write into any folder");
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\ReadOnly"));
    QVERIFY(key.setValue(QStringLiteral("v"), 1));
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    const QString folder = QFileInfo(file).absolutePath();
    // The hive file stays writable by its owner, yet a write fails once the folder is read-only,
    // so a write also changes the folder.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool written = key.setValue(QStringLiteral("v"), 2);
    const QString error = key.errorString();
    // Restored before any check, since a failing QVERIFY returns at once and would skip this line.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written);
    QVERIFY2(error.contains(file), qPrintable(error));
    // The value written earlier is intact.
    QCOMPARE(key.value(QStringLiteral("v")), QVariant(1));
}

// A hive that another user could have written (its file or its folder
// open to others, as a umask of 000, a careless administrator or an entry
// of an access control list leaves it) names programs that would run as the
// reader: it is neither read nor written, and the error names what others
// can change. The all-users hive counts only while no one but its owner can
// write it.
void TestRegistry::storageThatOthersCanChangeIsIgnored_data()
{
    // folder chooses whether the change applies to the hive's folder or to the file itself. change
    // is an octal mode or ACL entries. For example, 0646 leaves the file writable by others but
    // not by the group, and that is enough to have it ignored.
    QTest::addColumn<int>("hive");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("change"); // a mode, or entries for setfacl -m
    QTest::newRow("all-users folder writable by all") << int(RegistryKey::LocalMachine) << true << "0777";
    QTest::newRow("all-users file writable by all") << int(RegistryKey::LocalMachine) << false << "0666";
    QTest::newRow("all-users file writable by others") << int(RegistryKey::LocalMachine) << false << "0646";
    QTest::newRow("all-users file writable through an ACL") << int(RegistryKey::LocalMachine) << false
                                                            << "u:nobody:rw";
    QTest::newRow("user's folder writable by all") << int(RegistryKey::CurrentUser) << true << "0777";
    QTest::newRow("user's folder writable through an ACL") << int(RegistryKey::CurrentUser) << true
                                                           << "g:daemon:rwx";
    QTest::newRow("user's file writable by all") << int(RegistryKey::CurrentUser) << false << "0666";
}

void TestRegistry::storageThatOthersCanChangeIsIgnored()
{
    QFETCH(int, hive);
    QFETCH(bool, folder);
    QFETCH(QString, change);
    const auto h = RegistryKey::Hive(hive);
    RegistryKey key(h, QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\sk.test.app"), RegistryKey::View64);
    QVERIFY2(key.setValue(QString(), QStringLiteral("/their/app.xml")), qPrintable(key.errorString()));
    const QString file = RegistryKey::storageFile(h, RegistryKey::View64);
    // The path that the error must name.
    const QString open = folder ? QFileInfo(file).absolutePath() : file;
    // Destroying the change undoes it, which reset() below does before the final checks.
    std::optional<testenv::AccessChange> opened;
    opened.emplace(open, change);
    QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
    // Kept, to show later that the refused write left the file alone.
    const QByteArray content = readAll(file);

    // The value written before the change is no longer seen, so the default comes back.
    QCOMPARE(key.value(QString(), QStringLiteral("none")), QVariant(QStringLiteral("none")));
    QVERIFY2(key.errorString().contains(QStringLiteral("is ignored: %1 can be changed by other users").arg(open)),
             qPrintable(key.errorString()));
    // The key, and its parent's list of subkeys, look as if the hive were empty.
    QVERIFY(!key.exists());
    QVERIFY(RegistryKey(h, QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products"), RegistryKey::View64)
                .subKeys()
                .isEmpty());
    QVERIFY(!key.setValue(QString(), QStringLiteral("/mine/app.xml")));
    QVERIFY2(key.errorString().contains(open), qPrintable(key.errorString()));
    QCOMPARE(readAll(file), content);

    // Closed again, it counts again.
    opened.reset();
    QCOMPARE(key.value(QString()), QVariant(QStringLiteral("/their/app.xml")));
    QVERIFY(key.errorString().isEmpty());
}

void TestRegistry::damagedFile_data()
{
    // Each row is a file the reader must refuse. 4294967296 is 2^32, one past the largest DWORD.
    // The last row has two keys whose names differ only in case, which a case-blind lookup cannot
    // tell apart.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("HKEY_CURRENT_USER\n[Software]\n");
    QTest::newRow("cut short") << QByteArray("{\"values\": [], \"keys\": [{\"name\": \"Software\", \"val");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("keys not a list") << QByteArray("{\"keys\": 5}");
    QTest::newRow("nameless key") << QByteArray("{\"keys\": [{\"values\": []}]}");
    QTest::newRow("unknown type") << QByteArray("{\"values\": [{\"name\": \"v\", \"type\": \"REG_LINK\", \"data\": \"\"}]}");
    QTest::newRow("dword too large")
        << QByteArray("{\"values\": [{\"name\": \"v\", \"type\": \"REG_DWORD\", \"data\": 4294967296}]}");
    QTest::newRow("dword as text")
        << QByteArray("{\"values\": [{\"name\": \"v\", \"type\": \"REG_DWORD\", \"data\": \"1\"}]}");
    QTest::newRow("bad base64")
        << QByteArray("{\"values\": [{\"name\": \"v\", \"type\": \"REG_BINARY\", \"data\": \"@@@\"}]}");
    QTest::newRow("same key twice")
        << QByteArray("{\"keys\": [{\"name\": \"Software\"}, {\"name\": \"SOFTWARE\"}]}");
}

void TestRegistry::damagedFile()
{
    QFETCH(QByteArray, content);
    // The damage is planted in the View32 file, leaving the View64 file free for the last check.
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View32);
    QVERIFY(writeAll(file, content));

    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software"), RegistryKey::View32);
    QCOMPARE(key.value(QStringLiteral("v"), QStringLiteral("fallback")), QVariant(QStringLiteral("fallback")));
    QVERIFY2(key.errorString().contains(file), qPrintable(key.errorString()));
    QVERIFY(!key.exists());
    // Every read reports the damage, not only the first one.
    QVERIFY(!key.errorString().isEmpty());
    QVERIFY(key.subKeys().isEmpty());
    QVERIFY(!key.errorString().isEmpty());

    // Nothing is written over the damaged file: its content may still be
    // rescued by hand.
    QVERIFY(!key.setValue(QStringLiteral("v"), 1));
    QVERIFY2(key.errorString().contains(file), qPrintable(key.errorString()));
    QVERIFY(!key.create());
    QVERIFY(!key.removeKey());
    QVERIFY(!key.removeValue(QStringLiteral("v")));
    QCOMPARE(readAll(file), content);

    // The other view is not affected.
    RegistryKey other(RegistryKey::CurrentUser, QStringLiteral("Software"), RegistryKey::View64);
    // The other view has its own file and works normally.
    QVERIFY(other.setValue(QStringLiteral("v"), 1));
    QCOMPARE(other.value(QStringLiteral("v")), QVariant(1));
}

void TestRegistry::lockHeldByOtherProcess()
{
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QProcess holder;
    // The helper takes the lock file next to the hive and prints "locked" once it holds it. The
    // write below starts only after that line has been read.
    holder.start(writerProgram(), { QStringLiteral("hold-lock"), file + QStringLiteral(".lock") });
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    // A live writer that keeps the lock makes writes fail after a while;
    // readers are not held up.
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Locked"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!key.setValue(QStringLiteral("v"), 1));
    QVERIFY2(key.errorString().contains(file), qPrintable(key.errorString()));
    // The write waited at least a second before giving up.
    QVERIFY(timer.elapsed() >= 1000);
    QVERIFY(key.value(QStringLiteral("v")).isNull());
    // Reads take no lock, so this read succeeds and clears the error.
    QVERIFY(key.errorString().isEmpty());

    // The lock of a writer that was killed does not block anybody.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    // The killed holder leaves its lock file behind; the file alone does not count as a held lock.
    QVERIFY(QFile::exists(file + QStringLiteral(".lock")));
    timer.restart();
    QVERIFY2(key.setValue(QStringLiteral("v"), 1), qPrintable(key.errorString()));
    // Bounded, so a write that waited out a stale lock as if it were held would fail.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(key.value(QStringLiteral("v")), QVariant(1));
}

// On a busy machine a writer may see one writer after another take the lock
// before it: as long as the holder changes, it waits on, here for longer
// than one holder may keep the lock. The writer is stopped while the lock
// changes hands, so that the next holder surely takes it first.
void TestRegistry::waiterBehindChangingHoldersWaitsOn()
{
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    // Starts a holder and waits until it reports the lock; the long limits allow for a slow
    // machine.
    const auto holdLock = [&](QProcess* holder) {
        holder->start(writerProgram(), {QStringLiteral("hold-lock"), file + QStringLiteral(".lock")});
        return holder->waitForStarted(120000) && holder->waitForReadyRead(120000)
            && holder->readLine().trimmed() == "locked";
    };
    QProcess first;
    QVERIFY(holdLock(&first));
    QProcess writer;
    // Given the count 1, the writer writes value0 = 0 after it reads the go line.
    writer.start(writerProgram(), {QStringLiteral("write"), QStringLiteral("cu"), QStringLiteral("Software\\Relay"),
                                   QStringLiteral("1")});
    QVERIFY2(writer.waitForStarted(120000), qPrintable(writer.errorString()));
    writer.write("go\n");
    QVERIFY(writer.waitForBytesWritten(120000));

    // Each holder keeps the lock for 6 of the 10 seconds that one may.
    QTest::qWait(6000);
    // SIGSTOP freezes the writer, so it cannot take the lock between the first holder's death and
    // the second holder's start.
    QCOMPARE(::kill(pid_t(writer.processId()), SIGSTOP), 0);
    first.kill();
    QVERIFY(first.waitForFinished(120000));
    QProcess second;
    QVERIFY(holdLock(&second));
    // When resumed, the writer finds a new holder. By the end of the next wait it has waited 12 s
    // in all, more than the 10 s one holder may keep the lock, so a waiter that counted from its
    // start would have given up.
    QCOMPARE(::kill(pid_t(writer.processId()), SIGCONT), 0);
    QTest::qWait(6000);
    // Still running means it kept waiting after the holder changed.
    QVERIFY2(writer.state() == QProcess::Running,
             qPrintable(QStringLiteral("the writer gave up: %1").arg(QString::fromLocal8Bit(writer.readAllStandardError()))));
    second.kill();
    QVERIFY(second.waitForFinished(120000));

    QVERIFY(writer.waitForFinished(120000));
    QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1: %2")
                            .arg(writer.exitCode())
                            .arg(QString::fromLocal8Bit(writer.readAllStandardError()))));
    // The writer's single value arrived once the last holder let go.
    QCOMPARE(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Software\\Relay")).value(QStringLiteral("value0")),
             QVariant(0));
}

void TestRegistry::concurrentWriters()
{
    constexpr int kWriters = 6;
    constexpr int kValues = 50;
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());

    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        auto process = std::make_unique<QProcess>();
        // Each writer has its own key and writes value0 through value49, holding 0 through 49.
        process->start(writerProgram(), { QStringLiteral("write"), QStringLiteral("cu"),
                                          QStringLiteral("Software\\Writers\\writer%1").arg(i),
                                          QString::number(kValues) });
        QVERIFY2(process->waitForStarted(), qPrintable(process->errorString()));
        writers.push_back(std::move(process));
    }
    // All start at once.
    for (auto& process : writers)
        process->write("go\n");

    // Meanwhile a reader always finds a whole file.
    RegistryKey reader(RegistryKey::CurrentUser, QStringLiteral("Software\\Writers"));
    int reads = 0;
    bool running = true;
    QElapsedTimer timer;
    timer.start();
    while (running) {
        // Four minutes at most, so a stuck writer fails the test instead of looping forever.
        QVERIFY2(timer.elapsed() < 240000, "the writers did not end within four minutes");
        reader.subKeys();
        // Any error here means a reader saw a partly written hive file.
        QVERIFY2(reader.errorString().isEmpty(), qPrintable(reader.errorString()));
        ++reads;
        running = false;
        for (auto& process : writers) {
            // waitForFinished(1) polls for at most a millisecond and lets QProcess notice the
            // exit. The loop goes on until every writer has stopped.
            if (process->state() != QProcess::NotRunning && !process->waitForFinished(1))
                running = true;
        }
    }
    for (auto& process : writers) {
        const QByteArray errors = process->readAllStandardError();
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                 qPrintable(QStringLiteral("writer ended with %1 (%2): %3")
                                .arg(process->exitCode())
                                .arg(process->exitStatus() == QProcess::NormalExit ? QStringLiteral("normal exit")
                                                                                   : QStringLiteral("crashed"),
                                     QString::fromLocal8Bit(errors))));
    }
    qDebug() << "reads while writing:" << reads;

    QCOMPARE(reader.subKeys().size(), kWriters);
    for (int i = 0; i < kWriters; ++i) {
        RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Writers\\writer%1").arg(i));
        QCOMPARE(key.valueNames().size(), kValues);
        for (int v = 0; v < kValues; ++v)
            QCOMPARE(key.value(QStringLiteral("value%1").arg(v)), QVariant(v));
    }
    // Every writer removed its lock file when it finished.
    QVERIFY(!QFile::exists(file + QStringLiteral(".lock")));
}

void TestRegistry::concurrentThreads()
{
    // Threads of one process wait for each other as separate processes do.
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    std::atomic<int> failures{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread opens its own handle, and the value names carry the thread number, so no
            // thread overwrites another's value.
            RegistryKey key(RegistryKey::LocalMachine, QStringLiteral("SOFTWARE\\Threads"));
            for (int v = 0; v < kValues; ++v) {
                if (!key.setValue(QStringLiteral("t%1v%2").arg(t).arg(v), v))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    // 100 names in all: no thread's write was lost to another thread's write of the same file.
    QCOMPARE(RegistryKey(RegistryKey::LocalMachine, QStringLiteral("SOFTWARE\\Threads")).valueNames().size(),
             kThreads * kValues);
}

// Every call sees the file as it is now, however it was changed since this
// process last read it.
void TestRegistry::changesOfTheFileAreSeenAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("another process writes") << QStringLiteral("process");
    QTest::newRow("replaced, same size") << QStringLiteral("replace");
    QTest::newRow("written in place") << QStringLiteral("in place");
    QTest::newRow("removed") << QStringLiteral("remove");
}

void TestRegistry::changesOfTheFileAreSeenAtOnce()
{
    QFETCH(QString, how);
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Seen"));
    // The hive with the one value in its stored form.
    const auto stored = [](int v) {
        // A whole hive file in which Software\Seen holds one DWORD v. For any single-digit v the
        // file has the same size.
        return R"({"keys": [{"name": "Software", "keys": [{"name": "Seen", "values": [{"name": "v", "type": "REG_DWORD", "data": )"
            + QByteArray::number(v) + "}]}]}]}";
    };

    // Puts a new file in place of the hive file; with `sameTime`, it gets
    // the replaced file's modification time.
    const auto replace = [&file](const QByteArray& content, bool sameTime) {
        struct stat before = {};
        // The old file's times are read before it is replaced. If it did not exist, the new file
        // keeps its own times.
        const bool existed = ::stat(QFile::encodeName(file).constData(), &before) == 0;
        const QString fresh = file + QStringLiteral(".new");
        if (!writeAll(fresh, content))
            return false;
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        // Gives the new file the old one's access and modification times, so neither size nor time
        // tells the two apart.
        if (sameTime && existed && ::utimensat(AT_FDCWD, QFile::encodeName(fresh).constData(), times, 0) != 0)
            return false;
        QFile::remove(file);
        // The new file takes the hive's path under a different inode from the file it replaced.
        return QFile::rename(fresh, file);
    };

    // Many rounds: a freed file's inode is soon handed to a new file, and
    // quick changes may share a time stamp.
    for (int round = 0; round < 20; ++round) {
        if (how == QLatin1String("process")) {
            QVERIFY2(key.setValue(QStringLiteral("v"), round), qPrintable(key.errorString()));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(round));
            QProcess writer;
            // The helper writes value0 through value(round+1), round + 2 values in all, from its
            // own process.
            writer.start(writerProgram(), { QStringLiteral("write"), QStringLiteral("cu"), QStringLiteral("Software\\Seen"),
                                            QString::number(round + 2) });
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            writer.write("go\n");
            writer.closeWriteChannel();
            QVERIFY(writer.waitForFinished(30000));
            QCOMPARE(writer.exitCode(), 0);
            // The helper's write is seen at once by this process's existing handle.
            QCOMPARE(key.value(QStringLiteral("value%1").arg(round + 1)), QVariant(round + 1));
            // The value this process wrote survives alongside the helper's values.
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(round));
        } else if (how == QLatin1String("replace")) {
            // One digit: the files have the same size, and the same time.
            QVERIFY(replace(stored(round % 10), false));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(round % 10));
            // Same size and same time as the file it replaces; only the content differs.
            QVERIFY(replace(stored((round + 1) % 10), true));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant((round + 1) % 10));
        } else if (how == QLatin1String("in place")) {
            QVERIFY2(key.setValue(QStringLiteral("v"), round), qPrintable(key.errorString()));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(round));
            // Overwrites the file in place, keeping its inode, with a number of a different
            // length.
            QVERIFY(writeAll(file, stored(1000 + round)));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(1000 + round));
        } else {
            QVERIFY2(key.setValue(QStringLiteral("v"), round), qPrintable(key.errorString()));
            QCOMPARE(key.value(QStringLiteral("v")), QVariant(round));
            // A removed file reads as an empty hive, not as an error.
            QVERIFY(QFile::remove(file));
            QVERIFY(!key.exists());
            QVERIFY(key.value(QStringLiteral("v")).isNull());
            QVERIFY(key.errorString().isEmpty());
        }
    }
}

void TestRegistry::keyDepth_data()
{
    // Rows around the 510-level limit, and one far past it.
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("fits");
    QTest::newRow("deepest") << 510 << true;
    QTest::newRow("one level deeper") << 511 << false;
    QTest::newRow("Windows' limit") << 512 << false;
    QTest::newRow("beyond Windows' limit") << 513 << false;
    QTest::newRow("far deeper") << 2000 << false;
}

// A key deeper than a hive file can hold is refused with the reason: the
// hive stays readable, by this process and by new ones, and writable.
void TestRegistry::keyDepth()
{
    QFETCH(int, depth);
    QFETCH(bool, fits);
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    RegistryKey kept(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\movanta2"));
    QVERIFY2(kept.setValue(QStringLiteral("language"), QStringLiteral("sk")), qPrintable(kept.errorString()));
    const QByteArray before = readAll(file);

    // A string list at the deepest level nests deepest in the file.
    const QString path = pathOfDepth(depth);
    RegistryKey deep(RegistryKey::CurrentUser, path);
    const QStringList items{ QStringLiteral("first"), QStringLiteral("second") };
    const bool written = deep.setValue(QStringLiteral("list"), items);
    if (fits) {
        QVERIFY2(written, qPrintable(deep.errorString()));
        QVERIFY(deep.errorString().isEmpty());
        QCOMPARE(deep.value(QStringLiteral("list")), QVariant(items));
        // A new process reads the deepest list too, its items one per line.
        QCOMPARE(readInNewProcess(path, QStringLiteral("list")), items.join(QLatin1Char('\n')));
    } else {
        QVERIFY(!written);
        // The error gives the depth and the limit.
        const QString reason = QStringLiteral("is %1 levels deep; keys can be at most 510 levels deep").arg(depth);
        QVERIFY2(deep.errorString().contains(reason), qPrintable(deep.errorString()));
        // The path in the message is cut to its first three levels and its last one; for example,
        // depth 511 shows Software\k2\k3\...\k511.
        QVERIFY2(deep.errorString().startsWith(QStringLiteral("Registry key \"Software\\k2\\k3\\...\\k%1\"").arg(depth)),
                 qPrintable(deep.errorString()));
        QVERIFY(!deep.create());
        QVERIFY2(deep.errorString().contains(reason), qPrintable(deep.errorString()));
        QVERIFY(!deep.exists());
        // The refused write left the file byte for byte unchanged.
        QCOMPARE(readAll(file), before);
    }

    // Whatever happened above, the rest of the hive stays readable by new processes and writable.
    QCOMPARE(readInNewProcess(QStringLiteral("Software\\Torvi\\movanta2"), QStringLiteral("language")),
             QStringLiteral("sk"));
    QVERIFY2(kept.setValue(QStringLiteral("language"), QStringLiteral("de")), qPrintable(kept.errorString()));
    QCOMPARE(readInNewProcess(QStringLiteral("Software\\Torvi\\movanta2"), QStringLiteral("language")),
             QStringLiteral("de"));
}

// Hive files are written without indentation, whose size grows with the
// square of the depth.
void TestRegistry::filesAreCompact()
{
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    RegistryKey deep(RegistryKey::CurrentUser, pathOfDepth(500));
    // Goes through setValue, so the file checked below is one the store itself wrote.
    QVERIFY2(deep.setValue(QStringLiteral("v"), QStringLiteral("deep")), qPrintable(deep.errorString()));
    const QByteArray content = readAll(file);
    // The file equals its compact re-encoding, so it holds no indentation or line breaks.
    QCOMPARE(content, QJsonDocument::fromJson(content).toJson(QJsonDocument::Compact));
    // A 500-level key must fit in 64 KiB.
    QVERIFY2(content.size() < 64 * 1024, qPrintable(QString::number(content.size())));
}

// Files written with indentation, as earlier versions did, are read and
// changed as before.
void TestRegistry::indentedFileIsRead()
{
    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    const QByteArray indented = QJsonDocument::fromJson(
        R"({"values": [], "keys": [{"name": "Software", "keys": [{"name": "Torvi", "values": [{"name": "language", "type": "REG_SZ", "data": "sk"}, {"name": "n", "type": "REG_DWORD", "data": 7}]}]}]})")
                                    .toJson(QJsonDocument::Indented);
    // Confirms that the planted file really is indented.
    QVERIFY(indented.contains("\n    "));
    QVERIFY(writeAll(file, indented));

    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi"));
    QCOMPARE(key.value(QStringLiteral("language")), QVariant(QStringLiteral("sk")));
    QCOMPARE(key.value(QStringLiteral("n")), QVariant(7));
    QVERIFY(key.errorString().isEmpty());
    // A write to an indented file succeeds. New processes then read both the untouched value and
    // the changed one.
    QVERIFY2(key.setValue(QStringLiteral("n"), 8), qPrintable(key.errorString()));
    QCOMPARE(readInNewProcess(QStringLiteral("Software\\Torvi"), QStringLiteral("language")), QStringLiteral("sk"));
    QCOMPARE(readInNewProcess(QStringLiteral("Software\\Torvi"), QStringLiteral("n")), QStringLiteral("8"));
}

MOVANTA_TEST_MAIN_CORE(TestRegistry)
#include "tst_registry.moc"
