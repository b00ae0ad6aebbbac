#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include "platform/lasterror.h"
#include "testenvironment.h"
#include "utils/fileerror.h"

class TestFileError : public QObject
{
    Q_OBJECT

private slots:
    void errorNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << QStringLiteral("No Error");
        QTest::newRow("open") << int(QFileDevice::OpenError) << QStringLiteral("Open Error");
        QTest::newRow("timeout") << int(QFileDevice::TimeOutError) << QStringLiteral("TimeOut Error");
        QTest::newRow("copy") << 14 << QStringLiteral("Copy Error");
        QTest::newRow("15") << 15 << QStringLiteral("Unknown Error");
        QTest::newRow("-1") << -1 << QStringLiteral("Unknown Error");
    }

    void errorNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QCOMPARE(FileError::errorName(kind), name);
    }

    // User text by kind, followed by the reason that the errno selects.
    void userTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("errnoValue");
        QTest::addColumn<QString>("text");
        const QString f = QStringLiteral("/data/a.txt");
        QTest::newRow("open, access denied") << int(QFileDevice::OpenError) << 13
            << QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\". Dôvod: Prístup odmietnutý.").arg(f);
        QTest::newRow("remove, not found") << int(QFileDevice::RemoveError) << 2
            << QStringLiteral("Nepodarilo sa odstrániť súbor \"%1\". Dôvod: Súbor alebo adresár nebol nájdený.").arg(f);
        QTest::newRow("remove, I/O error has no reason") << int(QFileDevice::RemoveError) << 5
            << QStringLiteral("Nepodarilo sa odstrániť súbor \"%1\".").arg(f);
        QTest::newRow("read, EPERM") << int(QFileDevice::ReadError) << 1
            << QStringLiteral("Čítanie zo súboru \"%1\" zlyhalo. Dôvod: Prístup odmietnutý.").arg(f);
        QTest::newRow("write, disk full") << int(QFileDevice::WriteError) << 28
            << QStringLiteral("Zápis do súboru \"%1\" zlyhal. Dôvod: Nedostatok voľného miesta.").arg(f);
        QTest::newRow("rename, exists") << int(QFileDevice::RenameError) << 17
            << QStringLiteral("Nepodarilo sa premenovať súbor \"%1\". Dôvod: Súbor alebo adresár už existuje.").arg(f);
        QTest::newRow("copy, invalid name") << int(QFileDevice::CopyError) << 22
            << QStringLiteral("Nepodarilo sa skopírovať súbor \"%1\". Dôvod: Neplatný názov súboru alebo adresára.").arg(f);
        QTest::newRow("other kind, read-only") << int(QFileDevice::ResizeError) << 30
            << QStringLiteral("Práca so súborom \"%1\" zlyhala. Dôvod: Súbor je len na čítanie.").arg(f);
        QTest::newRow("unspecified, in use") << int(QFileDevice::UnspecifiedError) << 139
            << QStringLiteral("Práca so súborom \"%1\" zlyhala. Dôvod: Súbor je používaný iným procesom.").arg(f);
        QTest::newRow("errno 0") << int(QFileDevice::OpenError) << 0
            << QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".").arg(f);
    }

    void userTexts()
    {
        QFETCH(int, kind);
        QFETCH(int, errnoValue);
        QFETCH(QString, text);
        const FileError error(QStringLiteral("/data/a.txt"), errnoValue, kind, QStringLiteral("why"), QString(),
                              UserMessage());
        QVERIFY(!error.isOk());
        QCOMPARE(error.userMessage().text, text);
        QVERIFY(error.userMessage().advice.isEmpty());
    }

    void developerMessage()
    {
        const FileError plain(QStringLiteral("/data/a.txt"), 13, QFileDevice::OpenError, QStringLiteral("denied"),
                              QString(), UserMessage());
        QCOMPARE(plain.getDevMessage(), QStringLiteral("Open Error occurred on file \"/data/a.txt\". Reason: denied"));

        const FileError withContext(QStringLiteral("/x"), 0, QFileDevice::ReadError, QStringLiteral("r"),
                                    QStringLiteral("  Loading settings \t"), UserMessage());
        QCOMPARE(withContext.getDevMessage(), QStringLiteral("Loading settings: Read Error occurred on file \"/x\". Reason: r"));

        // Place markers inside the file name and the reason stay as they are.
        const FileError markers(QStringLiteral("/tmp/%1%2.txt"), 0, QFileDevice::WriteError, QStringLiteral("no %1 space"),
                                QString(), UserMessage());
        QCOMPARE(markers.getDevMessage(),
                 QStringLiteral("Write Error occurred on file \"/tmp/%1%2.txt\". Reason: no %1 space"));
    }

    void callersUserMessage()
    {
        const FileError kept(QStringLiteral("/x"), 2, QFileDevice::OpenError, QStringLiteral("r"), QString(),
                             UserMessage(QStringLiteral("Nastavenia sa nenačítali."), QStringLiteral("Skúste znova.")));
        QCOMPARE(kept.userMessage().text,
                 QStringLiteral("Nastavenia sa nenačítali. Dôvod: Súbor alebo adresár nebol nájdený."));
        QCOMPARE(kept.userMessage().advice, QStringLiteral("Skúste znova."));

        const FileError replaced(QStringLiteral("/x"), 0, QFileDevice::OpenError, QStringLiteral("r"), QString(),
                                 UserMessage(QStringLiteral("   "), QStringLiteral("ignored")));
        QCOMPARE(replaced.userMessage().text, QStringLiteral("Nepodarilo sa otvoriť súbor \"/x\"."));
        QVERIFY(replaced.userMessage().advice.isEmpty());
    }

    void defaultIsNoError()
    {
        const FileError none;
        QVERIFY(none.isOk());
        QVERIFY(none.getDevMessage().isEmpty());
        QVERIFY(none.userMessage().text.isEmpty());
    }

    void codeTexts()
    {
        QCOMPARE(formatErrorCode(5, QStringLiteral("x")), QStringLiteral("(0x05) x"));
        QCOMPARE(formatErrorCode(0x1f4, QStringLiteral("y")), QStringLiteral("(0x1f4) y"));
        QVERIFY(errnoText(ENOENT).startsWith(QStringLiteral("(0x02) ")));
        QVERIFY(errnoText(ENOENT).size() > 8);

        QCOMPARE(win32ErrorText(0x100000000ull),
                 QStringLiteral("(0x100000000) Invalid error code 0x100000000"));
        QCOMPARE(win32ErrorText(0xabcdef), QStringLiteral("(0xabcdef) Unknown error code 0xabcdef"));
        const QString known = win32ErrorText(EACCES);
        QVERIFY(known.startsWith(QStringLiteral("(0x0d) ")));
        QVERIFY(!known.contains(QStringLiteral("Unknown error")));
        QCOMPARE(known, known.trimmed());
    }

    void lastErrorMapping_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("errnoValue");
        QTest::newRow("busy") << int(EBUSY) << 139;
        QTest::newRow("text busy") << int(ETXTBSY) << 139;
        QTest::newRow("access") << int(EACCES) << 13;
        QTest::newRow("missing") << int(ENOENT) << 2;
        QTest::newRow("disk full") << int(ENOSPC) << 28;
        QTest::newRow("read-only") << int(EROFS) << 30;
    }

    void lastErrorMapping()
    {
        QFETCH(int, code);
        QFETCH(int, errnoValue);
        platform::setLastError(static_cast<std::uint32_t>(code));
        QCOMPARE(getLastError(), static_cast<std::uint32_t>(code));
        QCOMPARE(lastErrorToErrno(), errnoValue);
    }

    void fromLastErrorAfterSharingViolation()
    {
        platform::setLastError(ETXTBSY);
        const FileError error = FileError::fromLastError(QStringLiteral("/opt/app/bin"), QString(), UserMessage());
        QVERIFY(error.userMessage().text.endsWith(QStringLiteral(" Dôvod: Súbor je používaný iným procesom.")));
        QVERIFY(error.getDevMessage().startsWith(QStringLiteral("Unspecified Error occurred on file \"/opt/app/bin\"")));
        QVERIFY(error.getDevMessage().contains(QStringLiteral("(0x1a) ")));
    }

    void fromFileOfARealFailure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/%1.txt"));
        QFile file(path);
        QVERIFY(!file.open(QIODevice::ReadOnly));
        const FileError error = FileError::fromFile(file, QString(), UserMessage());
        QVERIFY(error.getDevMessage().startsWith(QStringLiteral("Open Error occurred on file \"%1\". Reason: ").arg(path)));
        QVERIFY(error.getDevMessage().endsWith(file.errorString()));
        QCOMPARE(error.userMessage().text,
                 QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\". Dôvod: Súbor alebo adresár nebol nájdený.").arg(path));

        const FileError viaDevice = FileError::fromDevice(file, QStringLiteral("ctx"), UserMessage());
        QVERIFY(viaDevice.getDevMessage().startsWith(QStringLiteral("ctx: Open Error")));
    }

    void fromDeviceThatIsNoFile()
    {
        QBuffer buffer;
        QVERIFY(!buffer.isOpen());
        buffer.write("x"); // fails: not open, and sets the device's error text
        const FileError error = FileError::fromDevice(buffer, QString(), UserMessage());
        QVERIFY(error.getDevMessage().startsWith(QStringLiteral("Unspecified Error occurred on file \"Unknown file\"")));
        QCOMPARE(error.userMessage().text.left(28), QStringLiteral("Práca so súborom \"Unknown fi"));
    }

    void resultFactories()
    {
        const FileError error(QStringLiteral("/x"), 13, QFileDevice::OpenError, QStringLiteral("r"), QString(),
                              UserMessage());
        const Result<int> withUser = Result<int>::error(SOURCE_LOCATION, error);
        QVERIFY(withUser.isError());
        QCOMPARE(withUser.devMessage(), error.getDevMessage());
        QCOMPARE(withUser.userMessage().text, error.userMessage().text);

        const Result<void> without = Result<void>::errorWithoutUserMessage(SOURCE_LOCATION, error);
        QCOMPARE(without.devMessage(), error.getDevMessage());
        QVERIFY(without.userMessage().text.isEmpty());
    }
};

MOVANTA_TEST_MAIN_CORE(TestFileError)
#include "tst_fileerror.moc"
