#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

// The freedesktop tools that check and run desktop entries in the tests
// (desktop-file-utils and libglib2.0-bin; scripts/setup.sh installs them).
namespace desktoptools {

// The program's path; empty, with a warning, when it is not installed.
inline QString program(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        qWarning("%s is not installed (scripts/setup.sh installs it)", name);
    return path;
}

// What desktop-file-validate says about the file: empty when the file
// passes without a remark, else its output or why it could not run.
inline QString validate(const QString& fileName)
{
    const QString validator = program("desktop-file-validate");
    if (validator.isEmpty())
        return QStringLiteral("desktop-file-validate is missing");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, { fileName });
    if (!process.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("exit code %1: %2").arg(process.exitCode()).arg(output);
    return output;
}

} // namespace desktoptools
