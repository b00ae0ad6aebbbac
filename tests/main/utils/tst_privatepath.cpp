#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "accesschange.h"
#include "testenvironment.h"
#include "utils/datafolder.h"
#include "utils/privatepath.h"

// The advice under a refusal is one the user can follow: for the user's own
// entry the exact command (the launcher's own folders with what they hold,
// the access list's entries first where it has any); for another account's,
// whose it is and whom to ask. It never asks to delete, not even the home
// folder or a folder of the system.
class TestPrivatePath : public QObject
{
    Q_OBJECT

private slots:
    void adviceFollowsTheEntry_data()
    {
        QTest::addColumn<QString>("entry");  // "@home", "@state" (in ~/.torvi), "@outside" (beside the home folder)
        QTest::addColumn<QString>("kind");   // "folder" or "file"
        QTest::addColumn<QString>("change"); // setfacl -m entries, or empty
        QTest::addColumn<QString>("advice"); // %1 the entry as given to the shell

        const QString command =
            QStringLiteral("Skontrolujte, čo obsahuje, a odoberte iným používateľom právo zápisu príkazom:\n");
        QTest::addRow("the home folder") << "@home" << "folder" << QString() << command + "chmod go-w %1";
        QTest::addRow("the home folder with an access list")
            << "@home" << "folder" << "u:nobody:rwx" << command + "setfacl -b %1 && chmod go-w %1";
        QTest::addRow("the launcher's own folder") << "@state/movanta2" << "folder" << QString()
                                                  << command + "chmod -R go-w %1";
        QTest::addRow("the launcher's own folder with an access list")
            << "@state/movanta2" << "folder" << "g:daemon:rwx" << command + "setfacl -R -b %1 && chmod -R go-w %1";
        QTest::addRow("a file in the launcher's folder") << "@state/movanta2/lock.sqlite" << "file" << QString()
                                                         << command + "chmod go-w %1";
        QTest::addRow("a folder elsewhere") << "@outside/tools" << "folder" << QString() << command + "chmod go-w %1";
        QTest::addRow("a name that needs quoting") << "@outside/it's $HOME" << "file" << QString()
                                                   << command + "chmod go-w %1";
    }

    void adviceFollowsTheEntry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(QString, advice);
        const QString path = QString(entry)
                                 .replace(QStringLiteral("@home"), testenv::home())
                                 .replace(QStringLiteral("@state"), DataFolder::userTop())
                                 .replace(QStringLiteral("@outside"), testenv::root() + QStringLiteral("/outside"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(testenv::writeFile(path, QByteArray()));
        }
        std::optional<testenv::AccessChange> opened;
        if (!change.isEmpty()) {
            opened.emplace(path, change);
            QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
        }
        const QString quoted = QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
            + QLatin1Char('\'');
        QCOMPARE(PrivatePath::advice(path), advice.arg(quoted));
    }

    // Entries that the user does not own: the root folder is the
    // administrator's, and what another account owns is that account's.
    void adviceForOthersEntries()
    {
        if (::geteuid() == 0)
            QSKIP("run as the administrator, who owns the system's folders");
        QCOMPARE(PrivatePath::advice(QStringLiteral("/")),
                 QStringLiteral("\"/\" patrí správcovi počítača (účet root). Požiadajte správcu, aby iným "
                                "používateľom odobral právo zápisu doň."));
        // An entry of an account that is neither the user nor the
        // administrator, where the system has one.
        for (const char* candidate : {"/var/cache/man", "/var/mail", "/var/spool/mail", "/var/lib/nobody", "/nonexistent"}) {
            const QFileInfo info(QString::fromLatin1(candidate));
            if (!info.exists() || info.ownerId() == 0 || info.ownerId() == ::geteuid())
                continue;
            QCOMPARE(PrivatePath::advice(info.filePath()),
                     QStringLiteral("\"%1\" patrí účtu %2. Požiadajte tento účet alebo správcu počítača, aby ho "
                                    "mohli meniť len váš účet a správca.")
                         .arg(info.filePath(), info.owner()));
            return;
        }
        QSKIP("no entry of another account found on this system");
    }
};

MOVANTA_TEST_MAIN_CORE(TestPrivatePath)
#include "tst_privatepath.moc"
