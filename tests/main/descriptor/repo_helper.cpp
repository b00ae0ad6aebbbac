// Another launcher process for the descriptor repository tests: resolves each
// URL of its command line through the process's OzloManager, in order, and
// prints one line per URL:
//
//   ok <id> <version>            the descriptor was fetched and verified
//   error <user text>|<trace>    the outcome was an error; followed by
//                                " stale <version>" when a verified copy
//                                from the HTTP cache came with it
#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

#include "descriptor/ozlomanager.h"
#include "descriptor/xml/xmldocument.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (XmlDocument::init().isError())
        return 2;
    for (const QString& argument : app.arguments().mid(1)) {
        const OzloManager::DownloadResult outcome =
            OzloManager::instance()->getOnlineOzloFileByWebUrl(QUrl(argument));
        QString line;
        if (outcome.result.isOk() && outcome.result.value()) {
            line = QStringLiteral("ok ") + outcome.result.value()->getId() + QLatin1Char(' ')
                 + outcome.result.value()->getVersion().toString();
        } else {
            QString trace = outcome.result.trace();
            trace.replace(QLatin1Char('\n'), QStringLiteral(" // "));
            line = QStringLiteral("error ") + outcome.result.effectiveUserMessage().text + QLatin1Char('|') + trace;
            if (outcome.cachedFile)
                line += QStringLiteral(" stale ") + outcome.cachedFile->getVersion().toString();
        }
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
