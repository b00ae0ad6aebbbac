#include "platform/shelllinks.h"

#include "platform/files.h"
#include "platform/lasterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>

// Desktop entries follow the freedesktop.org desktop entry format: UTF-8 lines, a
// "[Desktop Entry]" group of "Key=Value" lines, string values with the
// escapes \s \n \t \r \\, and an Exec value whose arguments are quoted by
// that format's own rules before the string escapes are applied.
namespace platform {

namespace {

const QString kGroup = QStringLiteral("[Desktop Entry]");
constexpr int kRefreshTimeoutMs = 30000;

bool fail(int code)
{
    setLastError(static_cast<std::uint32_t>(code));
    return false;
}

// Control characters cannot be written in a desktop entry; tab, line feed
// and carriage return have escapes.
bool writable(const QString& text)
{
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString escapeValue(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && (i == 0 || i == value.size() - 1))
            escaped += QLatin1String("\\s"); // readers drop blanks around the value
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeValue(const QString& value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else
            text += c + QString(next);
    }
    return text;
}

// One argument of an Exec value: quoted when it holds a character that the
// desktop entry format reserves, with " ` $ \ escaped inside the quotes.
QString quoteExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString text;
    if (quote)
        text += QLatin1Char('"');
    for (const QChar c : argument) {
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            text += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            text += QLatin1Char('%'); // "%%" is a literal percent sign, not a field code
        text += c;
    }
    if (quote)
        text += QLatin1Char('"');
    return text;
}

// The arguments of an Exec value whose string escapes are already undone.
// False for a value that is not well formed (an open quote, a field code).
bool splitExec(const QString& exec, QStringList* arguments)
{
    arguments->clear();
    QString current;
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char('%')) {
            if (i + 1 == exec.size() || exec.at(i + 1) != QLatin1Char('%'))
                return false; // field codes are never written here
            current += c;
            started = true;
            ++i;
        } else if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (started)
                arguments->append(current);
            current.clear();
            started = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (quoted)
        return false;
    if (started)
        arguments->append(current);
    return true;
}

} // namespace

QString knownFolderPath(KnownFolder folder)
{
    const QString path = QStandardPaths::writableLocation(
        folder == KnownFolder::Desktop ? QStandardPaths::DesktopLocation : QStandardPaths::ApplicationsLocation);
    if (path.isEmpty()) {
        fail(ENOENT);
        return QString();
    }
    errno = 0;
    // Made for the user alone whatever the umask: the desktop runs what its
    // links say. A folder that exists (shared with other programs) stays as
    // it is.
    if (!QFileInfo(path).isDir() && !createOwnerOnlyDirectories(path)) {
        fail(errno ? errno : EIO);
        return QString();
    }
    return QDir::fromNativeSeparators(path);
}

QString shellLinkSuffix()
{
    return QStringLiteral(".desktop");
}

QStringList splitLinkArguments(const QString& arguments)
{
    return QProcess::splitCommand(arguments);
}

QString joinLinkArguments(const QStringList& arguments)
{
    QStringList parts;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        bool quote = false;
        for (const QChar c : argument)
            quote = quote || c.isSpace() || c == QLatin1Char('"');
        if (!quote) {
            parts.append(argument);
            continue;
        }
        QString text = argument;
        text.replace(QLatin1String("\""), QLatin1String("\"\"\""));
        parts.append(QLatin1Char('"') + text + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}

bool saveShellLink(const QString& path, const ShellLink& link)
{
    const QString fileName = QFileInfo(path).fileName();
    if (!fileName.endsWith(shellLinkSuffix()))
        return fail(EINVAL);
    const QString name = fileName.chopped(shellLinkSuffix().size());
    if (name.isEmpty() || link.target.isEmpty())
        return fail(EINVAL);
    for (const QString* text :
         { &name, &link.target, &link.workingDirectory, &link.arguments, &link.description, &link.iconLocation }) {
        if (!writable(*text))
            return fail(EINVAL);
    }

    QStringList exec{ quoteExecArgument(QDir::toNativeSeparators(link.target)) };
    for (const QString& argument : splitLinkArguments(link.arguments))
        exec.append(quoteExecArgument(argument));

    QString content = kGroup + QLatin1Char('\n');
    content += QStringLiteral("Type=Application\n");
    content += QStringLiteral("Name=") + escapeValue(name) + QLatin1Char('\n');
    if (!link.description.isEmpty())
        content += QStringLiteral("Comment=") + escapeValue(link.description) + QLatin1Char('\n');
    content += QStringLiteral("Exec=") + escapeValue(exec.join(QLatin1Char(' '))) + QLatin1Char('\n');
    if (!link.workingDirectory.isEmpty())
        content += QStringLiteral("Path=") + escapeValue(QDir::toNativeSeparators(link.workingDirectory)) + QLatin1Char('\n');
    if (!link.iconLocation.isEmpty())
        content += QStringLiteral("Icon=") + escapeValue(QDir::toNativeSeparators(link.iconLocation)) + QLatin1Char('\n');
    const QByteArray bytes = content.toUtf8();

    errno = 0;
    QSaveFile file(path);
    // Desktop shells start only links that are marked executable. The
    // user's alone: its arguments may hold values resolved from the user's
    // environment.
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner;
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) || file.write(bytes) != bytes.size()
        || !file.commit())
        return fail(errno ? errno : EIO);
    return true;
}

bool loadShellLink(const QString& path, ShellLink* link)
{
    errno = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(errno ? errno : EIO);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(errno ? errno : EIO);

    bool inGroup = false;
    bool seenGroup = false;
    QString type;
    QString exec;
    bool hasExec = false;
    ShellLink read;
    for (const QString& rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        QString line = rawLine;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Only the first group is the desktop entry itself.
            inGroup = !seenGroup && line.trimmed() == kGroup;
            seenGroup = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value.remove(0, 1);
        value = unescapeValue(value);
        if (key == QLatin1String("Type")) {
            type = value;
        } else if (key == QLatin1String("Exec")) {
            exec = value;
            hasExec = true;
        } else if (key == QLatin1String("Path")) {
            read.workingDirectory = value;
        } else if (key == QLatin1String("Comment")) {
            read.description = value;
        } else if (key == QLatin1String("Icon")) {
            read.iconLocation = value;
        }
    }

    QStringList arguments;
    if (type != QLatin1String("Application") || !hasExec || !splitExec(exec, &arguments) || arguments.isEmpty())
        return fail(EINVAL);
    read.target = arguments.takeFirst();
    read.arguments = joinLinkArguments(arguments);
    *link = read;
    return true;
}

void notifyAssociationsChanged()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || program.isEmpty())
        return;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The cache it writes among the user's desktop entries decides which
    // entry opens a file type: never writable by the group or by others,
    // whatever the user's umask.
    process.setChildProcessModifier([] { ::umask(::umask(0) | S_IWGRP | S_IWOTH); });
    process.start(program, { folder });
    if (!process.waitForStarted())
        return;
    if (!process.waitForFinished(kRefreshTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace platform
