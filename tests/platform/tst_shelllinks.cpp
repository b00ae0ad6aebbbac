/*
 * Exercises the platform shell-link functions on Linux desktop entries. Known folders are resolved
 * from the XDG locations under the test root and must be created when missing. A ShellLink is
 * saved to a .desktop file, checked line by line and by a validator, read back, and launched
 * through gio to prove that each argument reaches the program unchanged. Refused saves and loads
 * must set the expected errno through lastError. The tests also cover the join/split round trip
 * for argument text and cache refresh after notifyAssociationsChanged. Each test works in work(),
 * which init() empties first.
 */
#include "platform/lasterror.h"
#include "platform/shelllinks.h"

#include "desktoptools.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cerrno>

namespace {

// Creates the parent folders and truncates any old content. It returns true only when every byte
// was written.
bool writeAll(const QString& fileName, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A missing file yields the text "<missing>" rather than an empty array, so it never compares
// equal to an empty or short file.
QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The lines of a file that start with `key` and "=".
QStringList linesOf(const QString& fileName, const QString& key)
{
    // Collects what follows key plus '=' on each line. A line such as "Exec = x", with blanks
    // around '=', is therefore not matched.
    QStringList found;
    for (const QString& line : QString::fromUtf8(readAll(fileName)).split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            found.append(line.mid(key.size() + 1));
    }
    return found;
}

} // namespace

class TestShellLinks : public QObject
{
    Q_OBJECT

private slots:
    // Removes and recreates work(), so leftovers from one row cannot satisfy the checks of the
    // next.
    void init()
    {
        QDir(work()).removeRecursively();
        QVERIFY(QDir().mkpath(work()));
    }

    // Both folders are deleted first, so knownFolderPath must create them as well as return their
    // paths.
    void knownFolders()
    {
        const QString desktop = testenv::home() + QStringLiteral("/Desktop");
        const QString programs = testenv::root() + QStringLiteral("/xdg-data/applications");
        QDir(desktop).removeRecursively();
        QDir(programs).removeRecursively();

        QCOMPARE(platform::knownFolderPath(platform::KnownFolder::Desktop), desktop);
        QVERIFY(QFileInfo(desktop).isDir());
        QCOMPARE(platform::knownFolderPath(platform::KnownFolder::Programs), programs);
        QVERIFY(QFileInfo(programs).isDir());
    }

    // A user-dirs.dirs entry using $HOME must resolve to that folder under the test HOME. The
    // config is removed right after the call, so later tests get the default Desktop again.
    void desktopFolderFollowsUserDirs()
    {
        const QString config = testenv::root() + QStringLiteral("/xdg-config/user-dirs.dirs");
        QVERIFY(writeAll(config, "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n"));
        const QString desktop = platform::knownFolderPath(platform::KnownFolder::Desktop);
        QFile::remove(config);
        QCOMPARE(desktop, testenv::home() + QStringLiteral("/Plocha"));
        QVERIFY(QFileInfo(desktop).isDir());
    }

    // A regular file stands where a folder of the path must go, so the folder cannot be made. The
    // result must be empty, with a nonzero lastError. Clearing the error first keeps a stale code
    // from passing the check.
    void knownFolderThatCannotBeMade()
    {
        // A file where the folder should be.
        const QString desktop = testenv::home() + QStringLiteral("/Blocked");
        const QString config = testenv::root() + QStringLiteral("/xdg-config/user-dirs.dirs");
        QVERIFY(writeAll(desktop, "not a folder"));
        QVERIFY(writeAll(config, "XDG_DESKTOP_DIR=\"$HOME/Blocked/Desktop\"\n"));
        platform::setLastError(0);
        const QString path = platform::knownFolderPath(platform::KnownFolder::Desktop);
        const std::uint32_t error = platform::lastError();
        QFile::remove(config);
        QFile::remove(desktop);
        QVERIFY(path.isEmpty());
        QVERIFY(error != 0);
    }

    // Rows give the saved fields, the expected Exec line, and the argv a launcher must pass on.
    void saveAndLoad_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("icon");
        // The Exec line as the file holds it, with %T for the target as written.
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("argv");

        QTest::addRow("plain") << "App.desktop" << "bin/movanta2" << "--open file.txt" << "Opens the product"
                               << "icons/app.png" << "%T --open file.txt"
                               << QStringList{ "--open", "file.txt" };
        // A target with a blank is quoted, and the three blanks between the arguments collapse to
        // one separator.
        QTest::addRow("blanks in target and arguments")
            << "My App.desktop" << "my apps/movanta2" << "\"a b\"   c" << "" << ""
            << "\"%T\" \"a b\" c" << QStringList{ "a b", "c" };
        // Inside the quotes, each backslash of the argument is written as four backslashes in the
        // Exec line: doubled once for quoting and once more for the entry's string escaping.
        QTest::addRow("backslashes") << "Back.desktop" << "bin/movanta2" << "C:\\dir\\file" << "" << ""
                                     << "%T \"C:\\\\\\\\dir\\\\\\\\file\"" << QStringList{ "C:\\dir\\file" };
        // The argument text "say """hi"""" splits into the single item say "hi"; each inner quote
        // appears in Exec as two backslashes followed by a quote.
        QTest::addRow("literal double quotes")
            << "Quote.desktop" << "bin/movanta2" << "\"say \"\"\"hi\"\"\"\"" << "" << ""
            << "%T \"say \\\\\"hi\\\\\"\"" << QStringList{ "say \"hi\"" };
        // Each percent sign is doubled, so %u and %f are not taken as field codes.
        QTest::addRow("percent signs") << "Pct.desktop" << "bin/movanta2" << "100% %u \"a %f\"" << "" << ""
                                       << "%T 100%% %%u \"a %%f\"" << QStringList{ "100%", "%u", "a %f" };
        // $ and the backquote get a doubled backslash, and any argument holding shell-reserved
        // characters is quoted.
        QTest::addRow("shell characters")
            << "Shell.desktop" << "bin/movanta2" << "$HOME `id` a;b 'q' ~x (p) *?#<>|&" << "" << ""
            << "%T \"\\\\$HOME\" \"\\\\`id\\\\`\" \"a;b\" \"'q'\" \"~x\" \"(p)\" \"*?#<>|&\""
            << QStringList{ "$HOME", "`id`", "a;b", "'q'", "~x", "(p)", "*?#<>|&" };
        QTest::addRow("equals and umlauts") << "Čítačka.desktop" << "bin/movanta2" << "--mode=ľahký Ž" << "Číta"
                                           << "" << "%T --mode=ľahký Ž" << QStringList{ "--mode=ľahký", "Ž" };
        QTest::addRow("no arguments") << "Bare.desktop" << "bin/movanta2" << "" << "" << "" << "%T" << QStringList{};
        // A description with a line feed, a tab and a backslash must still produce exactly one
        // Comment line and load back unchanged.
        QTest::addRow("description over lines")
            << "Lines.desktop" << "bin/movanta2" << "x" << " two\nlines\tand a backslash \\ " << "" << "%T x"
            << QStringList{ "x" };
    }

    // Saves the link, expects the validator to report nothing (an empty string), checks the raw
    // keys and the executable bit, then loads it back.
    void saveAndLoad()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, target);
        QFETCH(QString, arguments);
        QFETCH(QString, description);
        QFETCH(QString, icon);
        QFETCH(QString, exec);
        QFETCH(QStringList, argv);

        platform::ShellLink link;
        link.target = work() + QLatin1Char('/') + target;
        link.workingDirectory = work() + QStringLiteral("/product dir/1.0");
        link.arguments = arguments;
        link.description = description;
        link.iconLocation = icon.isEmpty() ? QString() : work() + QLatin1Char('/') + icon;
        link.iconIndex = 3;
        const QString path = work() + QLatin1Char('/') + fileName;
        QVERIFY(platform::saveShellLink(path, link));

        QCOMPARE(desktoptools::validate(path), QString());

        // %T is replaced by the absolute target, so each row compares one exact Exec line.
        QCOMPARE(linesOf(path, QStringLiteral("Exec")), QStringList{ QString(exec).replace(QStringLiteral("%T"), link.target) });
        // The Name is the file name without ".desktop", which is the 8 characters that chopped(8)
        // removes.
        QCOMPARE(linesOf(path, QStringLiteral("Name")), QStringList{ fileName.chopped(8) });
        QCOMPARE(linesOf(path, QStringLiteral("Comment")).size(), description.isEmpty() ? 0 : 1);
        QCOMPARE(linesOf(path, QStringLiteral("Icon")).size(), icon.isEmpty() ? 0 : 1);
        QCOMPARE(linesOf(path, QStringLiteral("Type")), QStringList{ "Application" });
        QVERIFY(QFileInfo(path).isExecutable());

        platform::ShellLink loaded;
        QVERIFY(platform::loadShellLink(path, &loaded));
        QCOMPARE(loaded.target, link.target);
        QCOMPARE(loaded.workingDirectory, link.workingDirectory);
        // Arguments are compared after splitting, because the loaded text may be spelled
        // differently from what was saved; for example, "\"a b\"   c" gives a b and c either way.
        QCOMPARE(platform::splitLinkArguments(loaded.arguments), argv);
        QCOMPARE(loaded.description, description);
        QCOMPARE(loaded.iconLocation, link.iconLocation);
        QCOMPARE(loaded.iconIndex, 0); // desktop entries keep no icon index
    }

    // The desktop's own launcher runs the entry: the program gets the
    // arguments one by one and runs in the working directory.
    void launchedAsWritten_data() { saveAndLoad_data(); }

    // The target is a shell script that writes each argument, followed by the \n--\n marker, into
    // its working directory. It writes to args.tmp and then renames it, so args.txt only ever
    // appears complete. gio may return before the script has finished, hence the wait of up to 60
    // s.
    void launchedAsWritten()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, target);
        QFETCH(QString, arguments);
        QFETCH(QStringList, argv);

        const QString gio = desktoptools::program("gio");
        QVERIFY(!gio.isEmpty());

        // A program that writes its arguments, each ended by a line feed
        // and a marker, into its working directory.
        platform::ShellLink link;
        link.target = work() + QLatin1Char('/') + target;
        QVERIFY(writeAll(link.target, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > args.tmp\n"
                                      "mv args.tmp args.txt\n"));
        // The launcher can only run the script if it is executable.
        QVERIFY(QFile::setPermissions(link.target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        link.workingDirectory = work() + QStringLiteral("/run dir");
        QVERIFY(QDir().mkpath(link.workingDirectory));
        link.arguments = arguments;
        const QString path = work() + QLatin1Char('/') + fileName;
        QVERIFY(platform::saveShellLink(path, link));

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(gio, { QStringLiteral("launch"), path });
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());

        const QString output = link.workingDirectory + QStringLiteral("/args.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), 60000);
        QStringList received;
        // Splitting on the marker leaves an empty last piece after the final marker. With no
        // arguments the file is empty, split gives one empty item, and removing it gives the empty
        // list argv expects.
        for (const QString& item : QString::fromUtf8(readAll(output)).split(QStringLiteral("\n--\n")))
            received.append(item);
        received.removeLast(); // after the last marker
        QCOMPARE(received, argv);
    }

    // The second save must overwrite the first. Listing hidden files as well shows that no
    // temporary or backup file is left beside it.
    void replacesExistingFile()
    {
        const QString path = work() + QStringLiteral("/App.desktop");
        platform::ShellLink link;
        link.target = QStringLiteral("/opt/first");
        QVERIFY(platform::saveShellLink(path, link));
        link.target = QStringLiteral("/opt/second");
        QVERIFY(platform::saveShellLink(path, link));
        platform::ShellLink loaded;
        QVERIFY(platform::loadShellLink(path, &loaded));
        QCOMPARE(loaded.target, QStringLiteral("/opt/second"));
        QCOMPARE(QDir(work()).entryList(QDir::Files | QDir::Hidden), QStringList{ "App.desktop" });
    }

    // The file must end in exactly ".desktop" in lower case and have a name before it. An empty
    // target or a control character is refused with EINVAL; a missing folder is refused with
    // ENOENT.
    void refusesWhatALinkCannotHold_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("error");
        QTest::addRow("other ending") << "App.lnk" << "/opt/app" << "" << EINVAL;
        QTest::addRow("ending in capitals") << "App.DESKTOP" << "/opt/app" << "" << EINVAL;
        QTest::addRow("no name") << ".desktop" << "/opt/app" << "" << EINVAL;
        QTest::addRow("no target") << "App.desktop" << "" << "" << EINVAL;
        // The literal is split after \x01 because a following b would otherwise be read as part of
        // the hex escape, giving \x1b.
        QTest::addRow("control character") << "App.desktop" << "/opt/app" << QString("a\x01" "b") << EINVAL;
        QTest::addRow("missing folder") << "missing/App.desktop" << "/opt/app" << "" << ENOENT;
    }

    // An existing file with "old" content must keep it after a refused save. For the
    // missing-folder row there is nothing to pre-write or compare.
    void refusesWhatALinkCannotHold()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, target);
        QFETCH(QString, description);
        QFETCH(int, error);

        const QString path = work() + QLatin1Char('/') + fileName;
        QVERIFY(writeAll(work() + QStringLiteral("/keep"), "old"));
        if (!fileName.startsWith(QLatin1String("missing")))
            QVERIFY(writeAll(path, "old"));
        platform::ShellLink link;
        link.target = target;
        link.description = description;
        platform::setLastError(0);
        QVERIFY(!platform::saveShellLink(path, link));
        QCOMPARE(platform::lastError(), std::uint32_t(error));
        if (!fileName.startsWith(QLatin1String("missing")))
            QCOMPARE(readAll(path), QByteArray("old"));
    }

    // Content that is not a desktop entry, a Link entry, an entry without Exec, an unclosed quote,
    // a field code, or an Exec only in an action group: each must be refused with EINVAL.
    void loadRefusesOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("no entry") << QByteArray("just text\n");
        QTest::addRow("link entry") << QByteArray("[Desktop Entry]\nType=Link\nName=x\nURL=http://x/\n");
        QTest::addRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\nName=x\n");
        QTest::addRow("open quote") << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=\"/opt/x\n");
        QTest::addRow("field code") << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=/opt/x %u\n");
        QTest::addRow("Exec only in an action")
            << QByteArray("[Desktop Entry]\nType=Application\nName=x\n[Desktop Action a]\nExec=/opt/x\n");
    }

    void loadRefusesOtherFiles()
    {
        QFETCH(QByteArray, content);
        const QString path = work() + QStringLiteral("/x.desktop");
        QVERIFY(writeAll(path, content));
        platform::ShellLink link;
        platform::setLastError(0);
        QVERIFY(!platform::loadShellLink(path, &link));
        QCOMPARE(platform::lastError(), std::uint32_t(EINVAL));
    }

    // Only the [Desktop Entry] group is read. A leading comment, CRLF line ends and blanks around
    // '=' are accepted, and the action group's Exec and Path are ignored.
    void loadReadsTheMainGroupOnly()
    {
        const QString path = work() + QStringLiteral("/x.desktop");
        QVERIFY(writeAll(path, "# comment\n[Desktop Entry]\r\nType=Application\r\nExec = /opt/main \"a b\"\r\n"
                               "Path=/srv/products/x/1\r\n[Desktop Action second]\nExec=/opt/other\nPath=/tmp\n"));
        platform::ShellLink link;
        QVERIFY(platform::loadShellLink(path, &link));
        QCOMPARE(link.target, QStringLiteral("/opt/main"));
        QCOMPARE(platform::splitLinkArguments(link.arguments), QStringList{ "a b" });
        QCOMPARE(link.workingDirectory, QStringLiteral("/srv/products/x/1"));
    }

    void loadOfMissingFile()
    {
        platform::ShellLink link;
        platform::setLastError(0);
        QVERIFY(!platform::loadShellLink(work() + QStringLiteral("/none.desktop"), &link));
        QCOMPARE(platform::lastError(), std::uint32_t(ENOENT));
    }

    // Cases for join then split, each of which must return the same list: blanks at either end,
    // bare and doubled quotes, a tab and a line feed.
    void argumentTextRoundTrip_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("plain") << QStringList{ "a", "b" };
        QTest::addRow("blanks") << QStringList{ "a b", " lead", "tail " };
        QTest::addRow("quotes") << QStringList{ "\"", "a\"b", "\"\"", "x \"y\" z" };
        QTest::addRow("tab and line feed") << QStringList{ "a\tb", "c\nd" };
    }

    void argumentTextRoundTrip()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(platform::splitLinkArguments(platform::joinLinkArguments(arguments)), arguments);
    }

    // Writes an entry with a MimeType into the Programs folder, calls notifyAssociationsChanged,
    // and expects mimeinfo.cache to map that type to the entry. The files are read and removed
    // before the check so later tests do not see them.
    void notifyRefreshesTheDesktopCache()
    {
        QVERIFY(!desktoptools::program("update-desktop-database").isEmpty());
        const QString programs = platform::knownFolderPath(platform::KnownFolder::Programs);
        QVERIFY(!programs.isEmpty());
        const QString entry = programs + QStringLiteral("/movanta-cache-test.desktop");
        QVERIFY(writeAll(entry, "[Desktop Entry]\nType=Application\nName=Cache test\nExec=/opt/x %f\n"
                                "MimeType=application/x-movanta-cache-test;\n"));
        platform::notifyAssociationsChanged();
        const QByteArray cache = readAll(programs + QStringLiteral("/mimeinfo.cache"));
        QFile::remove(entry);
        QFile::remove(programs + QStringLiteral("/mimeinfo.cache"));
        QVERIFY2(cache.contains("application/x-movanta-cache-test=movanta-cache-test.desktop;"), cache.constData());
    }

private:
    // The folder shared by every test here; init() empties it before each one.
    static QString work() { return testenv::root() + QStringLiteral("/links"); }
};

MOVANTA_TEST_MAIN_CORE(TestShellLinks)
#include "tst_shelllinks.moc"
