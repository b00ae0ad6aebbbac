#include <QRegularExpression>
#include "testenvironment.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

class TestUrlUtils : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("secure scheme in capitals") << QStringLiteral("TORVI-MOVANTA2S://Apps.Example.COM/Path/App.xml")
                                                   << QStringLiteral("https://apps.example.com/Path/App.xml");
        QTest::newRow("plain scheme with host") << QStringLiteral("torvi-movanta2://host.example/a/b.xml?x=1#action=run")
                                                << QStringLiteral("http://host.example/a/b.xml?x=1#action=run");
        QTest::newRow("local product URI") << QStringLiteral("torvi-movanta2:app.id:2.0")
                                           << QStringLiteral("torvi-movanta2:app.id:2.0");
        QTest::newRow("file scheme") << QStringLiteral("torvi-movanta2f:///opt/apps/app.xml")
                                     << QStringLiteral("file:///opt/apps/app.xml");
        QTest::newRow("https kept") << QStringLiteral("https://Example.org/x") << QStringLiteral("https://example.org/x");
        QTest::newRow("http kept") << QStringLiteral("http://example.org:8080/x") << QStringLiteral("http://example.org:8080/x");
        QTest::newRow("file kept") << QStringLiteral("file:///tmp/a.xml") << QStringLiteral("file:///tmp/a.xml");
        QTest::newRow("ftp refused") << QStringLiteral("ftp://example.org/a.xml") << QString();
        QTest::newRow("mailto refused") << QStringLiteral("mailto:someone@example.org") << QString();
        QTest::newRow("invalid") << QStringLiteral("http://exa mple.org/") << QString();
    }

    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QUrl result = normalizeUrl(QUrl(input, QUrl::StrictMode));
        if (expected.isEmpty())
            QVERIFY(result.isEmpty());
        else
            QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
    }

    void normalizeInvalidUrl()
    {
        QVERIFY(normalizeUrl(QUrl()).isEmpty());
        QVERIFY(urlFromUserInput(QStringLiteral("ftp://example.org/")).isEmpty());
        QCOMPARE(urlFromUserInput(QStringLiteral("torvi-movanta2s://Example.org/a.xml")),
                 QUrl(QStringLiteral("https://example.org/a.xml")));
    }

    // Texts in the launcher's schemes are never taken for a host and a port.
    void userInputInTheLaunchersSchemes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        const QString plain = QStringLiteral("torvi-movanta2:");
        for (const QString& id : {QStringLiteral("12345"), QStringLiteral("a.b.c"), QStringLiteral("0")}) {
            QTest::addRow("local %s", qPrintable(id)) << plain + id << plain + id << id << QString();
            QTest::addRow("local %s:1.0", qPrintable(id)) << plain + id + QStringLiteral(":1.0")
                                                          << plain + id + QStringLiteral(":1.0") << id << "1.0";
            QTest::addRow("local %s, action", qPrintable(id)) << plain + id + QStringLiteral("#action=run")
                                                              << plain + id + QStringLiteral("#action=run") << id << QString();
            QTest::addRow("local %s, capitals", qPrintable(id)) << QStringLiteral("TORVI-Movanta2:") + id << plain + id
                                                                << id << QString();
            QTest::addRow("secure %s", qPrintable(id)) << QStringLiteral("torvi-movanta2s:") + id
                                                       << QStringLiteral("https:") + id << QString() << QString();
            QTest::addRow("file %s", qPrintable(id)) << QStringLiteral("torvi-movanta2f:") + id
                                                     << QStringLiteral("file:") + id << QString() << QString();
        }
        QTest::newRow("blanks around") << " torvi-movanta2:12345:2.0 " << "torvi-movanta2:12345:2.0" << "12345" << "2.0";
        QTest::newRow("plain with host and port") << "torvi-movanta2://Host.example:8080/a.xml"
                                                  << "http://host.example:8080/a.xml" << QString() << QString();
        QTest::newRow("secure with host") << "torvi-movanta2s://host.example/12345"
                                          << "https://host.example/12345" << QString() << QString();
        QTest::newRow("file path") << "torvi-movanta2f:///opt/12345.xml" << "file:///opt/12345.xml" << QString()
                                   << QString();
        // Other texts are still guessed as before.
        QTest::newRow("host and port") << "example.org:8080" << "http://example.org:8080" << QString() << QString();
        QTest::newRow("bare host") << "example.org/a.xml" << "http://example.org/a.xml" << QString() << QString();
    }

    void userInputInTheLaunchersSchemes()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(QString, id);
        QFETCH(QString, version);
        const QUrl url = urlFromUserInput(input);
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(productIdFromUrl(url), id);
        QCOMPARE(productVersionFromUrl(url), QVersionNumber::fromString(version));
    }

    // A text written as a URL is read as written: the user information
    // ends at the last "@" before the path, and what cannot be read so is
    // refused, never guessed into another URL. The password that is read
    // is what masking hides.
    void urlsReadAsWritten_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("masked"); // the input as the log gets it

        QTest::addRow("@ in the password")
            << "http://user:X5p@ss@127.0.0.1:18630/x.xml" << "http://user:X5p%40ss@127.0.0.1:18630/x.xml" << false
            << "user" << "X5p@ss" << "http://user:***@127.0.0.1:18630/x.xml";
        QTest::addRow("two @ in the password") << "https://user:a@b@c@host/x" << "https://user:a%40b%40c@host/x"
                                               << false << "user" << "a@b@c" << "https://user:***@host/x";
        QTest::addRow("@ in the user name") << "http://us@er:pw@host/x" << "http://us%40er:pw@host/x" << false
                                            << "us@er" << "pw" << "http://us@er:***@host/x";
        QTest::addRow("@ in the user name, no password")
            << "http://a@b@host:8080/x" << "http://a%40b@host:8080/x" << false << "a@b" << QString()
            << "http://a@b@host:8080/x";
        QTest::addRow("launcher's scheme, @ in the password")
            << "torvi-movanta2s://user:p@ss@Host.example/a.xml" << "https://user:p%40ss@host.example/a.xml" << false
            << "user" << "p@ss" << "torvi-movanta2s://user:***@Host.example/a.xml";
        QTest::addRow("encoded @ in the password") << "http://user:X5p%40ss@host/x" << "http://user:X5p%40ss@host/x"
                                                   << false << "user" << "X5p@ss" << "http://user:***@host/x";
        QTest::addRow("@ in the path only") << "http://user:pw@host/x@y" << "http://user:pw@host/x@y" << false
                                            << "user" << "pw" << "http://user:***@host/x@y";
        QTest::addRow("blanks around") << "  http://host/x.xml " << "http://host/x.xml" << false << QString()
                                       << QString() << "  http://host/x.xml ";
        // Qt's reader takes a line break into the user information: so
        // does masking.
        QTest::addRow("line break in the password")
            << "http://user:se\ncret@127.0.0.1/ok.xml" << "http://user:se%0Acret@127.0.0.1/ok.xml" << false << "user"
            << "se\ncret" << "http://user:***@127.0.0.1/ok.xml";
        QTest::addRow("line breaks in the user name and the password")
            << "https://jane\r\ndoe:se\r\ncret@host/x" << "https://jane%0D%0Adoe:se%0D%0Acret@host/x" << false
            << "jane\r\ndoe" << "se\r\ncret" << "https://jane\r\ndoe:***@host/x";
        // The authority ends at "/", "?" or "#": a host "user" with a port
        // that is no number. What was meant as the password, up to the last
        // "@", is masked all the same.
        QTest::addRow("/ in the password") << "http://user:a/b@127.0.0.1/ok.xml" << QString() << true << QString()
                                           << QString() << "http://user:***@127.0.0.1/ok.xml";
        QTest::addRow("? in the password") << "http://user:a?b@127.0.0.1/ok.xml" << QString() << true << QString()
                                           << QString() << "http://user:***@127.0.0.1/ok.xml";
        QTest::addRow("# in the password") << "http://user:p#w@host/x" << QString() << true << QString()
                                           << QString() << "http://user:***@host/x";
        QTest::addRow("/ and @ in the password")
            << "torvi-movanta2s://user:a/b@c@host/x.xml" << QString() << true << QString() << QString()
            << "torvi-movanta2s://user:***@host/x.xml";
        QTest::addRow("/, line break and blank in the password")
            << "http://user:a b/c\nd@host/x" << QString() << true << QString() << QString() << "http://user:***@host/x";
        QTest::addRow("blank in the host") << "http://u:pw@exa mple.org/a.xml" << QString() << true << QString()
                                           << QString() << "http://u:***@exa mple.org/a.xml";
        QTest::addRow("port not a number") << "torvi-movanta2://host:web/a.xml" << QString() << true << QString()
                                           << QString() << "torvi-movanta2://host:web/a.xml";
        // A port and then an "@" in the path: a URL that is read, with no
        // password.
        QTest::addRow("port, then @ in the path") << "http://host:8080/x@y" << "http://host:8080/x@y" << false
                                                  << QString() << QString() << "http://host:8080/x@y";
        // Read, but not a scheme of the launcher's.
        QTest::addRow("unknown scheme") << "ftp://user:p@ss@host/x" << QString() << false << QString() << QString()
                                        << "ftp://user:***@host/x";
        // No scheme: guessed as before. Qt completes a text with user
        // information to "http://" + text, which is read and masked as
        // that URL.
        QTest::addRow("bare host") << "example.org/a.xml" << "http://example.org/a.xml" << false << QString()
                                   << QString() << "example.org/a.xml";
        QTest::addRow("no scheme, password")
            << "jane_doe:secret@127.0.0.1/app.xml" << "http://jane_doe:secret@127.0.0.1/app.xml" << false
            << "jane_doe" << "secret" << "jane_doe:***@127.0.0.1/app.xml";
        QTest::addRow("no scheme, password and port")
            << "jane:secret@127.0.0.1:8080/app.xml" << "http://jane:secret@127.0.0.1:8080/app.xml" << false << "jane"
            << "secret" << "jane:***@127.0.0.1:8080/app.xml";
        QTest::addRow("no scheme, @ in the password")
            << "jane_doe:s@cret@127.0.0.1/app.xml" << "http://jane_doe:s%40cret@127.0.0.1/app.xml" << false
            << "jane_doe" << "s@cret" << "jane_doe:***@127.0.0.1/app.xml";
        QTest::addRow("no scheme, line break in the password")
            << "jane_doe:se\ncret@127.0.0.1/app.xml" << "http://jane_doe:se%0Acret@127.0.0.1/app.xml" << false
            << "jane_doe" << "se\ncret" << "jane_doe:***@127.0.0.1/app.xml";
        QTest::addRow("no scheme, / in the password") << "jane_doe:a/b@127.0.0.1/app.xml" << QString() << true
                                                      << QString() << QString() << "jane_doe:***@127.0.0.1/app.xml";
        // Qt takes "name:" for a scheme: refused, and masked all the same.
        QTest::addRow("no scheme, user name like a scheme")
            << "user:p@ss@127.0.0.1/app.xml" << QString() << false << QString() << QString()
            << "user:***@127.0.0.1/app.xml";
        QTest::addRow("no scheme, user without password")
            << "jane@127.0.0.1/app.xml" << "http://jane@127.0.0.1/app.xml" << false << "jane" << QString()
            << "jane@127.0.0.1/app.xml";
        // The launcher's scheme without "//" names a product of this
        // computer ("jane", with no version): nothing is fetched and no
        // password is used, but what is written as one is masked.
        QTest::addRow("launcher's scheme without //, password")
            << "torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml"
            << "torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml" << false << QString() << QString()
            << "torvi-movanta2:jane:***@127.0.0.1:8000/app.xml";
        QTest::addRow("web scheme without //, password")
            << "HTTPS:jane:Q3secret@127.0.0.1/app.xml" << "https:jane:Q3secret@127.0.0.1/app.xml" << false
            << QString() << QString() << "HTTPS:jane:***@127.0.0.1/app.xml";
        // "//" without a scheme is a file of this computer (on a network
        // share "user:Q7pw@127.0.0.1"): its password-like part is masked.
        QTest::addRow("network path with a password")
            << "//user:Q7pw@127.0.0.1/app.xml" << "file:////user:Q7pw@127.0.0.1/app.xml" << false << QString()
            << QString() << "//user:***@127.0.0.1/app.xml";
        QTest::addRow("network path, @ in the password")
            << "//user:Q7@pw@127.0.0.1/app.xml" << "file:////user:Q7@pw@127.0.0.1/app.xml" << false << QString()
            << QString() << "//user:***@127.0.0.1/app.xml";
    }

    void urlsReadAsWritten()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, unreadable);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, masked);

        QCOMPARE(maskUriPassword(input), masked);
        // Where the launcher logs the URI (its arguments, the launch) and in
        // the line as the log gets it.
        QCOMPARE(maskSecretArguments({input}), QStringList{masked});
        const QString line = QStringLiteral("Launch of [%1, http://other.example/] with arguments []");
        QCOMPARE(maskUrlPasswords(line.arg(maskUriPassword(input))), line.arg(masked));
        if (input.contains(QLatin1String("://")))
            QCOMPARE(maskUrlPasswords(line.arg(input)), line.arg(masked));

        bool refusedAsUnreadable = !unreadable;
        const QUrl url = urlFromUserInput(input, &refusedAsUnreadable);
        QCOMPARE(refusedAsUnreadable, unreadable);
        if (expected.isEmpty()) {
            QVERIFY2(url.isEmpty(), qPrintable(url.toString()));
            return;
        }
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(url.userName(QUrl::FullyDecoded), user);
        QCOMPARE(url.password(QUrl::FullyDecoded), password);
        // What is read as the password is in no masked form; the URL as Qt
        // writes it with the password is masked the same way.
        if (!password.isEmpty()) {
            QVERIFY2(!masked.contains(password), qPrintable(masked));
            const QString form = url.toString(QUrl::FullyEncoded);
            const QString written = QLatin1Char(':') + url.password(QUrl::FullyEncoded) + QLatin1Char('@');
            QVERIFY2(form.contains(written), qPrintable(form));
            QCOMPARE(maskUrlPasswords(form), QString(form).replace(written, QLatin1String(":***@")));
        }
    }

    void localProductUris()
    {
        const QUrl local(QStringLiteral("torvi-movanta2:com.example.app:2.0"));
        QCOMPARE(productIdFromUrl(local), QStringLiteral("com.example.app"));
        QCOMPARE(productVersionFromUrl(local), QVersionNumber(2, 0));

        const QUrl noVersion(QStringLiteral("torvi-movanta2:com.example.app"));
        QCOMPARE(productIdFromUrl(noVersion), QStringLiteral("com.example.app"));
        QVERIFY(productVersionFromUrl(noVersion).isNull());

        const QUrl leadingColon(QStringLiteral("torvi-movanta2::1.0"));
        QCOMPARE(productIdFromUrl(leadingColon), QString());
        QCOMPARE(productVersionFromUrl(leadingColon), QVersionNumber(1, 0));

        QCOMPARE(productVersionFromUrl(QUrl(QStringLiteral("torvi-movanta2:app:x.y"))), QVersionNumber());
        QCOMPARE(productVersionFromUrl(QUrl(QStringLiteral("torvi-movanta2:app:1.2.3:extra"))), QVersionNumber(1, 2, 3));
        QCOMPARE(productIdFromUrl(QUrl(QStringLiteral("https://example.org/app.xml"))), QString());
        QCOMPARE(productIdFromUrl(QUrl(QStringLiteral("torvi-movanta2://host/app:1.0"))), QString());

        // Written like a URL with a password, without "//": a product of
        // this computer, its id before the first ":", no version.
        const QUrl likeUrl = urlFromUserInput(QStringLiteral("torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml"));
        QCOMPARE(productIdFromUrl(likeUrl), QStringLiteral("jane"));
        QVERIFY(productVersionFromUrl(likeUrl).isNull());
        QVERIFY(toWebUrl(likeUrl).isEmpty());
    }

    void makeProductUrlRoundTrips()
    {
        const QUrl bare = makeProductUrl(QStringLiteral("app.id"), QVersionNumber(), QString());
        QCOMPARE(bare.toString(), QStringLiteral("torvi-movanta2:app.id"));
        QVERIFY(!bare.hasFragment());

        const QUrl full = makeProductUrl(QStringLiteral("app.id"), QVersionNumber(1, 2), QStringLiteral("run"));
        QCOMPARE(full.toString(), QStringLiteral("torvi-movanta2:app.id:1.2#action=run"));
        QCOMPARE(productIdFromUrl(full), QStringLiteral("app.id"));
        QCOMPARE(productVersionFromUrl(full), QVersionNumber(1, 2));
        const QUrlQuery query = fragmentQuery(full);
        QCOMPARE(query.queryItems().size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("action")), QStringLiteral("run"));

        // Characters that separate query items stay inside the one value.
        const QUrl odd = makeProductUrl(QStringLiteral("app id#1"), QVersionNumber(3), QStringLiteral("a&b=c d"));
        QCOMPARE(productIdFromUrl(odd), QStringLiteral("app id#1"));
        QCOMPARE(fragmentQuery(odd).queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded), QStringLiteral("a&b=c d"));
        QCOMPARE(QUrl(odd.toString(QUrl::FullyEncoded)), odd);
    }

    void fragmentItems()
    {
        const QUrl url(QStringLiteral("https://example.org/app.xml#action=edit&arg=one&arg=two%20words&productName=My%20App"));
        const QUrlQuery query = fragmentQuery(url);
        QCOMPARE(query.allQueryItemValues(QStringLiteral("arg"), QUrl::FullyDecoded),
                 QStringList({QStringLiteral("one"), QStringLiteral("two words")}));
        QCOMPARE(productNameFromUrl(url), QStringLiteral("My App"));
        QCOMPARE(productNameFromUrl(QUrl(QStringLiteral("https://example.org/app.xml"))), QString());
    }

    void webUrls()
    {
        QCOMPARE(toWebUrl(QUrl(QStringLiteral("https://example.org/app.xml#action=run&arg=1"))),
                 QUrl(QStringLiteral("https://example.org/app.xml")));
        QVERIFY(!toWebUrl(QUrl(QStringLiteral("https://example.org/app.xml#action=run"))).hasFragment());
        QCOMPARE(toWebUrl(QUrl(QStringLiteral("torvi-movanta2s://Example.org/app.xml#x"))),
                 QUrl(QStringLiteral("https://example.org/app.xml")));
        QVERIFY(toWebUrl(QUrl(QStringLiteral("torvi-movanta2:app:1.0#action=run"))).isEmpty());
        QVERIFY(toWebUrl(QUrl(QStringLiteral("gopher://example.org/"))).isEmpty());
    }

    // Every URL's password in a text is cut out, whatever the scheme and
    // wherever the URL stands; the rest of the text stays as it was.
    void urlPasswordsMasked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::addRow("web URL") << "http://user:s3cr3t@host/app.xml" << "http://user:***@host/app.xml";
        QTest::addRow("launcher scheme with port")
            << "torvi-movanta2s://user:s3cr3t@host:8443/a.xml#action=run"
            << "torvi-movanta2s://user:***@host:8443/a.xml#action=run";
        QTest::addRow("no user name") << "https://:s3cr3t@host/" << "https://:***@host/";
        QTest::addRow("@ inside the password") << "http://user:s3c@r3t@host/x" << "http://user:***@host/x";
        QTest::addRow("@ inside the password, port")
            << "http://user:X5p@ss@127.0.0.1:18630/x.xml" << "http://user:***@127.0.0.1:18630/x.xml";
        QTest::addRow("@ inside the user name") << "http://us@er:s3cr3t@host/x" << "http://us@er:***@host/x";
        QTest::addRow("@ inside the user name, no password") << "http://us@er@host:8080/x"
                                                              << "http://us@er@host:8080/x";
        QTest::addRow("encoded characters") << "http://user:s%40c%3Ar3t@host" << "http://user:***@host";
        QTest::addRow("several in running text")
            << "Launch of [http://a:one@h/x.xml, \"ftp://b:two@h\"] with [--url=https://c:three@h/]"
            << "Launch of [http://a:***@h/x.xml, \"ftp://b:***@h\"] with [--url=https://c:***@h/]";
        QTest::addRow("user without password") << "http://user@host/x" << "http://user@host/x";
        QTest::addRow("port, then @ in the path") << "http://host:8080/x@y" << "http://host:8080/x@y";
        // A blank ends no user information, so this is taken for one: more
        // is masked than a password, never less.
        QTest::addRow("port, then a mail address") << "http://host:8080 mail me@example.org"
                                                   << "http://host:***@example.org";
        QTest::addRow("port, then a path with @") << "http://host:8080/mail me@example.org"
                                                  << "http://host:8080/mail me@example.org";
        QTest::addRow("blank in the user name") << "https://john smith:hunter22pw@host.example/p"
                                                << "https://john smith:***@host.example/p";
        QTest::addRow("blanks in the password") << "https://john:hunter 22 pw@host.example/p"
                                                << "https://john:***@host.example/p";
        QTest::addRow("quoted in a list of arguments")
            << "Starting...  (\"movanta2\", \"https://john smith:hunter22pw@host.example/p\", \"--x\")"
            << "Starting...  (\"movanta2\", \"https://john smith:***@host.example/p\", \"--x\")";
        QTest::addRow("quote in the password, escaped")
            << "(\"https://john:hunter\\\"22pw@host/p\")" << "(\"https://john:***@host/p\")";
        // A line break ends no user information (Qt's reader takes it in).
        QTest::addRow("line break in the password") << "http://a:one\nb@h/ http://c:two@h/"
                                                    << "http://a:***@h/ http://c:***@h/";
        // A URL that cannot be read: its password runs to the last "@".
        QTest::addRow("/ in the password, then another URL")
            << "Launch of [http://user:a/b@127.0.0.1/ok.xml, http://c:two@h/] with arguments []"
            << "Launch of [http://user:***@h/] with arguments []";
        QTest::addRow("/ in the password, quoted")
            << "Invalid URL: \"http://user:a/b@127.0.0.1/ok.xml\"" << "Invalid URL: \"http://user:***@127.0.0.1/ok.xml\"";
        QTest::addRow("port, then text without @") << "http://host:8080/x and http://h:web/y"
                                                   << "http://host:8080/x and http://h:web/y";
        // A URI without a scheme, as urlFromUserInput reads it: "http://"
        // and the word.
        QTest::addRow("no scheme") << "user:password@host" << "user:***@host";
        QTest::addRow("no scheme, in running text") << "Refused u:pw@h/a at once" << "Refused u:***@h/a at once";
        QTest::addRow("no scheme, quoted") << "Unexpected op \"u:pw@h/a\", (u:pw2@h/b) [x=u:pw3@h]"
                                           << "Unexpected op \"u:***@h/a\", (u:***@h/b) [x=u:***@h]";
        QTest::addRow("no scheme, in JSON") << "{\"a\":\"12:30\",\"b\":\"u:pw@h/a\",\"c\":\"x@y\"}"
                                            << "{\"a\":\"12:30\",\"b\":\"u:***@h/a\",\"c\":\"x@y\"}";
        QTest::addRow("no scheme, escaped quote in the password")
            << "op \"u:p\\\"w@h/a\"" << "op \"u:***@h/a\"";
        QTest::addRow("no scheme, / in the password") << "see u:pass/word@h/a" << "see u:***@h/a";
        QTest::addRow("no scheme, after a URL") << "http://h/x u:pw@h/a" << "http://h/x u:***@h/a";
        // Running text with "@" and ":" that holds no password.
        QTest::addRow("mail address and time") << "Error: jan@example.org at 12:30, git@host:repo/x"
                                               << "Error: jan@example.org at 12:30, git@host:repo/x";
        // An encoded ":" in the user information: Qt reads it into the
        // user name, HTTP sends what follows as the password.
        QTest::addRow("encoded : in the user information") << "http://user%3Apw@host/x" << "http://user%3A***@host/x";
        QTest::addRow("encoded : in lower case, then :") << "https://u%3apw:more@host/x" << "https://u%3a***@host/x";
        QTest::addRow("encoded :, no scheme") << "user%3Apw@host/x" << "user%3A***@host/x";
        // One "/" after the scheme: browsers read "http://".
        QTest::addRow("one / after the scheme") << "Launch of [http:/user:pw@host/x]" << "Launch of [http:/user:***@host/x]";
        QTest::addRow("one / after the launcher's scheme") << "torvi-movanta2s:/user:pw@host/x"
                                                           << "torvi-movanta2s:/user:***@host/x";
        // Slashes escaped as JSON writes them, once or twice.
        QTest::addRow("JSON-escaped slashes") << "{\"uri\":\"http:\\/\\/u:pw@h\\/x\"}"
                                              << "{\"uri\":\"http:\\/\\/u:***@h\\/x\"}";
        QTest::addRow("JSON-escaped slashes, any scheme") << "ftp:\\/\\/u:pw@h" << "ftp:\\/\\/u:***@h";
        QTest::addRow("JSON-escaped twice") << "\"http:\\\\/\\\\/u:pw@h\\\\/x\""
                                            << "\"http:\\\\/\\\\/u:***@h\\\\/x\"";
        // Text that is not valid UTF-16: a lone surrogate anywhere.
        QTest::addRow("lone low surrogate") << QStringLiteral("http://u:pw@h/x") + QChar(0xDC00)
                                            << QStringLiteral("http://u:***@h/x") + QChar(0xDC00);
        QTest::addRow("lone high surrogate first") << QChar(0xD800) + QStringLiteral(" u:pw@h/a http://v:pw2@h/")
                                                   << QChar(0xD800) + QStringLiteral(" u:***@h/a http://v:***@h/");
        QTest::addRow("lone surrogate in the password")
            << QStringLiteral("http://u:p") + QChar(0xDFFF) + QStringLiteral("w@h/x") << "http://u:***@h/x";
        // The launcher's schemes without "//", a network path and the file
        // URL that names it: the user information after the scheme's ":"
        // or the "//" runs to the last "@" before "/", "?" or "#".
        QTest::addRow("launcher's scheme without //")
            << "Launch of [torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml] with arguments []"
            << "Launch of [torvi-movanta2:jane:***@127.0.0.1:8000/app.xml] with arguments []";
        QTest::addRow("launcher's schemes without //, in capitals")
            << "TORVI-MOVANTA2S:a:one@h/ file:b:two@h/ Http:c:th ree@h?x"
            << "TORVI-MOVANTA2S:a:***@h/ file:b:***@h/ Http:c:***@h?x";
        QTest::addRow("network path, quoted") << "Starting...  (\"movanta2\", \"//user:Q7pw@127.0.0.1/app.xml\")"
                                              << "Starting...  (\"movanta2\", \"//user:***@127.0.0.1/app.xml\")";
        QTest::addRow("file URL of a network path") << "Súbor \"file:////user:Q7pw@127.0.0.1/app.xml\" chýba"
                                                    << "Súbor \"file:////user:***@127.0.0.1/app.xml\" chýba";
        QTest::addRow("network path, / in the password") << "//user:Q7/pw@127.0.0.1/app.xml"
                                                         << "//user:***@127.0.0.1/app.xml";
        // A product of this computer is read whatever follows its id: an
        // "@" after "/", "?" or "#" masks nothing, nor does another scheme.
        QTest::addRow("local product, @ in the fragment")
            << "torvi-movanta2:sk.app:1.0#action=run&arg=jan@x.sk"
            << "torvi-movanta2:sk.app:1.0#action=run&arg=jan@x.sk";
        QTest::addRow("local product, / before an @") << "torvi-movanta2:sk.app:1.0/x:y@z"
                                                      << "torvi-movanta2:sk.app:1.0/x:y@z";
        // A scheme inside a word is none of the launcher's: the word is a
        // URI without a scheme, whose user name is that "scheme".
        QTest::addRow("scheme inside a word") << "mytorvi-movanta2:jane:pw@h/ ftp:jane:pw@h/"
                                              << "mytorvi-movanta2:***@h/ ftp:***@h/";
    }

    void urlPasswordsMasked()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskUrlPasswords(text), masked);
    }

    // One launch URI as given (a page's URI, an argument) in the forms
    // that the launcher reads otherwise than a browser or a server, and in
    // text that is not valid UTF-16.
    void uriPasswordsMasked_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("masked");
        QTest::addRow("option-like, lone surrogate") << QStringLiteral("-user:hunter2@h/x") + QChar(0xDC00)
                                                     << QStringLiteral("-user:***@h/x") + QChar(0xDC00);
        QTest::addRow("option-like") << "-user:hunter2@h/x" << "-user:***@h/x";
        QTest::addRow("URL, lone high surrogate") << QStringLiteral("http://u:pw@h/") + QChar(0xD800)
                                                  << QStringLiteral("http://u:***@h/") + QChar(0xD800);
        QTest::addRow("encoded :") << "http://user%3Apw@host/x" << "http://user%3A***@host/x";
        QTest::addRow("one / after the scheme") << "http:/user:pw@host/x" << "http:/user:***@host/x";
        QTest::addRow("JSON-escaped slashes") << "http:\\/\\/u:pw@h\\/x" << "http:\\/\\/u:***@h\\/x";
        QTest::addRow("no scheme") << "u:pw@h/a" << "u:***@h/a";
    }

    void uriPasswordsMasked()
    {
        QFETCH(QString, uri);
        QFETCH(QString, masked);
        QCOMPARE(maskUriPassword(uri), masked);
        QCOMPARE(maskSecretArguments({QStringLiteral("--quiet"), uri}), QStringList({QStringLiteral("--quiet"), masked}));
    }

    // Whatever a user name and password hold, no form of the URL that Qt
    // writes (shown, encoded, in a debug stream, fully decoded) keeps any of
    // the password after masking.
    void everyFormOfAUrlIsMasked_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addRow("blank in the user name") << "john smith" << "hunter22pw";
        QTest::addRow("blank in the password") << "john" << "hunter 22pw";
        QTest::addRow("delimiters") << "jo:hn@x" << "hu@n:ter/2?2#pw";
        QTest::addRow("quotes and backslash") << "\"john\"" << "hu\"nt\\er'22pw";
        QTest::addRow("letters beyond ASCII") << "Ján Šťastný" << "heslo žltý kôň";
        QTest::addRow("percent and plus") << "john" << "hunter%2022+pw";
    }

    void everyFormOfAUrlIsMasked()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QUrl url(QStringLiteral("https://host.example:8443/p/app.xml?x=1#action=run"));
        url.setUserName(user);
        url.setPassword(password);
        QCOMPARE(url.password(), password);

        QString debugged;
        QDebug(&debugged) << url << QStringList{QStringLiteral("movanta2"), url.toString()};
        const QStringList forms = {url.toString(),
                                   url.toString(QUrl::FullyEncoded),
                                   QString::fromLatin1(url.toEncoded()),
                                   url.toDisplayString(),
                                   debugged,
                                   QStringLiteral("Launch of [%1, %1]").arg(url.toString())};
        // The parts of the password long enough to tell it by.
        QStringList secrets;
        for (const QString& part : password.split(QRegularExpression(QStringLiteral("[^\\w]+"))))
            if (part.size() >= 3)
                secrets.append(part);
        QVERIFY(!secrets.isEmpty());
        for (const QString& form : forms) {
            const QString masked = maskUrlPasswords(form);
            for (const QString& secret : secrets) {
                QVERIFY2(!masked.contains(secret), qPrintable(masked));
                QVERIFY2(!masked.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))), qPrintable(masked));
            }
            // The host stays readable.
            QVERIFY2(masked.contains(QStringLiteral("host.example")), qPrintable(masked));
        }
    }

    void guessedIds_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::newRow("xml file") << QStringLiteral("https://example.org/apps/editor.xml") << QStringLiteral("editor");
        QTest::newRow("encoded name") << QStringLiteral("https://example.org/apps/my%20editor.xml") << QStringLiteral("my editor");
        QTest::newRow("capital ending") << QStringLiteral("https://example.org/apps/editor.XML") << QString();
        QTest::newRow("no ending") << QStringLiteral("https://example.org/apps/editor") << QString();
        QTest::newRow("local product") << QStringLiteral("torvi-movanta2:com.example.app:1.0") << QStringLiteral("com.example.app");
    }

    void guessedIds()
    {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QCOMPARE(guessProductId(QUrl(url)), id);
    }
};

MOVANTA_TEST_MAIN_CORE(TestUrlUtils)
#include "tst_urlutils.moc"
