// Helper of tst_platform: judges paths as the launcher does, from inside
// whatever user namespace it was started in.
//
//   tst_pathprobe <path>
//     prints "found: <entry>" with the first entry on the way to the path
//     that others can change (empty when there is none), or "error: <code>"
//     when the path could not be judged. Exits with 0 either way.
#include "platform/files.h"
#include "platform/lasterror.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    QString found;
    const QByteArray line = platform::findChangeableByOthers(app.arguments().at(1), &found)
        ? "found: " + QFile::encodeName(found) + '\n'
        : "error: " + QByteArray::number(platform::lastError()) + '\n';
    std::fputs(line.constData(), stdout);
    return 0;
}
