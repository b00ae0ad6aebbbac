// Stands in for the installer program of the launcher package. Records its
// arguments and the directory it lies in, then does what its environment
// asks:
//   FAKE_INSTALLER_RECORD  file that receives the JSON record
//   FAKE_INSTALLER_MODE    "ok" (default): exits with 0; "fail": writes the
//                          failure text, a NUL and the developer message to
//                          standard output and exits with 62; "text-only":
//                          writes only the failure text and exits with 62;
//                          "crash": aborts
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QJsonObject record;
    record.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(app.arguments().mid(1)));
    record.insert(QStringLiteral("dir"), QCoreApplication::applicationDirPath());
    record.insert(QStringLiteral("files"),
                  QJsonArray::fromStringList(QDir(QCoreApplication::applicationDirPath())
                                                 .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)));
    QFile file(qEnvironmentVariable("FAKE_INSTALLER_RECORD"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(record).toJson());
    file.close();

    const QString mode = qEnvironmentVariable("FAKE_INSTALLER_MODE");
    if (mode == QLatin1String("crash"))
        std::abort();
    QByteArray report;
    if (mode == QLatin1String("fail"))
        report = QStringLiteral("Inštalácia zlyhala.").toUtf8() + '\0' + "Could not copy the package";
    else if (mode == QLatin1String("text-only"))
        report = QStringLiteral("Inštalácia zlyhala.").toUtf8();
    else
        return 0;
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
    return 62;
}
