// movanta2-reg, run as its own process against the test's HOME and
// ProgramData, checked through platform::RegistryKey.
#include "platform/registry.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <unistd.h>

using platform::RegistryKey;

namespace {

// Key in the machine hive that most rows use, written with the short root HKLM so the checks also
// cover the tool expanding it to HKEY_LOCAL_MACHINE in its output and messages.
const QString kVarqoKey = QStringLiteral("HKLM\\SOFTWARE\\Torvi\\Movanta2\\Varqo");

// Runs the tool binary from testenv::binDir() to its end with a 30000 ms limit. The default
// environment is read on each call, after init() has already put the test's HOME and ProgramData
// into this process, so the tool sees the same hives as RegistryKey here.
testenv::Run regTool(const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return testenv::runToEnd(testenv::binDir() + QStringLiteral("/movanta2-reg"), arguments, environment, 30000);
}

// Owner read, write and execute; this is how machineHiveNotWritable hands back folders it made
// read-only.
const QFileDevice::Permissions kOpenFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

// Each slot starts the tool as a separate process, then checks its exit code, its stdout and
// stderr text, and the hive files it left, both through RegistryKey and as raw bytes.
class TestRegTool : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void addThenQuery_data();
    void addThenQuery();
    void queryListsValuesAndSubKeys();
    void existingValueNeedsForce();
    void deleteValue();
    void badArguments_data();
    void badArguments();
    void damagedHiveIsLeftAlone();
    void machineHiveNotWritable_data();
    void machineHiveNotWritable();
};

// Runs before every row. It points HOME and ProgramData at the test folders, then deletes both
// registry folders so each row starts with no hive file at all. Permissions are reset before the
// delete: a folder left read-only by an aborted machineHiveNotWritable row could not be emptied
// otherwise.
void TestRegTool::init()
{
    qputenv("HOME", QFile::encodeName(testenv::home()));
    qputenv("ProgramData", QFile::encodeName(testenv::programData()));
    QFile::setPermissions(testenv::programData(), kOpenFolder);
    for (const QString& dir : { testenv::home() + QStringLiteral("/.movanta2-registry"),
                                testenv::programData() + QStringLiteral("/movanta2-registry") }) {
        QFile::setPermissions(dir, kOpenFolder);
        QDir(dir).removeRecursively();
    }
}

// Each row holds the options added after the name, the hive and view the value must land in, the
// QVariant RegistryKey must read back, and the text the query prints after the value name. For
// example, "dword in hex" passes 0xFFFFFFFF, reads back as the signed int -1, and is shown again
// as 0xffffffff.
void TestRegTool::addThenQuery_data()
{
    QTest::addColumn<QString>("keyName");
    QTest::addColumn<QStringList>("options"); // after "add <key> /v <name>"
    QTest::addColumn<int>("hive");
    QTest::addColumn<int>("view");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown"); // the value's line in the query output

    const int lm = RegistryKey::LocalMachine;
    const int cu = RegistryKey::CurrentUser;
    const int native = RegistryKey::nativeView();
    // In this C++ literal, \\0 is a backslash followed by a zero, the two-character separator the
    // tool splits the data on; it is not a NUL character.
    QTest::addRow("allowed origins")
        << kVarqoKey
        << QStringList{ "/t", "REG_MULTI_SZ", "/d", "https://app.example.sk\\0https://intranet.example.sk:8443", "/f" }
        << lm << native
        << QVariant(QStringList{ "https://app.example.sk", "https://intranet.example.sk:8443" })
        << QStringLiteral("REG_MULTI_SZ    https://app.example.sk\\0https://intranet.example.sk:8443");
    // A separator at the end adds no empty last item, and the type name is accepted in lower case.
    QTest::addRow("one entry, trailing separator")
        << kVarqoKey << QStringList{ "/t", "reg_multi_sz", "/d", "https://app.example.sk\\0" } << lm << native
        << QVariant(QStringList{ "https://app.example.sk" }) << QStringLiteral("REG_MULTI_SZ    https://app.example.sk");
    // Empty data gives an empty list; the query line then ends right after the type and its four
    // blanks.
    QTest::addRow("empty list") << kVarqoKey << QStringList{ "/t", "REG_MULTI_SZ", "/d", "" } << lm << native
                                << QVariant(QStringList()) << QStringLiteral("REG_MULTI_SZ    ");
    QTest::addRow("string separated by ;")
        << QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Torvi\\Movanta2\\Varqo")
        << QStringList{ "/t", "REG_SZ", "/d", "https://a.example;https://b.example" } << lm << native
        << QVariant(QStringLiteral("https://a.example;https://b.example"))
        << QStringLiteral("REG_SZ    https://a.example;https://b.example");
    QTest::addRow("string is the default type")
        << QStringLiteral("HKCU\\Software\\Torvi") << QStringList{ "/d", "Ľudovít Štúr" } << cu << native
        << QVariant(QStringLiteral("Ľudovít Štúr")) << QStringLiteral("REG_SZ    Ľudovít Štúr");
    // With neither /t nor /d given, an empty REG_SZ is stored.
    QTest::addRow("no data") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Torvi") << QStringList() << cu << native
                             << QVariant(QString()) << QStringLiteral("REG_SZ    ");
    QTest::addRow("dword") << QStringLiteral("HKCU\\Software\\Torvi") << QStringList{ "/t", "REG_DWORD", "/d", "42" }
                           << cu << native << QVariant(42) << QStringLiteral("REG_DWORD    0x2a");
    QTest::addRow("dword in hex") << QStringLiteral("HKCU\\Software\\Torvi")
                                  << QStringList{ "/t", "REG_DWORD", "/d", "0xFFFFFFFF" } << cu << native
                                  << QVariant(-1) << QStringLiteral("REG_DWORD    0xffffffff");
    // The view column is the exact view the value must be in; /reg:32 and /reg:64 override the
    // native view that the other rows expect.
    QTest::addRow("32-bit view") << kVarqoKey << QStringList{ "/d", "x", "/reg:32" } << lm
                                 << int(RegistryKey::View32) << QVariant(QStringLiteral("x"))
                                 << QStringLiteral("REG_SZ    x");
    QTest::addRow("64-bit view, options in any case")
        << kVarqoKey << QStringList{ "/D", "x", "/REG:64", "/T", "REG_SZ" } << lm << int(RegistryKey::View64)
        << QVariant(QStringLiteral("x")) << QStringLiteral("REG_SZ    x");
}

// Adds the value, reads it through RegistryKey in the row's view, checks that the opposite view
// lacks it, and then queries it back.
void TestRegTool::addThenQuery()
{
    QFETCH(QString, keyName);
    QFETCH(QStringList, options);
    QFETCH(int, hive);
    QFETCH(int, view);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);

    // The name is always AllowedOrigins. The row's options follow it, so their order and letter
    // case vary from row to row.
    const testenv::Run added = regTool(QStringList{ "add", keyName, "/v", "AllowedOrigins" } + options);
    QVERIFY2(added.finished && added.exitCode == 0, added.output().constData());
    // Success must leave stderr empty.
    QVERIFY2(added.err.isEmpty(), added.err.constData());

    // fromFullPath parses the same root spelling the tool got, so this also checks that both parse
    // it into the same hive.
    const RegistryKey key = RegistryKey::fromFullPath(keyName, RegistryKey::View(view));
    QCOMPARE(int(key.hive()), hive);
    QCOMPARE(key.value(QStringLiteral("AllowedOrigins")), stored);
    QVERIFY2(key.errorString().isEmpty(), qPrintable(key.errorString()));
    // The other view holds nothing.
    const RegistryKey other = RegistryKey::fromFullPath(
        keyName, view == RegistryKey::View32 ? RegistryKey::View64 : RegistryKey::View32);
    // For the native rows the opposite view is View32 unless native is View32 itself, so any write
    // the tool makes into both views fails here.
    QVERIFY(!other.contains(QStringLiteral("AllowedOrigins")));

    // The name is given in lower case. The query must still find the value, and the expected line
    // below shows it under its stored spelling.
    QStringList queryArguments{ "query", keyName, "/v", "allowedorigins" };
    // Only /reg:32 is passed on. The /reg:64 row is queried without a view option, so it expects
    // the default view to reach the 64-bit data.
    if (options.contains(QStringLiteral("/reg:32")))
        queryArguments << QStringLiteral("/reg:32");
    const testenv::Run queried = regTool(queryArguments);
    QVERIFY2(queried.finished && queried.exitCode == 0, queried.output().constData());
    // The header uses the long root name, whatever root was typed, followed by the path exactly as
    // RegistryKey holds it.
    const QString full = (hive == RegistryKey::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE\\")
                                                            : QStringLiteral("HKEY_CURRENT_USER\\"))
        + key.path();
    // The exact layout: an empty line, the key, one indented value line with four blanks between
    // fields, and a closing empty line.
    QCOMPARE(QString::fromUtf8(queried.out), QStringLiteral("\n%1\n    AllowedOrigins    %2\n\n").arg(full, shown));
}

// Values and a subkey are written directly, then the key is queried in lower case without /v,
// which lists every value before the subkeys.
void TestRegTool::queryListsValuesAndSubKeys()
{
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi"));
    // An empty name is the key's default value; the query prints it as (Default).
    QVERIFY(key.setValue(QString(), QStringLiteral("default")));
    QVERIFY(key.setValue(QStringLiteral("Count"), 7));
    QVERIFY(RegistryKey(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\Movanta2")).create());

    const testenv::Run queried = regTool({ "query", "hkcu\\software\\torvi" });
    QVERIFY2(queried.finished && queried.exitCode == 0, queried.output().constData());
    // The header keeps the path as typed in the query ("software\\torvi"), while the subkey line
    // adds the subkey's stored name to that typed path.
    QCOMPARE(QString::fromUtf8(queried.out),
             QStringLiteral("\nHKEY_CURRENT_USER\\software\\torvi\n"
                            "    (Default)    REG_SZ    default\n"
                            "    Count    REG_DWORD    0x7\n"
                            "\n"
                            "HKEY_CURRENT_USER\\software\\torvi\\Movanta2\n"));

    // A missing key and a missing value each give exit code 1 with the same message.
    for (const QStringList& missing : { QStringList{ "query", "HKCU\\Software\\Nothing" },
                                        QStringList{ "query", "HKCU\\Software\\Torvi", "/v", "Nothing" } }) {
        const testenv::Run notFound = regTool(missing);
        QVERIFY(notFound.finished);
        QCOMPARE(notFound.exitCode, 1);
        QVERIFY2(notFound.err.contains("unable to find the specified registry key or value"), notFound.err.constData());
    }
}

// Checks that an add over an existing value is refused without /f, even when the name differs only
// in letter case, and that /f replaces it.
void TestRegTool::existingValueNeedsForce()
{
    const QStringList first{ "add", kVarqoKey, "/v", "AllowedOrigins", "/t", "REG_MULTI_SZ", "/d", "https://a.example" };
    const testenv::Run added = regTool(first);
    QVERIFY2(added.finished && added.exitCode == 0, added.output().constData());
    const RegistryKey key = RegistryKey::fromFullPath(kVarqoKey);
    // A byte snapshot of the machine hive file, so the refused add is shown to leave the file
    // untouched, not just the value.
    const QString file = RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::nativeView());
    const QByteArray before = testenv::readBytes(file);

    // Without /f nothing is asked and nothing changes, whatever the spelling.
    const QStringList second{ "add", kVarqoKey, "/v", "allowedORIGINS", "/t", "REG_MULTI_SZ", "/d", "https://b.example" };
    // Same name in another letter case, so the earlier value counts as existing.
    const testenv::Run refused = regTool(second);
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("ERROR: Value allowedORIGINS exists in "
                                  "HKEY_LOCAL_MACHINE\\SOFTWARE\\Torvi\\Movanta2\\Varqo; nothing was changed. "
                                  "Add /f to overwrite it."),
             refused.err.constData());
    QCOMPARE(testenv::readBytes(file), before);
    // The same key object reads the file again after the tool ran, so it sees the tool's writes.
    QCOMPARE(key.value(QStringLiteral("AllowedOrigins")), QVariant(QStringList{ "https://a.example" }));

    const testenv::Run replaced = regTool(second + QStringList{ "/f" });
    QVERIFY2(replaced.finished && replaced.exitCode == 0, replaced.output().constData());
    QCOMPARE(key.value(QStringLiteral("AllowedOrigins")), QVariant(QStringList{ "https://b.example" }));
}

// Delete also needs /f. Once the value is gone, a second forced delete fails with the not-found
// error, and so does a query.
void TestRegTool::deleteValue()
{
    RegistryKey key = RegistryKey::fromFullPath(kVarqoKey);
    QVERIFY(key.setValue(QStringLiteral("AllowedOrigins"), QStringList{ "https://a.example" }));
    QVERIFY(key.setValue(QStringLiteral("Other"), QStringLiteral("kept")));

    const testenv::Run refused = regTool({ "delete", kVarqoKey, "/v", "AllowedOrigins" });
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("Add /f to delete it."), refused.err.constData());
    QVERIFY(key.contains(QStringLiteral("AllowedOrigins")));

    const testenv::Run deleted = regTool({ "delete", kVarqoKey, "/v", "AllowedOrigins", "/f" });
    QVERIFY2(deleted.finished && deleted.exitCode == 0, deleted.output().constData());
    QVERIFY(!key.contains(QStringLiteral("AllowedOrigins")));
    // Only the named value is removed; other values in the key stay.
    QCOMPARE(key.value(QStringLiteral("Other")), QVariant(QStringLiteral("kept")));

    const testenv::Run again = regTool({ "delete", kVarqoKey, "/v", "AllowedOrigins", "/f" });
    QVERIFY(again.finished);
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("ERROR: The system was unable to find the specified registry key or value."),
             again.err.constData());
    const testenv::Run queried = regTool({ "query", kVarqoKey, "/v", "AllowedOrigins" });
    QCOMPARE(queried.exitCode, 1);
}

// Each message is matched as a substring of stderr, so the rows may name just the distinctive
// part.
void TestRegTool::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::addRow("nothing") << QStringList() << QStringLiteral("ERROR: Invalid syntax: no operation given");
    QTest::addRow("unknown operation") << QStringList{ "copy", kVarqoKey }
                                       << QStringLiteral("unknown operation \"copy\" (add, query or delete)");
    QTest::addRow("no key") << QStringList{ "add" } << QStringLiteral("no key given");
    QTest::addRow("unknown root")
        << QStringList{ "add", "HKEY_CLASSES_ROOT\\Software\\Torvi", "/v", "x", "/d", "y" }
        << QStringLiteral("unknown root in \"HKEY_CLASSES_ROOT\\Software\\Torvi\" (HKLM, HKCU, HKEY_LOCAL_MACHINE or "
                          "HKEY_CURRENT_USER)");
    QTest::addRow("no root") << QStringList{ "add", "SOFTWARE\\Torvi", "/v", "x" }
                             << QStringLiteral("unknown root in \"SOFTWARE\\Torvi\"");
    QTest::addRow("unknown type") << QStringList{ "add", kVarqoKey, "/v", "x", "/t", "REG_EXPAND_SZ", "/d", "y" }
                                  << QStringLiteral("unknown type \"REG_EXPAND_SZ\" (REG_SZ, REG_MULTI_SZ or REG_DWORD)");
    QTest::addRow("dword not a number") << QStringList{ "add", kVarqoKey, "/v", "x", "/t", "REG_DWORD", "/d", "ten" }
                                        << QStringLiteral("\"ten\" is not a REG_DWORD number");
    // 4294967296 is 2^32, one past the largest unsigned 32-bit number.
    QTest::addRow("dword too large")
        << QStringList{ "add", kVarqoKey, "/v", "x", "/t", "REG_DWORD", "/d", "4294967296" }
        << QStringLiteral("\"4294967296\" is not a REG_DWORD number");
    // Negative text is refused, although a stored 0xFFFFFFFF reads back as -1.
    QTest::addRow("dword negative") << QStringList{ "add", kVarqoKey, "/v", "x", "/t", "REG_DWORD", "/d", "-1" }
                                    << QStringLiteral("\"-1\" is not a REG_DWORD number");
    QTest::addRow("add without a name") << QStringList{ "add", kVarqoKey, "/d", "y" }
                                        << QStringLiteral("add needs /v <Name>");
    QTest::addRow("delete without a name") << QStringList{ "delete", kVarqoKey, "/f" }
                                           << QStringLiteral("delete needs /v <Name>");
    QTest::addRow("option without its value") << QStringList{ "add", kVarqoKey, "/v", "x", "/d" }
                                              << QStringLiteral("/d needs a value");
    QTest::addRow("option twice") << QStringList{ "add", kVarqoKey, "/v", "x", "/v", "y" }
                                  << QStringLiteral("/v given twice");
    QTest::addRow("both views") << QStringList{ "add", kVarqoKey, "/v", "x", "/reg:32", "/reg:64" }
                                << QStringLiteral("both /reg:32 and /reg:64 given");
    QTest::addRow("unknown option") << QStringList{ "add", kVarqoKey, "/v", "x", "/s", "," }
                                    << QStringLiteral("unexpected argument \"/s\"");
    // /d is known to add, but query does not accept it.
    QTest::addRow("data for query") << QStringList{ "query", kVarqoKey, "/d", "y" }
                                    << QStringLiteral("unexpected argument \"/d\"");
}

// Every bad command must exit 1, print nothing on stdout, and create no storage file for either
// hive in either view. This relies on init() having removed the registry folders.
void TestRegTool::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const testenv::Run run = regTool(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Nothing was written anywhere.
    for (const auto hive : { RegistryKey::CurrentUser, RegistryKey::LocalMachine }) {
        for (const auto view : { RegistryKey::View32, RegistryKey::View64 })
            QVERIFY(!QFileInfo::exists(RegistryKey::storageFile(hive, view)));
    }
}

// A hive whose JSON holds one key name twice, differing only in case. Every operation, including
// the add forced with /f, must exit 1, name the file, and leave its bytes exactly as they were.
void TestRegTool::damagedHiveIsLeftAlone()
{
    // A key name twice, as a hand edit may leave it.
    const QByteArray damaged("{\"keys\": [{\"name\": \"SOFTWARE\"}, {\"name\": \"Software\"}]}");
    const QString file = RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::nativeView());
    QVERIFY(testenv::writeFile(file, damaged));

    for (const QStringList& arguments : { QStringList{ "add", kVarqoKey, "/v", "AllowedOrigins", "/d", "x", "/f" },
                                          QStringList{ "query", kVarqoKey },
                                          QStringList{ "delete", kVarqoKey, "/v", "AllowedOrigins", "/f" } }) {
        const testenv::Run run = regTool(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("ERROR: Registry file " + QFile::encodeName(file) + " is damaged"),
                 run.err.constData());
        QCOMPARE(testenv::readBytes(file), damaged);
    }
}

// Two ways the machine hive can be unwritable: its folder exists but is read-only, or the folder
// is missing and ProgramData is read-only, so it cannot be made.
void TestRegTool::machineHiveNotWritable_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::addRow("registry folder read-only") << true;
    QTest::addRow("no registry folder, ProgramData read-only") << false;
}

// The error must name the hive file and the folder that needs write access: the registry folder in
// the first row, ProgramData in the second.
void TestRegTool::machineHiveNotWritable()
{
    QFETCH(bool, folderExists);
    // The super-user bypasses permission bits, so the denial cannot be produced.
    if (geteuid() == 0)
        QSKIP("the super-user may write into any folder");
    const QString file = RegistryKey::storageFile(RegistryKey::LocalMachine, RegistryKey::nativeView());
    const QString folder = QFileInfo(file).absolutePath();
    QByteArray before;
    if (folderExists) {
        // Writing a value first creates the folder and the file, so the snapshot has real content
        // to compare against.
        QVERIFY(RegistryKey::fromFullPath(kVarqoKey).setValue(QStringLiteral("AllowedOrigins"), QStringLiteral("old")));
        before = testenv::readBytes(file);
        // Read and execute for the owner and others, with no write bit for anyone.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    } else {
        QVERIFY(QFile::setPermissions(testenv::programData(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    const testenv::Run run = regTool({ "add", kVarqoKey, "/v", "AllowedOrigins", "/t", "REG_MULTI_SZ", "/d",
                                       "https://app.example.sk", "/f" });
    // Permissions are restored before any check, because a failing QVERIFY returns at once and
    // would leave the folder locked.
    QFile::setPermissions(folderExists ? folder : testenv::programData(), kOpenFolder);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QString error = QString::fromUtf8(run.err);
    QVERIFY2(error.startsWith(QStringLiteral("ERROR: Access is denied. ")), qPrintable(error));
    // Matching without the first letter accepts both "Permission" and "permission".
    QVERIFY2(error.contains(QStringLiteral("ermission denied")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Writing HKEY_LOCAL_MACHINE (file %1) needs write access to folder %2: "
                                           "run movanta2-reg as root.")
                                .arg(file, folderExists ? folder : testenv::programData())),
             qPrintable(error));
    QCOMPARE(testenv::readBytes(file), before);

    // The user's own hive is still written.
    const testenv::Run user = regTool({ "add", "HKCU\\Software\\Torvi\\Movanta2\\Varqo", "/v", "AllowedOrigins",
                                        "/t", "REG_MULTI_SZ", "/d", "https://app.example.sk" });
    QVERIFY2(user.finished && user.exitCode == 0, user.output().constData());
}

MOVANTA_TEST_MAIN_CORE(TestRegTool)
#include "tst_regtool.moc"
