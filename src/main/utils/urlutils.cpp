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

QUrl urlFromUserInput(const QString& text)
{
    // QUrl::fromUserInput takes "scheme:digits" for a host and a port
    // ("torvi-movanta2:12345" would become http://torvi-movanta2:12345), so
    // the launcher's own schemes are recognised before it guesses.
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == UrlSchemes::secure || scheme == UrlSchemes::plain || scheme == UrlSchemes::file))
        return normalizeUrl(url);
    return normalizeUrl(QUrl::fromUserInput(text));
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

QString maskUrlPasswords(const QString& text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    // The user information ends at the authority's last "@"; the authority
    // ends at "/", "?", "#" or the line's end. Blanks and quotes do not end
    // it: a URL as Qt shows it (a "%20" shown as a blank) or as it was typed
    // may hold them in its user name or password. A blank that follows a
    // port may mask more than a password, never less.
    static const QRegularExpression password(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\r\\n]*):[^/?#\\r\\n]*@"));
    QString masked = text;
    masked.replace(password, QStringLiteral("\\1:***@"));
    return masked;
}
