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

    // The windows and the command line that drive a launch are not in this
    // build yet; say so plainly instead of pretending to launch.
    QTextStream out(stdout);
    out << "Movanta 2 " << QApplication::applicationVersion() << "\n"
        << "This build contains the launcher's core (results and error texts, logging, paths, the\n"
        << "launch descriptor and its trust check, the settings and lock databases, the network and\n"
        << "downloads, the product store and the descriptor repository) and the launch road: product\n"
        << "installation, uninstallation and clean-up, desktop entries and class registrations, the\n"
        << "product launcher with dependencies, command line and environment, the process launcher\n"
        << "and the launch controller.\n"
        << "The windows and the command line that start a launch are not available yet.\n"
        << "User data directory: " << InstallationFileManager::userDataDir() << "\n"
        << "Log directory (logging is on when it exists): " << InstallationFileManager::logDir() << "\n";
    return 0;
}
