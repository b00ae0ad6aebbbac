// Stands in for a started product. Records what it was given and then does
// what its environment asks:
//   FAKE_PRODUCT_RECORD      file that receives a JSON record of the
//                            arguments, environment, working directory, what
//                            its descriptors 0, 1 and 2 refer to and what it
//                            read from standard input
//   FAKE_PRODUCT_READ_STDIN  when set, standard input is read to its end first
//   FAKE_PRODUCT_MODE        "exit" (default): writes the ready byte "R" to
//                            standard output and two lines to standard error,
//                            then exits with FAKE_PRODUCT_EXIT (default 0);
//                            "crash": aborts; "flood-stdout" / "flood-stderr":
//                            writes FAKE_PRODUCT_FLOOD_MB megabytes (default
//                            200) to that channel, then exits with 0;
//                            "wait": writes the ready byte and sleeps until it
//                            is killed (two minutes at most); "launch": starts
//                            the command line in FAKE_PRODUCT_LAUNCH (split as
//                            QProcess::splitCommand does) with its own
//                            environment, as a product starts the launcher,
//                            and exits with that command's exit code. The
//                            command gets neither FAKE_PRODUCT_MODE nor
//                            FAKE_PRODUCT_LAUNCH, and FAKE_PRODUCT_RECORD with
//                            ".inner" appended
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace {

// What a descriptor refers to ("pipe:[123]", a file path), or "" when closed.
QString descriptorTarget(int fd)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target));
    return length < 0 ? QString() : QString::fromLocal8Bit(target, static_cast<qsizetype>(length));
}

QByteArray readStandardInput()
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
}

void record(const QString& path, int argc, char* argv[], const QByteArray& input)
{
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject environment;
    for (char** entry = environ; *entry; ++entry) {
        const QString text = QString::fromLocal8Bit(*entry);
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        environment.insert(text.left(equals), text.mid(equals + 1));
    }
    const QJsonObject object{
        {QStringLiteral("arguments"), arguments},
        {QStringLiteral("environment"), environment},
        {QStringLiteral("cwd"), QDir::currentPath()},
        {QStringLiteral("exe"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))},
        {QStringLiteral("fd0"), descriptorTarget(0)},
        {QStringLiteral("fd1"), descriptorTarget(1)},
        {QStringLiteral("fd2"), descriptorTarget(2)},
        {QStringLiteral("stdin"), QString::fromUtf8(input)},
        {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
    };
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(object).toJson());
}

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flood(int fd, qint64 megabytes)
{
    const QByteArray block(1024 * 1024, 'x');
    for (qint64 i = 0; i < megabytes; ++i)
        writeAll(fd, block.constData(), static_cast<size_t>(block.size()));
}

int launch(int argc, char* argv[], const QString& recordPath)
{
    const QCoreApplication app(argc, argv);
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("FAKE_PRODUCT_LAUNCH"));
    if (command.isEmpty())
        return 90;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FAKE_PRODUCT_MODE"));
    environment.remove(QStringLiteral("FAKE_PRODUCT_LAUNCH"));
    if (!recordPath.isEmpty())
        environment.insert(QStringLiteral("FAKE_PRODUCT_RECORD"), recordPath + QStringLiteral(".inner"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(environment);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return 91;
    return process.exitCode();
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray input = qEnvironmentVariableIsSet("FAKE_PRODUCT_READ_STDIN") ? readStandardInput() : QByteArray();
    const QString recordPath = qEnvironmentVariable("FAKE_PRODUCT_RECORD");
    if (!recordPath.isEmpty())
        record(recordPath, argc, argv, input);

    const QString mode = qEnvironmentVariable("FAKE_PRODUCT_MODE", QStringLiteral("exit"));
    if (mode == QLatin1String("crash")) {
        // No core file: the crash is expected.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::abort();
    }
    if (mode.startsWith(QLatin1String("flood-"))) {
        bool ok = false;
        qint64 megabytes = qEnvironmentVariable("FAKE_PRODUCT_FLOOD_MB").toLongLong(&ok);
        if (!ok)
            megabytes = 200;
        flood(mode == QLatin1String("flood-stdout") ? STDOUT_FILENO : STDERR_FILENO, megabytes);
        return 0;
    }

    if (mode == QLatin1String("launch"))
        return launch(argc, argv, recordPath);

    writeAll(STDOUT_FILENO, "R", 1);
    if (mode == QLatin1String("wait")) {
        ::sleep(120);
        return 0;
    }
    const char errorText[] = "fake product: first error line\nfake product: second error line\n";
    writeAll(STDERR_FILENO, errorText, sizeof(errorText) - 1);
    return qEnvironmentVariableIntValue("FAKE_PRODUCT_EXIT");
}
