#include "utils/urlutils.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

namespace UrlSchemes {
const QString secure = QStringLiteral("torvi-movanta2s");
const QString plain = QStringLiteral("torvi-movanta2");
const QString file = QStringLiteral("torvi-movanta2f");
} // namespace UrlSchemes

namespace {

const QString kHttps = QStringLiteral("https");
const QString kHttp = QStringLiteral("http");
const QString kFile = QStringLiteral("file");

// The text with each lone surrogate replaced by U+FFFD, one unit for one:
// a regular expression matches nothing in a text that is not valid UTF-16,
// and a match in the copy has the same positions as in the text.
QString matchable(const QString& text)
{
    if (text.isValidUtf16())
        return text;
    QString copy = text;
    for (qsizetype i = 0; i < copy.size(); ++i) {
        const QChar unit = copy.at(i);
        if (unit.isHighSurrogate() && i + 1 < copy.size() && copy.at(i + 1).isLowSurrogate())
            ++i;
        else if (unit.isSurrogate())
            copy[i] = QChar::ReplacementCharacter;
    }
    return copy;
}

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
// "file:////host/..."), each also escaped as JSON writes it ("\/", once or
// more), or after one of the launcher's schemes and ":" with any number of
// "/" ("torvi-movanta2:user:password@host/...", which the launcher reads as
// a path but a user writes as a URL, and "http:/user:password@host/...",
// which browsers read as "http://").
const QRegularExpression& authorityStartPattern()
{
    static const QRegularExpression pattern = [] {
        QStringList schemes;
        for (const QString& scheme : launcherSchemes())
            schemes.append(QRegularExpression::escape(scheme));
        return QRegularExpression(QStringLiteral("(?:\\\\*/){2,}|(?<![A-Za-z0-9+.-])(?:%1):(?:\\\\*/)*")
                                      .arg(schemes.join(QLatin1Char('|'))),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

// The scheme that the text starts with ("scheme:"), lower-cased; empty
// when it starts with none.
QString leadingScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch match = scheme.match(matchable(text));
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
    const QRegularExpressionMatch match = userInfoPattern().match(matchable(text));
    if (match.hasMatch() && match.capturedStart() == 0) {
        QString userInfo = text.mid(match.capturedStart(2), match.capturedLength(2));
        userInfo.replace(QLatin1Char('@'), QLatin1String("%40"));
        written = text.left(match.capturedEnd(1)) + userInfo + text.mid(match.capturedEnd() - 1);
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

// Where user information may begin, in the order of the text.
struct AuthorityStart
{
    qsizetype at;        // where the match (or the word) begins
    qsizetype authority; // where the authority begins
    qsizetype limit;     // how far the authority and its password may reach
    // After "/" or a word's start: an authority that cannot be read is
    // masked up to the last "@".
    bool afterSlashes;
};

// Whether a word of running text may begin after this character: a blank,
// a quote, an opening bracket or a separator of a list or an assignment.
bool beforeWord(QChar character)
{
    return character.isSpace() || QStringView(u"\"'([{<,;=").contains(character);
}

// Whether the word ends at `position`: at a blank, or at a quote that is not
// escaped (a quote inside a value that the debug stream or JSON escaped
// belongs to it).
bool endsWord(const QString& text, qsizetype position)
{
    const QChar character = text.at(position);
    return character.isSpace()
        || (character == QLatin1Char('"') && (position == 0 || text.at(position - 1) != QLatin1Char('\\')));
}

// The authorities' starts of authorityStartPattern, and the start of every
// word of running text (up to where it ends or such a match begins in it):
// a URI written without a scheme ("user:password@host/path") is read as the
// URL "http://" + URI (urlFromUserInput), so its user information starts
// with the word.
std::vector<AuthorityStart> authorityStarts(const QString& text)
{
    std::vector<AuthorityStart> starts;
    QRegularExpressionMatchIterator matches = authorityStartPattern().globalMatch(matchable(text));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        starts.push_back({match.capturedStart(), match.capturedEnd(), text.size(),
                          match.capturedView().contains(QLatin1Char('/'))});
    }
    std::vector<AuthorityStart> words;
    std::size_t next = 0;
    // Where the word that the last start began ends: words that begin
    // inside it ("a=b=c") end there too.
    qsizetype wordEnd = 0;
    for (qsizetype wordStart = 0; wordStart < text.size(); ++wordStart) {
        if ((wordStart > 0 && !beforeWord(text.at(wordStart - 1))) || endsWord(text, wordStart))
            continue;
        if (wordEnd <= wordStart) {
            wordEnd = wordStart + 1;
            while (wordEnd < text.size() && !endsWord(text, wordEnd))
                ++wordEnd;
        }
        while (next < starts.size() && starts[next].at < wordStart)
            ++next;
        const qsizetype limit = next < starts.size() ? std::min(wordEnd, starts[next].at) : wordEnd;
        if (limit > wordStart)
            words.push_back({wordStart, wordStart, limit, true});
    }
    std::vector<AuthorityStart> all;
    all.reserve(starts.size() + words.size());
    std::merge(starts.begin(), starts.end(), words.begin(), words.end(), std::back_inserter(all),
               [](const AuthorityStart& a, const AuthorityStart& b) { return a.at < b.at; });
    return all;
}

// Where the password begins in user information: after its first ":",
// or after its first "%3A", which Qt decodes into the user name but HTTP
// sends to the server as the separator of user name and password; -1 when
// it holds neither.
qsizetype passwordStartIn(QStringView userInfo)
{
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    const qsizetype encoded = userInfo.indexOf(QLatin1String("%3A"), 0, Qt::CaseInsensitive);
    if (encoded >= 0 && (colon < 0 || encoded < colon))
        return encoded + 3;
    return colon < 0 ? -1 : colon + 1;
}

} // namespace

QString maskUrlPasswords(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    // The password is what follows the first ":" of the user information.
    // A blank that follows a port may mask more than a password, never less.
    const QStringView view(text);
    std::vector<qsizetype> ats;
    for (qsizetype at = text.indexOf(QLatin1Char('@')); at >= 0; at = text.indexOf(QLatin1Char('@'), at + 1))
        ats.push_back(at);
    // The last "@" at or after `from` and before `to`, relative to `from`;
    // -1 when there is none.
    const auto lastAtBetween = [&ats](qsizetype from, qsizetype to) -> qsizetype {
        const auto after = std::lower_bound(ats.begin(), ats.end(), to);
        if (after == ats.begin() || *(after - 1) < from)
            return -1;
        return *(after - 1) - from;
    };
    QString masked;
    qsizetype done = 0;
    // Where the last authority that was looked at ends: a start inside it
    // lies in the same authority, which is judged once.
    qsizetype scanned = 0;
    for (const AuthorityStart& start : authorityStarts(text)) {
        // A start inside what is already masked is part of a password.
        if (start.at < done || start.authority < scanned)
            continue;
        const qsizetype authorityStart = start.authority;
        qsizetype authorityEnd = authorityStart;
        while (authorityEnd < start.limit && text.at(authorityEnd) != QLatin1Char('/')
               && text.at(authorityEnd) != QLatin1Char('?') && text.at(authorityEnd) != QLatin1Char('#'))
            ++authorityEnd;
        scanned = authorityEnd;
        const QStringView authority = view.mid(authorityStart, authorityEnd - authorityStart);
        qsizetype userInfoEnd = lastAtBetween(authorityStart, authorityEnd);
        if (userInfoEnd < 0 && start.afterSlashes && authority.contains(QLatin1Char(':'))) {
            // "user:pass/word@host": the authority ends inside the password,
            // and the port that it leaves ("pass") is none, so the URL
            // cannot be read (urlFromUserInput refuses it). What the user
            // meant as the password may run to any later "@": all of that
            // is masked. A launcher's scheme without "/" is read whatever
            // follows it ("torvi-movanta2:app:1.0#arg=a@b" is a product of
            // this computer), and is masked by the first rule alone.
            const qsizetype lastAt = lastAtBetween(authorityStart, start.limit);
            if (lastAt >= 0 && !authorityReadable(authority))
                userInfoEnd = lastAt;
        }
        if (userInfoEnd < 0)
            continue;
        const qsizetype passwordStart = passwordStartIn(view.mid(authorityStart, userInfoEnd));
        if (passwordStart < 0)
            continue;
        masked += view.mid(done, authorityStart + passwordStart - done);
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
