#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVersionNumber>

// The launcher's own URL schemes: https, http (or, without a host, a local
// product URI) and file.
namespace UrlSchemes {
extern const QString secure;  // "torvi-movanta2s"
extern const QString plain;   // "torvi-movanta2"
extern const QString file;    // "torvi-movanta2f"
} // namespace UrlSchemes

// Maps the launcher's schemes to https, http and file, keeps http, https,
// file and local product URIs, lower-cases the host; anything else gives an
// empty QUrl.
QUrl normalizeUrl(const QUrl& url);

// A launch URI as the user gave it, normalised (normalizeUrl). A text that
// starts with the launcher's schemes, http, https or file, or with any
// scheme and "//", is read as it is written, never guessed: its user
// information ends at the last "@" before the path, and a text that cannot
// be read that way gives an empty QUrl and sets `unreadable`. Other texts
// (a bare host, "host:port/path") are guessed by QUrl::fromUserInput; one
// that it completes to "http://" + text and that holds an "@" is read as
// that URL is written, by the same rule.
QUrl urlFromUserInput(const QString& text, bool* unreadable = nullptr);

// The url's fragment read as a query ("action", "arg", "productName" items).
QUrlQuery fragmentQuery(const QUrl& url);

// The product id and version of a local product URI ("id" or "id:version").
QString productIdFromUrl(const QUrl& url);
QVersionNumber productVersionFromUrl(const QUrl& url);

// The "productName" item of the fragment.
QString productNameFromUrl(const QUrl& url);

// The URL to fetch a descriptor from: normalised, without fragment; empty for
// local product URIs and unusable URLs.
QUrl toWebUrl(const QUrl& url);

// A local product URI for an installed product.
QUrl makeProductUrl(const QString& productId, const QVersionNumber& version, const QString& actionId);

// A product id for display: the id of a local product URI, else the URL's
// file name without ".xml"; empty when neither applies.
QString guessProductId(const QUrl& url);

// The text with the password of every URL in it ("scheme://user:password@")
// replaced by "***", in every form the program writes (encoded, shown with
// blanks, typed, with line breaks, escaped as JSON) and in any text, valid
// UTF-16 or not: what the log, the dialogs and the plug-in's log get of
// texts that may hold URLs. User information follows "//" (also without a
// scheme, "//user:password@host/...", in a file URL naming a network path,
// "file:////user:password@host/...", and with each "/" escaped, "\/"), or
// one of the launcher's schemes and ":" with any number of "/"
// ("torvi-movanta2:user:password@host/...", "http:/user:password@..."),
// or begins a word of running text ("user:password@host/path", a URI
// without a scheme as urlFromUserInput reads it). It ends at the last "@"
// before the path, as urlFromUserInput reads it (in a word, before a blank
// too); the password follows its first ":" or its first "%3A" (which Qt
// takes into the user name, but HTTP sends as the separator). In an
// authority after "/" or a word that cannot be read because it ends inside
// the password ("user:pass/word@host": the port "pass" is no number),
// everything from that ":" to the last "@" is masked.
QString maskUrlPasswords(const QString& text);

// One launch URI as the user gave it (urlFromUserInput's text) with its
// password masked: a text written as a URL as by maskUrlPasswords, a
// guessed one ("user:password@host/path") as the URL "http://" + text.
QString maskUriPassword(const QString& text);
