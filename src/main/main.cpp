#include <QApplication>
#include <QTextStream>

#include "crypto/certificateverifier.h"
#include "installationfilemanager.h"
#include "logger.h"
#include "xml/xmldocument.h"

int main(int argc, char* argv[])
{
    Logger::init();
    const Result<void> xml = XmlDocument::init();
    if (xml.isError())
        qWarning().noquote() << xml.trace();
    // Registers the code-signing purpose in OpenSSL's global table while no
    // other thread (the network thread's TLS among them) can read it.
    CertificateVerifier::codeSignPurposeId();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movanta 2"));
    QApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));

    // The launch road (descriptor, confirmation, installation, start) is not
    // in this build yet; say so plainly instead of pretending to launch.
    QTextStream out(stdout);
    out << "Movanta 2 " << QApplication::applicationVersion() << "\n"
        << "This build contains the launcher's foundation: results and error texts, logging with the\n"
        << "error and log dialogs, data and log paths, the installation record, file and process\n"
        << "utilities, platform matching, the launcher's URL schemes and the launch records, the XML\n"
        << "wrapper and the launch descriptor reader, the settings database, the language selection\n"
        << "and the cross-process lock database, descriptor trust (signatures, signer chain, publisher),\n"
        << "the network settings, proxy selection and downloads, the product store and the descriptor\n"
        << "repository with its HTTP cache.\n"
        << "Launching products is not available yet.\n"
        << "User data directory: " << InstallationFileManager::userDataDir() << "\n"
        << "Log directory (logging is on when it exists): " << InstallationFileManager::logDir() << "\n";
    return 0;
}
