/*
 * Checks that the relative links in the README and the guides in docs/ still resolve. proseLines
 * drops fenced blocks; slug and anchors turn the remaining headings and HTML ids into the anchor
 * set of a file. brokenLinks finds each link on those lines, resolves its path against the linking
 * file's folder, then checks any #anchor against the anchor set of the target markdown file,
 * computed once per file. The slots first check the anchor rules and the checker on small inputs
 * and a temporary tree, then run the checker on each real documentation file as its own data row.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "testenvironment.h"

// The README and the guides in docs/ link to each other, to headings and to
// files of the tree. A renamed heading or a moved file breaks such a link
// silently on the rendered page, so every relative link and #anchor is
// resolved here the way the repository host renders them.
namespace {

QString sourceDir()
{
    // The tree's root is the compile-time MOVANTA_SOURCE_DIR, so the links are checked in the
    // source checkout and not in the build folder.
    return QStringLiteral(MOVANTA_SOURCE_DIR);
}

// The lines of a markdown file outside fenced code blocks, with their line
// numbers; inline code spans are blanked, since neither links nor heading
// markup count inside them (a heading keeps the span's text for its anchor).
struct Line
{
    int number;
    QString text;
};

QList<Line> proseLines(const QString& text)
{
    // Up to three leading spaces, as in Markdown; four would make an indented code line, not a
    // fence. Only the start is matched, so "```xml" opens a block too.
    static const QRegularExpression fence(QStringLiteral("^\\s{0,3}(```|~~~)"));
    QList<Line> lines;
    bool inFence = false;
    // Remembers whether ``` or ~~~ opened the block, so a line starting with the other marker
    // inside the block does not close it.
    QString fenceMarker;
    const QStringList all = text.split(QLatin1Char('\n'));
    for (int i = 0; i < all.size(); ++i) {
        const QString& line = all.at(i);
        const auto match = fence.match(line);
        if (match.hasMatch()) {
            if (!inFence) {
                inFence = true;
                fenceMarker = match.captured(1);
            } else if (match.captured(1) == fenceMarker) {
                inFence = false;
            }
            // Fence lines themselves are never returned, whether they open or close a block.
            continue;
        }
        if (!inFence)
            lines.append({i + 1, line});
    }
    return lines;
}

// GitHub's anchor of a heading: the rendered text in lower case, every
// character but letters, marks, digits, connector punctuation ("_"), "-" and
// spaces dropped, each space made a hyphen.
QString slug(const QString& heading)
{
    // Links and images are replaced by their bracketed text before anything is dropped: "**Bold**
    // [the guide](docs/x.md)" becomes "**Bold** the guide", and dropping the asterisks then gives
    // "bold-the-guide".
    static const QRegularExpression link(QStringLiteral("!?\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression dropped(QStringLiteral("[^\\p{L}\\p{M}\\p{N}\\p{Pc}\\- ]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString text = heading;
    text.replace(link, QStringLiteral("\\1"));
    // Trimming comes before the spaces become hyphens, so leading or trailing spaces leave no
    // hyphens at the ends.
    text = text.trimmed().toLower();
    text.remove(dropped);
    // Each space becomes its own hyphen, so runs are not merged: "A  B, C" lowers to "a  b, c",
    // loses the comma and becomes "a--b-c".
    text.replace(QLatin1Char(' '), QLatin1Char('-'));
    return text;
}

// Every anchor a markdown text offers: its headings' anchors (a repeated one
// numbered -1, -2, ...) and explicit HTML ids and names.
QSet<QString> anchors(const QString& text)
{
    // A heading needs one to six "#" followed by whitespace ("#Title" is not one); an optional
    // closing run of "#" is left out of the captured text.
    static const QRegularExpression heading(QStringLiteral("^\\s{0,3}#{1,6}\\s+(.*?)(\\s+#+)?\\s*$"));
    static const QRegularExpression htmlId(QStringLiteral("<a\\s+(?:id|name)=\"([^\"]+)\""));
    QSet<QString> found;
    QHash<QString, int> seen;
    for (const Line& line : proseLines(text)) {
        const auto match = heading.match(line.text);
        if (match.hasMatch()) {
            const QString base = slug(match.captured(1));
            // Counts repeats per base anchor: the first "Example" keeps "example", the next two
            // get "example-1" and "example-2". A heading inside a fence never gets here, because
            // proseLines already dropped it.
            const int count = seen.value(base);
            seen.insert(base, count + 1);
            found.insert(count == 0 ? base : base + QLatin1Char('-') + QString::number(count));
        }
        // Ids are collected from every prose line, headings included, but only where id or name is
        // the first attribute of an <a> tag and is written in double quotes.
        for (auto it = htmlId.globalMatch(line.text); it.hasNext();)
            found.insert(it.next().captured(1));
    }
    return found;
}

QString readText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a null string, which brokenLinks tests with isNull;
    // anchors() of it gives an empty set.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The broken links of one markdown file, each as "<file>:<line>: <target>:
// <what is wrong>"; links with a scheme (https:, mailto:) are not followed.
QStringList brokenLinks(const QString& markdownPath)
{
    // Backtick spans become "``", so a link written as code, such as "`[a](docs/gone.md)`", is not
    // matched.
    static const QRegularExpression codeSpan(QStringLiteral("`+[^`]*`+"));
    // Allows one level of nested brackets in the link text and an optional <...> and "title"; the
    // captured target stops at whitespace, so a space must be percent-encoded, and "[a]()"
    // captures an empty target.
    static const QRegularExpression link(
        QStringLiteral("!?\\[(?:[^\\[\\]]|\\[[^\\]]*\\])*\\]\\(\\s*<?([^)\\s>]*)>?(?:\\s+\"[^\"]*\")?\\s*\\)"));
    // A URI scheme is a letter followed by letters, digits, "+", "." or "-" and then a colon; such
    // targets are skipped.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QStringList problems;
    const QFileInfo self(markdownPath);
    const QString text = readText(markdownPath);
    if (text.isNull())
        return {markdownPath + QStringLiteral(": cannot be read")};
    QHash<QString, QSet<QString>> anchorsOf;
    // Anchor sets are cached by canonical path, seeded with this file's own, so "#front-page" and
    // "docs/../README.md#front-page" both reuse one set.
    anchorsOf.insert(self.canonicalFilePath(), anchors(text));

    for (const Line& line : proseLines(text)) {
        QString prose = line.text;
        prose.replace(codeSpan, QStringLiteral("``"));
        for (auto it = link.globalMatch(prose); it.hasNext();) {
            const QString target = it.next().captured(1);
            // Reports only the file name and the 1-based line, for example "README.md:3:
            // docs/gone.md: no such file or folder".
            const auto complain = [&](const QString& what) {
                problems << QStringLiteral("%1:%2: %3: %4").arg(self.fileName()).arg(line.number).arg(target, what);
            };
            if (target.isEmpty()) {
                complain(QStringLiteral("empty link"));
                continue;
            }
            if (scheme.match(target).hasMatch())
                continue;
            const int hash = target.indexOf(QLatin1Char('#'));
            // Path and anchor are split at the first "#" and each is percent-decoded on its own,
            // so "with%20space.png" finds the file "with space.png".
            const QString path = QUrl::fromPercentEncoding((hash < 0 ? target : target.left(hash)).toUtf8());
            const QString anchor = hash < 0 ? QString() : QUrl::fromPercentEncoding(target.mid(hash + 1).toUtf8());

            // An empty path, as in "#front-page", means the linking file itself; any other path is
            // taken relative to that file's folder.
            QFileInfo linked = path.isEmpty() ? self : QFileInfo(self.dir(), path);
            if (!linked.exists()) {
                complain(QStringLiteral("no such file or folder"));
                continue;
            }
            // Without an anchor, existence is enough, for folders as well as files.
            if (hash < 0)
                continue;
            // An anchor is accepted only into a .md file (in any case), so "docs/pictures/a.png#x"
            // is reported although the picture exists.
            if (!linked.isFile() || linked.suffix().compare(QLatin1String("md"), Qt::CaseInsensitive) != 0) {
                complain(QStringLiteral("an anchor into something that is not a markdown file"));
                continue;
            }
            const QString key = linked.canonicalFilePath();
            if (!anchorsOf.contains(key))
                anchorsOf.insert(key, anchors(readText(key)));
            // The comparison is exact and case-sensitive, so "#Logs-and-codes" fails against the
            // anchor "logs-and-codes".
            if (!anchorsOf.value(key).contains(anchor))
                complain(QStringLiteral("no heading or anchor \"%1\" in %2").arg(anchor, linked.fileName()));
        }
    }
    return problems;
}

// The documentation of the tree: the README and the guides in docs/.
QStringList documentationFiles()
{
    // The README comes first; documentationLinksResolve_data relies on that when it checks that
    // files.first() exists.
    QStringList files = {sourceDir() + QStringLiteral("/README.md")};
    const QDir docs(sourceDir() + QStringLiteral("/docs"));
    // Only *.md files directly in docs/, sorted by name; subfolders are not searched.
    for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    return files;
}

}

class TestDocLinks : public QObject
{
    Q_OBJECT

private slots:
    void headingAnchors_data()
    {
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("anchor");
        QTest::addRow("words") << "Running products" << "running-products";
        QTest::addRow("code span") << "The native-messaging host `sablo2Nm`" << "the-native-messaging-host-sablo2nm";
        QTest::addRow("punctuation dropped")
            << "Shortcuts and class registrations: `integrations/linux/integrations.xml`"
            << "shortcuts-and-class-registrations-integrationslinuxintegrationsxml";
        QTest::addRow("each space a hyphen") << "A  B, C" << "a--b-c";
        QTest::addRow("letters beyond ASCII kept") << "Zrušiť voľbu" << "zrušiť-voľbu";
        QTest::addRow("underscore kept") << "MV2_PATH and MV2_URL" << "mv2_path-and-mv2_url";
        QTest::addRow("emphasis and link text") << "**Bold** [the guide](docs/x.md)" << "bold-the-guide";
        // The space, the hyphen and the space each survive as a hyphen, giving three in a row.
        QTest::addRow("digits and hyphen") << "Step 1 - archive" << "step-1---archive";
    }

    void headingAnchors()
    {
        QFETCH(QString, heading);
        QFETCH(QString, anchor);
        QCOMPARE(slug(heading), anchor);
    }

    void repeatedHeadingsAreNumbered()
    {
        // The "## Example" inside the fence must add no anchor, or "example-3" would appear.
        const QString text = QStringLiteral("# Guide\n## Example\ntext\n## Example\n### Example\n"
                                            "```\n## Example\n```\n<a id=\"kept\"></a>\n");
        const QSet<QString> expected = {QStringLiteral("guide"), QStringLiteral("example"),
                                        QStringLiteral("example-1"), QStringLiteral("example-2"),
                                        QStringLiteral("kept")};
        QCOMPARE(anchors(text), expected);
    }

    // The checker itself, on a small tree of its own: what it must accept and
    // each kind of break it must report.
    void brokenLinksAreReported_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("broken");
        QTest::addRow("file") << "[guide](docs/guide.md)" << false;
        QTest::addRow("missing file") << "[guide](docs/gone.md)" << true;
        QTest::addRow("folder") << "[pictures](docs/pictures/)" << false;
        QTest::addRow("missing folder") << "[pictures](docs/pics/)" << true;
        QTest::addRow("image") << "![shot](docs/pictures/a.png)" << false;
        QTest::addRow("missing image") << "![shot](docs/pictures/b.png)" << true;
        QTest::addRow("anchor in other file") << "[a](docs/guide.md#logs-and-codes)" << false;
        QTest::addRow("repeated heading") << "[a](docs/guide.md#logs-and-codes-1)" << false;
        // guide.md has "Logs and codes" twice, so "-1" exists and "-2" does not.
        QTest::addRow("anchor past the repeats") << "[a](docs/guide.md#logs-and-codes-2)" << true;
        QTest::addRow("anchor with old spelling") << "[a](docs/guide.md#Logs-and-codes)" << true;
        QTest::addRow("missing anchor") << "[a](docs/guide.md#exit-codes)" << true;
        QTest::addRow("anchor in same file") << "[a](#front-page)" << false;
        QTest::addRow("missing anchor in same file") << "[a](#back-page)" << true;
        QTest::addRow("anchor into a picture") << "[a](docs/pictures/a.png#x)" << true;
        QTest::addRow("web address") << "[a](https://example.com/gone.md#nothing)" << false;
        QTest::addRow("inside a code span") << "`[a](docs/gone.md)`" << false;
        QTest::addRow("empty") << "[a]()" << true;
        QTest::addRow("percent-encoded") << "[a](docs/pictures/with%20space.png)" << false;
    }

    void brokenLinksAreReported()
    {
        QFETCH(QString, link);
        QFETCH(bool, broken);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        QVERIFY(testenv::writeFile(tree.filePath(QStringLiteral("docs/guide.md")),
                                   "# Guide\n## Logs and codes\n## Logs and codes\n[back](../README.md#front-page)\n"));
        QVERIFY(testenv::writeFile(tree.filePath(QStringLiteral("docs/pictures/a.png")), "png"));
        QVERIFY(testenv::writeFile(tree.filePath(QStringLiteral("docs/pictures/with space.png")), "png"));
        const QString readme = tree.filePath(QStringLiteral("README.md"));
        // The fenced link to nowhere.md must never be reported, so each row expects exactly the
        // problems of its own link.
        QVERIFY(testenv::writeFile(readme, "# Front page\n\nSee " + link.toUtf8() + " for more.\n\n"
                                           "```\n[in a code block](nowhere.md)\n```\n"));

        const QStringList problems = brokenLinks(readme);
        // A broken row must give exactly one problem and any other row none, which also catches a
        // link being reported twice.
        QVERIFY2(problems.size() == (broken ? 1 : 0), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(brokenLinks(tree.filePath(QStringLiteral("docs/guide.md"))).isEmpty());
    }

    void documentationLinksResolve_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = documentationFiles();
        QVERIFY2(QFileInfo::exists(files.first()), qPrintable(files.first()));
        for (const QString& file : files)
            QTest::addRow("%s", qPrintable(QDir(sourceDir()).relativeFilePath(file))) << file;
    }

    void documentationLinksResolve()
    {
        QFETCH(QString, file);
        const QStringList problems = brokenLinks(file);
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("broken links:\n") + problems.join(QLatin1Char('\n'))));
    }
};

MOVANTA_TEST_MAIN_CORE(TestDocLinks)

#include "tst_doclinks.moc"
