// Another launcher process for the installation tests: fetches the
// descriptor at the URL of its command line through the process's
// OzloManager, installs it into the product store and prints one line per
// progress report and one for the outcome (fields separated by tabs):
//
//   progress <overall 0|1> <pct> <text>
//   ok <local path of the installed copy>
//   error <user text>|<trace>
//
// With a second argument, a program's path inside the installed copy, it
// then runs that program in the copy's folder, as a launch would, and
// prints its exit code and standard output; it ends with the program's
// exit code:
//
//   ran <exit code> <standard output>
//
// With INSTALL_HELPER_FORGET_STORED set, the fetched descriptor is dropped
// from the HTTP cache before the installation, as a launcher that never
// kept it would be: an installed copy of the version that records no
// publisher is then installed again, in place of the copy there.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include <cstdio>

#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "descriptor/xml/xmldocument.h"

namespace {

void print(const QString& line)
{
    QString text = line;
    text.replace(QLatin1Char('\n'), QStringLiteral(" // "));
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString errorLine(const ResultBase& result)
{
    return QStringLiteral("error\t") + result.effectiveUserMessage().text + QLatin1Char('|') + result.trace();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (XmlDocument::init().isError() || app.arguments().size() < 2 || app.arguments().size() > 3)
        return 2;
    const Result<QSharedPointer<OzloFile>> fetched =
        OzloManager::instance()->getOnlineOzloFileByWebUrl(QUrl(app.arguments().at(1))).result;
    if (fetched.isError() || !fetched.value()) {
        print(errorLine(fetched));
        return 1;
    }
    if (qEnvironmentVariableIsSet("INSTALL_HELPER_FORGET_STORED"))
        OzloManager::instance()->clearHttpCache(fetched.value()->getId());
    const Result<QSharedPointer<OzloFile>> installed = InstallationManager::instance()->installProduct(
        fetched.value(),
        [](bool overall, QString text, int pct) {
            print(QStringLiteral("progress\t%1\t%2\t%3").arg(overall ? 1 : 0).arg(pct).arg(text));
        },
        [](QString, StepProgressCallback) { return Result<void>::success(); });
    if (installed.isError() || !installed.value()) {
        print(errorLine(installed));
        return 1;
    }
    print(QStringLiteral("ok\t") + installed.value()->getLocalPath());
    if (app.arguments().size() < 3)
        return 0;
    QProcess product;
    product.setWorkingDirectory(installed.value()->getLocalPath());
    product.start(QDir(product.workingDirectory()).filePath(app.arguments().at(2)), QStringList());
    if (!product.waitForFinished(60000) || product.exitStatus() != QProcess::NormalExit) {
        print(QStringLiteral("ran\t-1\t") + product.errorString());
        return 1;
    }
    print(QStringLiteral("ran\t%1\t").arg(product.exitCode()) + QString::fromUtf8(product.readAllStandardOutput()).trimmed());
    return product.exitCode();
}
