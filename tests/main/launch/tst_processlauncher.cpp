/*
 * Tests ProcessLauncher and maskSecretArguments. Some tests build a launcher in this process and
 * watch its started and finished signals. The channel, memory, masking and permission tests go
 * through runDriver instead, which starts the processlauncher_driver binary with chosen standard
 * channels and its own HOME, then reads the JSON result the driver writes. fake_product is steered
 * by FAKE_PRODUCT_* environment variables and writes what it received into a record file named by
 * FAKE_PRODUCT_RECORD; the tests compare that record with the driver's result. One temporary
 * directory lasts for the whole test case, and each driver test makes its own subdirectory so runs
 * never see each other's logs or records.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <unistd.h>

#include "launch/processlauncher.h"
#include "testenvironment.h"
#include "utils/utils.h"

namespace {

// Upper bound for every wait on a launch or on the driver: 120000 ms, two minutes.
constexpr int kTimeoutMs = 120000;

// Builds the absolute path of a helper binary from testenv::binDir(); initTestCase checks that
// both helpers exist before any test runs.
QString binary(const QString& name)
{
    return testenv::binDir() + QLatin1Char('/') + name;
}

// Returns an empty object when the file cannot be opened or does not hold a JSON object. Callers
// treat an empty result as a failed run, so a missing record shows up as failed comparisons rather
// than a crash.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The exact bytes the tests expect from the product's error output, both in the launcher's error
// stream and in the ".err.txt" log file.
const QByteArray kProductErrorText = "fake product: first error line\nfake product: second error line\n";

// How the driver's standard channel is set up before it starts.
enum class Channel { Closed, File, Pipe };

// What a channel of the product refers to, compared with the driver's.
enum class Seen { Shared, NullDevice, OwnPipe };

} // namespace

// These two enums become test-data columns, so QTest::addColumn and QFETCH need them registered as
// metatypes.
Q_DECLARE_METATYPE(Channel)
Q_DECLARE_METATYPE(Seen)

namespace {

// One run of processlauncher_driver with the channels and environment given.
struct DriverRun
{
    // The driver's JSON report, read from result.json after a clean exit; it stays empty on every
    // early return.
    QJsonObject result;
    QByteArray standardOutput; // the pipe's or the file's content
    QByteArray standardError;
    // Always filled in, even on failure, so callers can check that the log folder exists or is
    // absent.
    QString logDir;
    // True only if the driver exited normally with code 0 and left a non-empty result.
    bool ok = false;
};

// Closed channels are closed inside the child by the process modifier, so the driver starts
// without that descriptor. File channels are redirected to files under root, and Pipe channels are
// left as QProcess's own pipes and read back once the driver has finished. HOME points at
// root/home, which puts the launcher's log folder inside root.
DriverRun runDriver(const QString& root, Channel in, Channel out, Channel err, bool logging,
                    const QProcessEnvironment& extra, const QString& program, const QStringList& arguments)
{
    DriverRun run;
    const QString home = root + QStringLiteral("/home");
    run.logDir = home + QStringLiteral("/.torvi/movanta2/log");
    // Only a logging run gets the log folder in advance. Otherwise only HOME is made, so the
    // non-logging check that the folder does not exist can detect a launcher that creates it.
    if (logging)
        QDir().mkpath(run.logDir);
    else
        QDir().mkpath(home);

    // The system environment is the base and the extra variables override it; unlike a direct
    // ProcessLauncher test, the driver inherits everything the test has.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));

    QProcess driver;
    driver.setProcessEnvironment(environment);
    const QString inPath = root + QStringLiteral("/in.txt");
    const QString outPath = root + QStringLiteral("/out.txt");
    const QString errPath = root + QStringLiteral("/err.txt");
    if (in == Channel::File) {
        QFile input(inPath);
        // The input file is written before start, so a product that shares the driver's input can
        // read this exact line back.
        if (!input.open(QIODevice::WriteOnly) || input.write("what the launcher's caller sends\n") < 0)
            return run;
        driver.setStandardInputFile(inPath);
    }
    if (out == Channel::File)
        driver.setStandardOutputFile(outPath);
    if (err == Channel::File)
        driver.setStandardErrorFile(errPath);
    const bool closeIn = in == Channel::Closed;
    const bool closeOut = out == Channel::Closed;
    const bool closeErr = err == Channel::Closed;
    // Runs in the child between fork and exec. Closing a descriptor here, rather than redirecting
    // it to the null device, is what lets the launcher see a channel that is truly missing.
    driver.setChildProcessModifier([closeIn, closeOut, closeErr] {
        if (closeIn)
            ::close(STDIN_FILENO);
        if (closeOut)
            ::close(STDOUT_FILENO);
        if (closeErr)
            ::close(STDERR_FILENO);
    });

    const QString resultPath = root + QStringLiteral("/result.json");
    // The driver's arguments are the result path, the root, the program to launch, then the
    // program's own arguments, in that order.
    driver.start(binary(QStringLiteral("processlauncher_driver")),
                 QStringList{resultPath, root, program} + arguments);
    // A timeout, crash or non-zero exit leaves ok false. No output is read in that case.
    if (!driver.waitForFinished(kTimeoutMs) || driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0)
        return run;

    run.result = readJson(resultPath);
    // File channels are read from disk. Pipe channels are read from QProcess; a Closed channel
    // yields whatever the pipe holds, normally nothing.
    run.standardOutput = out == Channel::File ? testenv::readBytes(outPath) : driver.readAllStandardOutput();
    run.standardError = err == Channel::File ? testenv::readBytes(errPath) : driver.readAllStandardError();
    run.ok = !run.result.isEmpty();
    return run;
}

} // namespace

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole test case. It holds the non-executable script, the work dir,
    // record.json and the per-test subdirectories, and it is removed when the test object is
    // destroyed.
    QTemporaryDir tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Fails early if either helper binary is absent or not executable, so later start failures
        // cannot be blamed on a missing build.
        QVERIFY(QFileInfo(binary(QStringLiteral("fake_product"))).isExecutable());
        QVERIFY(QFileInfo(binary(QStringLiteral("processlauncher_driver"))).isExecutable());
    }

    // Every start ends in exactly one `finished`; `started` only when the
    // program ran.
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("startedCount");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<int>("expectedAppCode");
        QTest::addColumn<QString>("expectedMessage"); // empty: the process error text with the command line

        const QString product = binary(QStringLiteral("fake_product"));
        const QString here = tmp.path();

        // Columns in order: program, working directory, FAKE_PRODUCT_MODE, FAKE_PRODUCT_EXIT,
        // expected started count, expected code, expected app code, expected message. A normal
        // exit carries the product's own exit code as the app code.
        QTest::addRow("exit 0") << product << here << "exit" << 0 << 1 << 0 << 0
                                << "The process terminated successfully";
        QTest::addRow("exit 7") << product << here << "exit" << 7 << 1 << 0 << 7
                                << "The process terminated successfully";
        QTest::addRow("exit 255") << product << here << "exit" << 255 << 1 << 0 << 255
                                  << "The process terminated successfully";
        // A crash still counts as started but gets code 61 with app code 0, and Qt's own crash
        // text as the message.
        QTest::addRow("crash") << product << here << "crash" << 0 << 1 << 61 << 0
                               << "The process terminated unexpectedly";

        // A shell script with only owner read and write permission; with no execute bit it cannot
        // be started.
        QFile plain(here + QStringLiteral("/not-executable"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\nexit 0\n");
        plain.close();
        QVERIFY(plain.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // The four rows that never start all expect code 62, no started signal and a message built
        // from the process error text.
        QTest::addRow("missing program") << here + "/no-such-program" << here << "exit" << 0 << 0 << 62 << 0 << "";
        QTest::addRow("not executable") << plain.fileName() << here << "exit" << 0 << 0 << 62 << 0 << "";
        QTest::addRow("directory as program") << here << here << "exit" << 0 << 0 << 62 << 0 << "";
        // The program itself is valid here; only the working directory is missing, and that alone
        // must prevent the start.
        QTest::addRow("missing working directory")
            << product << here + "/no-such-dir" << "exit" << 0 << 0 << 62 << 0 << "";
    }

    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(int, startedCount);
        QFETCH(int, expectedCode);
        QFETCH(int, expectedAppCode);
        QFETCH(QString, expectedMessage);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FAKE_PRODUCT_MODE"), mode);
        environment.insert(QStringLiteral("FAKE_PRODUCT_EXIT"), QString::number(exitCode));
        // The space inside "two words" shows up unquoted in the expected message: " -v two words".
        const QStringList arguments{QStringLiteral("-v"), QStringLiteral("two words")};

        ProcessLauncher launcher(workingDirectory, program, arguments, environment);
        QSignalSpy started(&launcher, &ProcessLauncher::started);
        QSignalSpy finished(&launcher, &ProcessLauncher::finished);
        launcher.start();
        // Waits for the first finished signal. The count check after the pause then proves no
        // second report arrived.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, kTimeoutMs);
        // A second report would follow the first at once; give it the chance.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(started.count(), startedCount);

        const QList<QVariant> report = finished.takeFirst();
        // The finished signal carries five values: code, app code, developer message, an unnamed
        // string and a UserMessage. These runs expect the last two to be empty.
        QCOMPARE(report.at(0).value<MovantaExitCode>(), static_cast<MovantaExitCode>(expectedCode));
        QCOMPARE(report.at(1).toInt(), expectedAppCode);
        const QString devMessage = report.at(2).toString();
        if (expectedMessage.isEmpty()) {
            // The process facility's text, then the program and its arguments.
            QVERIFY2(devMessage.endsWith(QLatin1Char(' ') + program + QStringLiteral(" -v two words")),
                     qPrintable(devMessage));
            // The expected ending is 1 + program.size() + 13 characters long (" -v two words" is
            // 13). Being longer than program.size() + 14 proves at least one character of process
            // error text comes before it.
            QVERIFY2(devMessage.size() > program.size() + 14, qPrintable(devMessage));
        } else {
            QCOMPARE(devMessage, expectedMessage);
        }
        QVERIFY(report.at(3).toString().isEmpty());
        QVERIFY(report.at(4).value<UserMessage>().text.isEmpty());
        QVERIFY(report.at(4).value<UserMessage>().advice.isEmpty());
    }

    // The product gets exactly the arguments, environment and working
    // directory it was made with.
    void productReceivesItsCommandLine()
    {
        const QString workDir = tmp.path() + QStringLiteral("/work dir");
        QVERIFY(QDir().mkpath(workDir));
        const QString recordPath = tmp.path() + QStringLiteral("/record.json");

        // Starts empty, not from the system environment, so the absence of HOME and PATH in the
        // record shows the launcher merges nothing in.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("FAKE_PRODUCT_RECORD"), recordPath);
        environment.insert(QStringLiteral("MV2_OFFLINE"), QStringLiteral("false"));
        environment.insert(QStringLiteral("ODD"), QStringLiteral("a=b; \"c\" ď"));
        // An empty argument, embedded quotes, non-ASCII text and "$HOME" must all arrive
        // unchanged, in order. Any shell-style splitting or expansion would break the comparison.
        const QStringList arguments{QStringLiteral("-v"), QString(), QStringLiteral("with space"),
                                    QStringLiteral("\"quoted\""), QStringLiteral("ľščť"), QStringLiteral("$HOME")};

        ProcessLauncher launcher(workDir, binary(QStringLiteral("fake_product")), arguments, environment);
        QSignalSpy finished(&launcher, &ProcessLauncher::finished);
        launcher.start();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, kTimeoutMs);
        QCOMPARE(finished.first().at(0).value<MovantaExitCode>(), Success);

        const QJsonObject record = readJson(recordPath);
        QStringList received;
        for (const QJsonValue& value : record.value(QStringLiteral("arguments")).toArray())
            received.append(value.toString());
        QCOMPARE(received, arguments);
        // The working directory contains a space, so it is also checked to arrive whole.
        QCOMPARE(record.value(QStringLiteral("cwd")).toString(), workDir);
        const QJsonObject receivedEnvironment = record.value(QStringLiteral("environment")).toObject();
        QCOMPARE(receivedEnvironment.value(QStringLiteral("ODD")).toString(), environment.value(QStringLiteral("ODD")));
        QCOMPARE(receivedEnvironment.value(QStringLiteral("MV2_OFFLINE")).toString(), QStringLiteral("false"));
        // The environment is complete: nothing of the test's own is added.
        QVERIFY(!receivedEnvironment.contains(QStringLiteral("HOME")));
        QVERIFY(!receivedEnvironment.contains(QStringLiteral("PATH")));
    }

    void maskedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");

        // A 36-character token: the masked form keeps its first four characters followed by "***".
        const QString token = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
        QTest::addRow("token among others")
            << QStringList{"-v", "--sablo2-token", token, "--sablo2-reconnect-timeout", "30"}
            << QStringList{"-v", "--sablo2-token", "1b4e***", "--sablo2-reconnect-timeout", "30"};
        QTest::addRow("token with equals sign") << QStringList{"--sablo2-token=" + token}
                                                << QStringList{"--sablo2-token=1b4e***"};
        // An eight-character token is replaced entirely by "***", with no prefix kept.
        QTest::addRow("short token hidden whole") << QStringList{"--sablo2-token", "abcdefgh"}
                                                  << QStringList{"--sablo2-token", "***"};
        // A trailing option with no following value is left as it is, with no error.
        QTest::addRow("option without value") << QStringList{"a", "--sablo2-token"}
                                              << QStringList{"a", "--sablo2-token"};
        QTest::addRow("no token") << QStringList{"a", "b", ""} << QStringList{"a", "b", ""};
    }

    void maskedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QCOMPARE(maskSecretArguments(arguments), expected);
    }

    // Which of the launcher's own channels the product shares, decided from
    // the channels the launcher process had when it started; with logging
    // on, the product's error is read and copied into the ".err.txt" file and
    // onto the launcher's error; a channel that is neither shared nor read
    // goes to the null device.
    void channels_data()
    {
        QTest::addColumn<Channel>("in");
        QTest::addColumn<Channel>("out");
        QTest::addColumn<Channel>("err");
        QTest::addColumn<bool>("logging");
        QTest::addColumn<Seen>("productIn");
        QTest::addColumn<Seen>("productOut");
        QTest::addColumn<Seen>("productErr");

        using C = Channel;
        using S = Seen;
        QTest::addRow("all usable") << C::File << C::Pipe << C::File << false << S::Shared << S::Shared << S::Shared;
        QTest::addRow("all usable, pipes") << C::File << C::Pipe << C::Pipe << false << S::Shared << S::Shared
                                           << S::Shared;
        // When the driver's input is closed, the product gets a pipe of its own instead of the
        // null device.
        QTest::addRow("input closed") << C::Closed << C::Pipe << C::File << false << S::OwnPipe << S::Shared
                                      << S::Shared;
        QTest::addRow("output closed") << C::File << C::Closed << C::File << false << S::Shared << S::NullDevice
                                       << S::Shared;
        QTest::addRow("error closed") << C::File << C::Pipe << C::Closed << false << S::Shared << S::Shared
                                      << S::NullDevice;
        QTest::addRow("output and error closed") << C::File << C::Closed << C::Closed << false << S::Shared
                                                 << S::NullDevice << S::NullDevice;
        QTest::addRow("all closed") << C::Closed << C::Closed << C::Closed << false << S::OwnPipe << S::NullDevice
                                    << S::NullDevice;
        QTest::addRow("logging, all usable") << C::File << C::Pipe << C::File << true << S::Shared << S::Shared
                                             << S::OwnPipe;
        QTest::addRow("logging, error closed") << C::File << C::Pipe << C::Closed << true << S::Shared
                                               << S::NullDevice << S::OwnPipe;
        QTest::addRow("logging, output closed") << C::File << C::Closed << C::File << true << S::Shared
                                                << S::NullDevice << S::OwnPipe;
        QTest::addRow("logging, output and error closed") << C::File << C::Closed << C::Closed << true << S::Shared
                                                          << S::NullDevice << S::OwnPipe;
        QTest::addRow("logging, all closed") << C::Closed << C::Closed << C::Closed << true << S::OwnPipe
                                             << S::NullDevice << S::OwnPipe;
    }

    void channels()
    {
        QFETCH(Channel, in);
        QFETCH(Channel, out);
        QFETCH(Channel, err);
        QFETCH(bool, logging);
        QFETCH(Seen, productIn);
        QFETCH(Seen, productOut);
        QFETCH(Seen, productErr);

        // A fresh root per row keeps each row's home, log folder and record separate.
        QTemporaryDir root(tmp.path() + QStringLiteral("/channels-XXXXXX"));
        QVERIFY(root.isValid());
        const QString recordPath = root.path() + QStringLiteral("/record.json");
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("FAKE_PRODUCT_RECORD"), recordPath);
        // Only a shared input ends; the one the process object manages stays open.
        if (productIn == Seen::Shared)
            extra.insert(QStringLiteral("FAKE_PRODUCT_READ_STDIN"), QStringLiteral("1"));

        const DriverRun run = runDriver(root.path(), in, out, err, logging, extra,
                                        binary(QStringLiteral("fake_product")), QStringList{QStringLiteral("x")});
        QVERIFY(run.ok);
        // Every layout must still start and finish exactly once with code 0.
        QCOMPARE(run.result.value(QStringLiteral("code")).toInt(), 0);
        QCOMPARE(run.result.value(QStringLiteral("finished")).toInt(), 1);
        QCOMPARE(run.result.value(QStringLiteral("started")).toInt(), 1);

        const QJsonObject record = readJson(recordPath);
        const QJsonObject driverDescriptors = run.result.value(QStringLiteral("descriptors")).toObject();
        const Seen expected[] = {productIn, productOut, productErr};
        // Descriptors 0 to 2 are compared under the keys "fd0" to "fd2". A shared channel must
        // match the driver's own description exactly and be non-empty, so two empty strings cannot
        // pass as equal.
        for (int fd = 0; fd < 3; ++fd) {
            const QString key = QStringLiteral("fd%1").arg(fd);
            const QString seen = record.value(key).toString();
            const QString driverSide = driverDescriptors.value(key).toString();
            const QByteArray context = (key + QStringLiteral(": product ") + seen + QStringLiteral(", launcher ")
                                        + driverSide).toLocal8Bit();
            switch (expected[fd]) {
            case Seen::Shared:
                QVERIFY2(!driverSide.isEmpty() && seen == driverSide, context.constData());
                break;
            case Seen::NullDevice:
                QVERIFY2(seen == QStringLiteral("/dev/null"), context.constData());
                break;
            case Seen::OwnPipe:
                // Besides starting with "pipe:", the descriptor must differ from the driver's own;
                // a pipe the driver itself received would not count.
                QVERIFY2(seen.startsWith(QStringLiteral("pipe:")) && seen != driverSide, context.constData());
                break;
            }
        }

        if (productIn == Seen::Shared)
            QCOMPARE(record.value(QStringLiteral("stdin")).toString(),
                     QStringLiteral("what the launcher's caller sends\n"));
        // The ready byte reaches whoever reads the launcher's output, unchanged
        // and alone.
        if (productOut == Seen::Shared)
            QCOMPARE(run.standardOutput, QByteArray("R"));
        // The error text is expected only when the driver's error is open and the product either
        // shares it or has it copied there by logging.
        if (err != Channel::Closed && (productErr == Seen::Shared || logging))
            QVERIFY2(run.standardError.contains(kProductErrorText), run.standardError.constData());

        const QString errFile = run.result.value(QStringLiteral("errFile")).toString();
        // The driver reports an error-log path exactly when logging is on.
        QCOMPARE(!errFile.isEmpty(), logging);
        if (logging) {
            QVERIFY2(errFile.endsWith(QStringLiteral(".err.txt")), qPrintable(errFile));
            // The error log must sit directly in the log folder under the test's HOME.
            QCOMPARE(QFileInfo(errFile).absolutePath(), QFileInfo(run.logDir).absoluteFilePath());
            QCOMPARE(testenv::readBytes(errFile), kProductErrorText);
        } else {
            QVERIFY(!QDir(run.logDir).exists());
        }
    }

    // A product that writes a lot to a channel nobody reads does not fill the
    // launcher's memory.
    void unreadOutputIsNotKept_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Channel>("out");
        QTest::addColumn<Channel>("err");
        QTest::addColumn<bool>("logging");

        // The product floods 200 MB into a channel nobody reads: the driver's output closed, or
        // its error closed while logging, or its error closed without logging.
        QTest::addRow("output, launcher's output closed") << "flood-stdout" << Channel::Closed << Channel::File
                                                          << false;
        QTest::addRow("output, launcher's error closed, logging")
            << "flood-stdout" << Channel::File << Channel::Closed << true;
        QTest::addRow("error, launcher's error closed") << "flood-stderr" << Channel::File << Channel::Closed
                                                        << false;
    }

    void unreadOutputIsNotKept()
    {
        QFETCH(QString, mode);
        QFETCH(Channel, out);
        QFETCH(Channel, err);
        QFETCH(bool, logging);

        QTemporaryDir root(tmp.path() + QStringLiteral("/flood-XXXXXX"));
        QVERIFY(root.isValid());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("FAKE_PRODUCT_MODE"), mode);
        // 200 MB sent by the product; the peak-memory limit below is half that.
        extra.insert(QStringLiteral("FAKE_PRODUCT_FLOOD_MB"), QStringLiteral("200"));
        const DriverRun run = runDriver(root.path(), Channel::File, out, err, logging, extra,
                                        binary(QStringLiteral("fake_product")), QStringList());
        QVERIFY(run.ok);
        QCOMPARE(run.result.value(QStringLiteral("code")).toInt(), 0);
        // The product must still exit 0, so the flood may not make it fail on a broken channel.
        QCOMPARE(run.result.value(QStringLiteral("appCode")).toInt(), 0);
        // 200 MB kept would show; a launcher that keeps nothing stays far below.
        const qint64 peakKiB = run.result.value(QStringLiteral("peakRssKiB")).toInteger();
        // The limit is 100 * 1024 KiB, 100 MiB. A launcher that buffered the whole 200 MB would
        // exceed it, and a zero reading fails as missing data.
        QVERIFY2(peakKiB > 0 && peakKiB < 100 * 1024, qPrintable(QString::number(peakKiB)));
        // Even when the driver's output is a file, less than 1 MiB may reach it.
        QVERIFY(run.standardOutput.size() < 1024 * 1024);
    }

    // The pipe token among the product's arguments never goes whole into the
    // log, the launcher's error output or the reported message.
    void tokenIsMasked_data()
    {
        QTest::addColumn<bool>("runs");
        QTest::addRow("product runs") << true;
        QTest::addRow("program missing") << false;
    }

    void tokenIsMasked()
    {
        QFETCH(bool, runs);

        QTemporaryDir root(tmp.path() + QStringLiteral("/token-XXXXXX"));
        QVERIFY(root.isValid());
        // A fresh random token each run, so no earlier log can match or hide it.
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString program = runs ? binary(QStringLiteral("fake_product")) : root.path() + QStringLiteral("/none");
        const DriverRun run = runDriver(root.path(), Channel::File, Channel::Pipe, Channel::Pipe, true,
                                        QProcessEnvironment(), program,
                                        QStringList{QStringLiteral("--sablo2-token"), token});
        QVERIFY(run.ok);
        // The missing program must fail to start with code 62, yet still leave logs to inspect.
        QCOMPARE(run.result.value(QStringLiteral("code")).toInt(), runs ? 0 : 62);

        // Every ".txt" file in the log folder is joined together, so the token is searched for in
        // all logs at once.
        const QStringList logFiles = QDir(run.logDir).entryList(QStringList{QStringLiteral("*.txt")}, QDir::Files);
        QVERIFY(!logFiles.isEmpty());
        QByteArray logged;
        for (const QString& name : logFiles)
            logged += testenv::readBytes(run.logDir + QLatin1Char('/') + name);
        // In the log, the masked arguments appear joined by ", ", while the developer message
        // joins them with single spaces.
        const QByteArray masked = "--sablo2-token, " + token.left(4).toUtf8() + "***";
        const QString devMessage = run.result.value(QStringLiteral("devMessage")).toString();
        QVERIFY2(!logged.contains(token.toUtf8()), logged.constData());
        QVERIFY2(!run.standardError.contains(token.toUtf8()), run.standardError.constData());
        QVERIFY2(!devMessage.contains(token), qPrintable(devMessage));
        // The start is logged with the command line, the token cut short.
        QVERIFY2(logged.contains(masked), logged.constData());
        if (!runs)
            QVERIFY2(devMessage.endsWith(QStringLiteral(" --sablo2-token ") + token.left(4) + QStringLiteral("***")),
                     qPrintable(devMessage));
    }

    // The log folder, the launcher's log and the product's error log are
    // the user's alone, also where the session would let everyone read new
    // files and the folder was left readable by all (as older versions
    // made it).
    void logFilesArePrivate()
    {
        QTemporaryDir root(tmp.path() + QStringLiteral("/private-XXXXXX"));
        QVERIFY(root.isValid());
        // Held until the end of the test, so it covers the folder creation and the whole driver
        // run.
        const testenv::OpenUmask umask;
        const QString logDir = root.path() + QStringLiteral("/home/.torvi/movanta2/log");
        QVERIFY(QDir().mkpath(logDir));
        // Confirms the folder starts out readable by others, so the later privacy check shows that
        // the launcher tightened it.
        QVERIFY(!testenv::isPrivate(logDir));

        const DriverRun run = runDriver(root.path(), Channel::File, Channel::Pipe, Channel::Pipe, true,
                                        QProcessEnvironment(), binary(QStringLiteral("fake_product")), {});
        QVERIFY(run.ok);
        QCOMPARE(run.result.value(QStringLiteral("code")).toInt(), 0);
        QVERIFY(testenv::isPrivate(logDir));
        const QStringList logFiles = QDir(logDir).entryList(QDir::Files);
        // Exactly two files are expected: the launcher's log and the product's error log.
        QCOMPARE(logFiles.size(), 2);
        for (const QString& name : logFiles)
            QVERIFY2(testenv::isPrivate(logDir + QLatin1Char('/') + name), qPrintable(name));
    }
};

// Generates the test's main function for this class; the moc include that follows supplies the
// code behind Q_OBJECT and the private slots.
MOVANTA_TEST_MAIN_CORE(TestProcessLauncher)
#include "tst_processlauncher.moc"
