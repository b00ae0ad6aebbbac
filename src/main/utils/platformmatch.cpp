/*
 * Decides whether a platform text such as "windows-amd64, linux" applies to a machine, and fills
 * "${name}" references in text. Each comma-separated item is split at dashes into an operating
 * system and an architecture. Both are normalized to the PlatformNames spellings and compared with
 * the running machine's values, which the system layer supplies. Reference replacement is one pass
 * of a regular expression over the original text, with a callback choosing each value.
 */
#include "utils/platformmatch.h"

#include <QDebug>
#include <QRegularExpression>

#include "platform/lasterror.h"
#include "platform/systeminfo.h"

namespace PlatformNames {
const QString osWin = QStringLiteral("win");
const QString osLinux = QStringLiteral("linux");
const QString osMac = QStringLiteral("mac");
const QString archX86 = QStringLiteral("x86");
const QString archX86_64 = QStringLiteral("x86_64");
const QString any = QStringLiteral("any");
} // namespace PlatformNames

namespace {

// Any name containing "windows", "linux" or "mac", in any case, maps to its short form; other
// names come back unchanged, so "win" matches as written.
QString normalizeOs(const QString& os)
{
    const QString lower = os.toLower();
    if (lower.contains(QLatin1String("windows")))
        return PlatformNames::osWin;
    if (lower.contains(QLatin1String("linux")))
        return PlatformNames::osLinux;
    if (lower.contains(QLatin1String("mac")))
        return PlatformNames::osMac;
    return os;
}

QString normalizeArch(const QString& arch)
{
    if (arch == QLatin1String("x86") || arch == QLatin1String("i386"))
        return PlatformNames::archX86;
    if (arch == QLatin1String("x86_64") || arch == QLatin1String("amd64"))
        return PlatformNames::archX86_64;
    return arch;
}

} // namespace

QString currentPlatformOs()
{
    return platform::operatingSystemName();
}

QString currentPlatformArch()
{
    QString arch;
    // When the architecture cannot be read, the warning carries the system's error number and
    // x86_64 is assumed.
    if (!platform::machineArchitecture(&arch)) {
        qWarning().noquote() << QStringLiteral("Could not determine OS architecture: ")
                                    + QString::number(platform::lastError());
        return PlatformNames::archX86_64;
    }
    return normalizeArch(arch);
}

bool platformMatches(const QString& platform)
{
    return platformMatches(platform, currentPlatformOs(), currentPlatformArch());
}

bool platformMatches(const QString& platform, const QString& currentOs, const QString& currentArch)
{
    // Against linux and x86, "windows-amd64, linux" yields "windows-amd64", whose os normalizes to
    // win and is skipped, then " linux", which trims to linux with no arch part, so its arch is
    // any and the text applies.
    const QStringList items = platform.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (items.isEmpty())
        return true;
    for (const QString& item : items) {
        const QStringList parts = item.split(QLatin1Char('-'), Qt::KeepEmptyParts);
        const QString os = parts.at(0).trimmed();
        const QString arch = parts.size() > 1 ? parts.at(1).trimmed() : PlatformNames::any;
        if (normalizeOs(os) != currentOs && os != PlatformNames::any)
            continue;
        if (normalizeArch(arch) == currentArch || arch == PlatformNames::any)
            return true;
    }
    return false;
}

QString resolveVariables(const QString& text, const QProcessEnvironment& environment)
{
    return replaceReferences(text, [&environment](const QString& name) {
        if (name == QLatin1String("$"))
            return QStringLiteral("$");
        return environment.contains(name) ? environment.value(name) : QString();
    });
}

QString replaceReferences(const QString& text, const std::function<std::optional<QString>(const QString&)>& value)
{
    static const QRegularExpression reference(QStringLiteral("\\$\\{(.*?)\\}"));
    QString result;
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = reference.globalMatch(text);
    // The lazy pattern ends each match at the first closing brace. A reference whose callback
    // gives nothing leaves position where it was, so the next copied span carries it unchanged;
    // "x${A}y" with A giving "1" becomes "x1y".
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<QString> replacement = value(match.captured(1));
        if (!replacement)
            continue;
        result += text.mid(position, match.capturedStart() - position) + *replacement;
        position = match.capturedEnd();
    }
    return result + text.mid(position);
}
