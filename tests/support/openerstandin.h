#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// Stand-ins for the desktop's opener (platform::setDesktopOpener): shell
// scripts that note the address they are given and end with a chosen exit
// code, as xdg-open ends with 0 when a program took the address and with 3
// when nothing can open it.
namespace openerstandin {

// Writes an executable script `name` into `dir` and returns its path. Each
// run waits `delaySeconds`, appends its argument as one line to the file
// that noted() reads, and exits with `exitCode`. Empty when the script
// cannot be written.
inline QString make(const QString& dir, int exitCode, const QString& name = QStringLiteral("opener"),
                    int delaySeconds = 0)
{
    const QString path = dir + QLatin1Char('/') + name;
    QByteArray script = "#!/bin/sh\n";
    if (delaySeconds > 0)
        script += "sleep " + QByteArray::number(delaySeconds) + "\n";
    script += "printf '%s\\n' \"$1\" >> \"$0.noted\"\n";
    if (exitCode != 0)
        script += "echo \"no method available for opening '$1'\" >&2\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
        return QString();
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return QString();
    return path;
}

// The opener of a test row: a script in `dir` that ends with `exitCode`,
// or, for a negative code, a path in `dir` where no program is. Empty when
// the script cannot be written.
inline QString forExitCode(const QString& dir, int exitCode)
{
    return exitCode < 0 ? dir + QStringLiteral("/missing") : make(dir, exitCode);
}

// The arguments that the script at `path` was run with, one per run.
inline QStringList noted(const QString& path)
{
    QFile file(path + QStringLiteral(".noted"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace openerstandin
