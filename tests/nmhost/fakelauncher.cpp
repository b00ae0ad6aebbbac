// Stands in for the launcher: records its command line, starts the fake
// product with the arguments after "--" and the launcher's own standard
// output, and ends as the test's script says.
#include "fakescript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>

// Runs the whole scripted life in one pass: record, print, sleep, run the product, then crash or
// exit. Each script key that is missing falls back to Qt's default for it, so "sleepMs" means no
// sleep and "crash" means no crash.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QJsonObject script = fakescript::section("launcher");
    QStringList arguments = QCoreApplication::arguments().mid(1);
    fakescript::appendLine(script.value(QLatin1String("record")).toString(),
                           QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});

    // The same text goes to both standard output and standard error. This lets a test see what the
    // host does with each stream before the product starts.
    const QByteArray print = script.value(QLatin1String("print")).toString().toUtf8();
    std::fputs(print.constData(), stdout);
    std::fputs(print.constData(), stderr);
    QThread::msleep(static_cast<unsigned long>(script.value(QLatin1String("sleepMs")).toInt()));
    int productExitCode = 0;
    // A missing "startProduct" counts as true. Only an explicit false skips the product.
    if (script.value(QLatin1String("startProduct")).toBool(true)) {
        const int separator = arguments.indexOf(QStringLiteral("--"));
        QProcess product;
        product.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/nmhost_fake_product"));
        // Only the arguments after the first "--" reach the product. For example, "a -- x y" gives
        // the product "x y", and with no "--" it gets none.
        product.setArguments(separator < 0 ? QStringList() : arguments.mid(separator + 1));
        // Forwarding hands the product the launcher's own standard streams. The product's ready
        // byte and frames therefore reach whoever reads the launcher's output.
        product.setProcessChannelMode(QProcess::ForwardedChannels);
        product.setInputChannelMode(QProcess::ForwardedInputChannel);
        product.start();
        // 62 reports that the product could not be started.
        if (!product.waitForStarted(-1))
            return 62;
        product.waitForFinished(-1);
        productExitCode = product.exitCode();
    }
    if (script.value(QLatin1String("crash")).toBool())
        std::abort();
    std::fflush(stdout);
    const QJsonValue exitCode = script.value(QLatin1String("exitCode"));
    // A numeric "exitCode" in the script replaces the product's exit code. Otherwise the product's
    // code is passed through, and it is 0 when no product ran.
    return exitCode.isDouble() ? exitCode.toInt() : productExitCode;
}
