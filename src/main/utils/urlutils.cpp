#include "utils/urlutils.h"

#include <QRegularExpression>

namespace UrlSchemes {
const QString secure = QStringLiteral("torvi-movanta2s");
const QString plain = QStringLiteral("torvi-movanta2");
const QString file = QStringLiteral("torvi-movanta2f");
} // namespace UrlSchemes

namespace {

const QString kHttps = QStringLiteral("https");
const QString kHttp = QStringLiteral("http");
const QString kFile = QStringLiteral("file");

// A URL's user information: "scheme://", then everything up to the last "@"
// before the authority ends at "/", "?" or "#". Nothing else ends it:
// blanks and quotes (a URL as Qt shows it, a "%20" shown as a blank, or as
// it was typed) and line breaks, which Qt's reader takes into the user
// information too. Reading a URL and masking its password both follow this
// rule, so what is masked is what is read as the password.
const QRegularExpression& userInfoPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)([^/?#]*)@"));
    return pattern;
}

// The schemes of the texts that the launcher reads as they are written,
// with or without "//" after the scheme.
const QStringList& launcherSchemes()
{
    static const QStringList schemes{UrlSchemes::secure, UrlSchemes::plain, UrlSchemes::file, kHttps, kHttp, kFile};
    return schemes;
}

// Where an authority may begin: after two or more "/" (a URL written as
// "scheme://", a network path "//host/..." and a file URL naming one,
// "file:////host/..."), or after one of the launcher's schemes and ":"
// without "//" ("torvi-movanta2:user:password@host/..."), which the
// launcher reads as a path but a user writes as a URL.
const QRegularExpression& authorityStartPattern()
{
    static const QRegularExpression pattern = [] {
        QStringList schemes;
        for (const QString& scheme : launcherSchemes())
            schemes.append(QRegularExpression::escape(scheme));
        return QRegularExpression(
            QStringLiteral("//+|(?<![A-Za-z0-9+.-])(?:%1):(?!/)").arg(schemes.join(QLatin1Char('|'))),
            QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

// The scheme that the text starts with ("scheme:"), lower-cased; empty
// when it starts with none.
QString leadingScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// Whether the launcher reads a text that starts with this (lower-case)
// scheme as it is written, with or without "//" after it.
bool launcherScheme(const QString& scheme)
{
    return launcherSchemes().contains(scheme);
}

// Whether the text names a scheme that the launcher reads, or any scheme
// followed by "//".
bool writtenAsUrl(const QString& text)
{
    const QString scheme = leadingScheme(text);
    if (scheme.isEmpty())
        return false;
    return launcherScheme(scheme) || text.mid(scheme.size() + 1).startsWith(QLatin1String("//"));
}

// The text read as the URL it is written as. An "@" inside the user
// information (before the last one) belongs to the user name or password:
// it is encoded before Qt reads the text, which would end the user
// information at the first "@".
QUrl readAsWritten(const QString& text)
{
    QString written = text;
    const QRegularExpressionMatch match = userInfoPattern().match(text);
    if (match.hasMatch() && match.capturedStart() == 0) {
        QString userInfo = match.captured(2);
        userInfo.replace(QLatin1Char('@'), QLatin1String("%40"));
        written = match.captured(1) + userInfo + text.mid(match.capturedEnd() - 1);
    }
    return QUrl(written, QUrl::TolerantMode);
}

} // namespace

QUrl normalizeUrl(const QUrl& url)
{
    if (!url.isValid())
        return QUrl();

    QUrl result(url);
    const QString scheme = url.scheme().toLower();
    if (scheme == UrlSchemes::secure)
        result.setScheme(kHttps);
    else if (scheme == UrlSchemes::plain)
        result.setScheme(url.authority().isEmpty() ? UrlSchemes::plain : kHttp);
    else if (scheme == UrlSchemes::file)
        result.setScheme(kFile);
    else if (scheme == kHttps || scheme == kHttp || scheme == kFile)
        result.setScheme(scheme);
    else
        return QUrl();

    if (!url.host().isEmpty())
        result.setHost(url.host(QUrl::FullyDecoded).toLower(), QUrl::DecodedMode);
    return result;
}

QUrl urlFromUserInput(const QString& text, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    // A text written as a URL is read as it is written, or not at all:
    // QUrl::fromUserInput would guess another URL from one that Qt cannot
    // read ("http://user:p@ss@host/" becomes "http://http//user:p@ss@host/"),
    // and takes "scheme:digits" for a host and a port ("torvi-movanta2:12345"
    // would become http://torvi-movanta2:12345). Only other texts (a bare
    // host, "host:port/path") are guessed.
    const QString trimmed = text.trimmed();
    QUrl url;
    if (writtenAsUrl(trimmed)) {
        url = readAsWritten(trimmed);
    } else {
        url = QUrl::fromUserInput(text);
        // A guess with user information ("user:password@host/path") is the
        // text after "http://" (or nothing Qt can read): read as such a URL
        // is written, so that its password is the one that masking hides.
        if ((url.scheme() == kHttp || !url.isValid()) && trimmed.contains(QLatin1Char('@')))
            url = readAsWritten(QStringLiteral("http://") + trimmed);
        else if (!url.isValid())
            return QUrl();
    }
    if (!url.isValid()) {
        if (unreadable)
            *unreadable = true;
        return QUrl();
    }
    return normalizeUrl(url);
}

QUrlQuery fragmentQuery(const QUrl& url)
{
    return QUrlQuery(url.fragment(QUrl::FullyEncoded));
}

namespace {

// The decoded path of a local product URI, or a null text for other URLs.
QString localProductPath(const QUrl& url)
{
    const QUrl normalized = normalizeUrl(url);
    if (normalized.scheme() != UrlSchemes::plain)
        return QString();
    return normalized.path(QUrl::FullyDecoded);
}

} // namespace

QString productIdFromUrl(const QUrl& url)
{
    const QString path = localProductPath(url);
    if (path.isNull())
        return QString();
    return path.section(QLatin1Char(':'), 0, 0);
}

QVersionNumber productVersionFromUrl(const QUrl& url)
{
    const QString path = localProductPath(url);
    const QStringList parts = path.split(QLatin1Char(':'));
    if (path.isNull() || parts.size() < 2)
        return QVersionNumber();
    return QVersionNumber::fromString(parts.at(1));
}

QString productNameFromUrl(const QUrl& url)
{
    return fragmentQuery(url).queryItemValue(QStringLiteral("productName"), QUrl::FullyDecoded);
}

QUrl toWebUrl(const QUrl& url)
{
    QUrl normalized = normalizeUrl(url);
    if (normalized.isEmpty() || normalized.scheme() == UrlSchemes::plain)
        return QUrl();
    normalized.setFragment(QString());
    return normalized;
}

QUrl makeProductUrl(const QString& productId, const QVersionNumber& version, const QString& actionId)
{
    QUrl url;
    url.setScheme(UrlSchemes::plain);
    if (version.isNull())
        url.setPath(productId, QUrl::DecodedMode);
    else
        url.setPath(productId + QLatin1Char(':') + version.toString(), QUrl::DecodedMode);
    if (!actionId.isEmpty()) {
        // Encoded by hand: an id holding "&", "=" or "#" must stay one value.
        url.setFragment(QStringLiteral("action=") + QString::fromLatin1(QUrl::toPercentEncoding(actionId)),
                        QUrl::StrictMode);
    }
    return url;
}

QString guessProductId(const QUrl& url)
{
    const QString id = productIdFromUrl(url);
    if (!id.isEmpty())
        return id;
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (name.endsWith(QLatin1String(".xml")))
        return name.left(name.size() - 4);
    return QString();
}

namespace {

// Whether "host[:port]" (an authority without user information) can be
// read: a port that is no number makes the URL one that cannot be read.
bool authorityReadable(QStringView authority)
{
    return QUrl(QStringLiteral("http://") + authority.toString() + QLatin1Char('/'), QUrl::TolerantMode).isValid();
}

} // namespace

QString maskUrlPasswords(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    // The password is what follows the first ":" of the user information.
    // A blank that follows a port may mask more than a password, never less.
    const QStringView view(text);
    QString masked;
    qsizetype done = 0;
    QRegularExpressionMatchIterator starts = authorityStartPattern().globalMatch(text);
    while (starts.hasNext()) {
        const QRegularExpressionMatch start = starts.next();
        // A "scheme://" inside what is already masked is part of a password.
        if (start.capturedStart() < done)
            continue;
        const bool afterSlashes = text.at(start.capturedStart()) == QLatin1Char('/');
        const qsizetype authorityStart = start.capturedEnd();
        qsizetype authorityEnd = authorityStart;
        while (authorityEnd < text.size() && text.at(authorityEnd) != QLatin1Char('/')
               && text.at(authorityEnd) != QLatin1Char('?') && text.at(authorityEnd) != QLatin1Char('#'))
            ++authorityEnd;
        const QStringView authority = view.mid(authorityStart, authorityEnd - authorityStart);
        qsizetype userInfoEnd = authority.lastIndexOf(QLatin1Char('@'));
        if (userInfoEnd < 0 && afterSlashes && authority.contains(QLatin1Char(':'))) {
            // "user:pass/word@host": the authority ends inside the password,
            // and the port that it leaves ("pass") is none, so the URL
            // cannot be read (urlFromUserInput refuses it). What the user
            // meant as the password may run to any later "@": all of that
            // is masked. A launcher's scheme without "//" is read whatever
            // follows it ("torvi-movanta2:app:1.0#arg=a@b" is a product of
            // this computer), and is masked by the first rule alone.
            const qsizetype lastAt = view.mid(authorityStart).lastIndexOf(QLatin1Char('@'));
            if (lastAt >= 0 && !authorityReadable(authority))
                userInfoEnd = lastAt;
        }
        if (userInfoEnd < 0)
            continue;
        const qsizetype colon = view.mid(authorityStart, userInfoEnd).indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const qsizetype passwordStart = authorityStart + colon + 1;
        masked += view.mid(done, passwordStart - done);
        masked += QLatin1String("***");
        done = authorityStart + userInfoEnd;
    }
    masked += view.mid(done);
    return masked;
}

QString maskUriPassword(const QString& text)
{
    if (writtenAsUrl(text.trimmed()))
        return maskUrlPasswords(text);
    // A guessed text is read as the URL "http://" + text.
    static const QString prefix = QStringLiteral("http://");
    return maskUrlPasswords(prefix + text).mid(prefix.size());
}
