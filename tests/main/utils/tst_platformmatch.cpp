#include "platform/systeminfo.h"
#include "testenvironment.h"
#include "utils/platformmatch.h"

class TestPlatformMatch : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<bool>("matches");

        const QString win = QStringLiteral("win");
        const QString linux_ = QStringLiteral("linux");
        const QString x86 = QStringLiteral("x86");
        const QString x64 = QStringLiteral("x86_64");

        QTest::newRow("empty") << QString() << win << x86 << true;
        QTest::newRow("commas only") << QStringLiteral(",,,") << linux_ << x64 << true;
        QTest::newRow("windows any case, 32") << QStringLiteral("WiNdOwS") << win << x86 << true;
        QTest::newRow("windows any case, 64") << QStringLiteral("windows") << win << x64 << true;
        QTest::newRow("Windows 10-x86_64 on 64") << QStringLiteral("Windows 10-x86_64") << win << x64 << true;
        QTest::newRow("Windows 10-x86_64 on 32") << QStringLiteral("Windows 10-x86_64") << win << x86 << false;
        QTest::newRow("win-i386 on 32") << QStringLiteral("win-i386") << win << x86 << true;
        QTest::newRow("win-i386 on 64") << QStringLiteral("win-i386") << win << x64 << false;
        QTest::newRow("linux, mac on win") << QStringLiteral("linux, mac") << win << x64 << false;
        QTest::newRow("linux,windows-any on win") << QStringLiteral("linux,windows-any") << win << x86 << true;
        QTest::newRow("WIN is not win") << QStringLiteral("WIN") << win << x64 << false;
        QTest::newRow("any-amd64 on 64") << QStringLiteral("any-amd64") << win << x64 << true;
        QTest::newRow("any-amd64 on 32") << QStringLiteral("any-amd64") << win << x86 << false;
        QTest::newRow("Any is not any") << QStringLiteral("Any") << win << x64 << false;
        QTest::newRow("blanks around parts") << QStringLiteral("  win -  x86_64 ") << win << x64 << true;
        QTest::newRow("further dash ignored") << QStringLiteral("win-x86-extra") << win << x86 << true;
        QTest::newRow("empty arch is no arch") << QStringLiteral("win-") << win << x86 << false;
        QTest::newRow("linux here") << QStringLiteral("Linux-amd64") << linux_ << x64 << true;
        QTest::newRow("GNU/Linux") << QStringLiteral("gnu/linux") << linux_ << x64 << true;
        QTest::newRow("win only, on linux") << QStringLiteral("win") << linux_ << x64 << false;
        QTest::newRow("macOS") << QStringLiteral("MacOS") << QStringLiteral("mac") << x64 << true;
        QTest::newRow("other os exact") << QStringLiteral("solaris") << QStringLiteral("solaris") << x64 << true;
        QTest::newRow("other arch exact") << QStringLiteral("linux-arm64") << linux_ << QStringLiteral("arm64") << true;
        QTest::newRow("arch case-sensitive") << QStringLiteral("linux-AMD64") << linux_ << x64 << false;
        QTest::newRow("second item matches") << QStringLiteral("win-x86, linux-x86_64") << linux_ << x64 << true;
    }

    void table()
    {
        QFETCH(QString, text);
        QFETCH(QString, os);
        QFETCH(QString, arch);
        QFETCH(bool, matches);
        QCOMPARE(platformMatches(text, os, arch), matches);
    }

    // The machine the test runs on, as the platform layer reports it.
    void thisMachine()
    {
        QString arch;
        QVERIFY(platform::machineArchitecture(&arch));
        QVERIFY(!arch.isEmpty());
        const QString x64 = QStringLiteral("x86_64");
        const QString x86 = QStringLiteral("x86");
        QCOMPARE(currentPlatformOs(), platform::operatingSystemName());
        QCOMPARE(currentPlatformArch(), arch);

        QVERIFY(platformMatches(currentPlatformOs()));
        QVERIFY(platformMatches(currentPlatformOs() + QLatin1Char('-') + arch));
        QVERIFY(platformMatches(QStringLiteral("any-") + arch));
        QVERIFY(platformMatches(QString()));
        QCOMPARE(platformMatches(currentPlatformOs() + QStringLiteral("-amd64")), arch == x64);
        QCOMPARE(platformMatches(currentPlatformOs() + QStringLiteral("-i386")), arch == x86);
        const QString otherArch = arch == x86 ? x64 : x86;
        QVERIFY(!platformMatches(currentPlatformOs() + QLatin1Char('-') + otherArch));
        const QString otherOs = currentPlatformOs() == QLatin1String("win") ? QStringLiteral("linux") : QStringLiteral("win");
        QVERIFY(!platformMatches(otherOs));
    }

    void variables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset between letters") << QStringLiteral("a${MV2_UNSET}b") << QStringLiteral("ab");
        QTest::newRow("dollar escape") << QStringLiteral("${$}{HOME}") << QStringLiteral("${HOME}");
        QTest::newRow("no closing brace") << QStringLiteral("x${HOME") << QStringLiteral("x${HOME");
        QTest::newRow("empty name") << QStringLiteral("a${}b") << QStringLiteral("ab");
        QTest::newRow("value with reference is literal") << QStringLiteral("[${REF}]") << QStringLiteral("[${HOME}]");
        QTest::newRow("set variable") << QStringLiteral("${HOME}/bin") << QStringLiteral("/home/u/bin");
        QTest::newRow("two references") << QStringLiteral("${A}-${B}") << QStringLiteral("1-two");
        QTest::newRow("shortest match") << QStringLiteral("${A}}") << QStringLiteral("1}");
        QTest::newRow("no references") << QStringLiteral("plain text") << QStringLiteral("plain text");
        QTest::newRow("empty value") << QStringLiteral("<${EMPTY}>") << QStringLiteral("<>");
    }

    void variables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        env.insert(QStringLiteral("REF"), QStringLiteral("${HOME}"));
        env.insert(QStringLiteral("A"), QStringLiteral("1"));
        env.insert(QStringLiteral("B"), QStringLiteral("two"));
        env.insert(QStringLiteral("EMPTY"), QString());
        QCOMPARE(resolveVariables(text, env), expected);
    }
};

MOVANTA_TEST_MAIN_CORE(TestPlatformMatch)
#include "tst_platformmatch.moc"
