#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "utils/logger.h"
#include "testenvironment.h"
#include "utils/datafolder.h"

namespace {

QStringList logFilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Logging starts switched off: no log folder yet.
        QVERIFY(!QDir(DataFolder::log()).exists());
        Logger::init();
        QVERIFY(!Logger::logFile);
        QVERIFY(!Logger::errFile);
    }

    void lineFormat()
    {
        QMessageLogContext context("/src/deep/file.cpp", 42, "void f(int)", "default");
        const QString line = Logger::formatLine(QLatin1Char('W'), context, QStringLiteral("hello"));
        const QRegularExpression pattern(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\[W%1\\] hello "
                                                        "\\(/src/deep/file\\.cpp:42, void f\\(int\\)\\)\\n$")
                                             .arg(QCoreApplication::applicationPid()));
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));

        // Place markers in the message are not filled by the other values.
        const QString marked = Logger::formatLine(QLatin1Char('I'), QMessageLogContext(),
                                                  QStringLiteral("GET http://h/a%20b%2 and %1"));
        QVERIFY2(marked.contains(QStringLiteral("] GET http://h/a%20b%2 and %1 (:0, )\n")), qPrintable(marked));
    }

    void levelLetters()
    {
        QCOMPARE(Logger::levelLetter(QtDebugMsg), QLatin1Char('D'));
        QCOMPARE(Logger::levelLetter(QtInfoMsg), QLatin1Char('I'));
        QCOMPARE(Logger::levelLetter(QtWarningMsg), QLatin1Char('W'));
        QCOMPARE(Logger::levelLetter(QtCriticalMsg), QLatin1Char('C'));
        QCOMPARE(Logger::levelLetter(QtFatalMsg), QLatin1Char('F'));
        // A value that the type can hold (its named values span three bits)
        // but that names no message type.
        QCOMPARE(Logger::levelLetter(static_cast<QtMsgType>(QtInfoMsg + 1)), QLatin1Char('U'));
    }

    void logTextIsNewestFirstAndNeedsNoFolder()
    {
        qDebug("line A");
        qInfo("line B");
        qWarning("line C");
        const QString text = Logger::logText();
        const qsizetype a = text.indexOf(QStringLiteral("line A"));
        const qsizetype b = text.indexOf(QStringLiteral("line B"));
        const qsizetype c = text.indexOf(QStringLiteral("line C"));
        QVERIFY(a >= 0 && b >= 0 && c >= 0);
        QVERIFY(c < b && b < a);
        // The launcher's own messages carry no source context.
        QVERIFY(QRegularExpression(QStringLiteral("^\\S+ \\[W\\d+\\] line C \\(:0, \\)\\n")).match(text).hasMatch());
        QVERIFY(logFilesIn(DataFolder::log()).isEmpty());
    }

    void linesFromManyThreadsAreKeptWhole()
    {
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    qDebug("thread %d message %d", t, i);
            }));
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        const QStringList lines = Logger::logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int ours = 0;
        for (const QString& line : lines)
            if (line.contains(QStringLiteral("] thread "))) {
                ++ours;
                QVERIFY(line.endsWith(QStringLiteral(" (:0, )")));
            }
        QCOMPARE(ours, 800);
    }

    void logFolderSwitchesFileLoggingOn()
    {
        const QString dir = DataFolder::log();
        QVERIFY(QDir().mkpath(dir));
        Logger::init();
        QVERIFY(Logger::logFile);
        QVERIFY(Logger::errFile);
        // The files are made only by writing.
        QVERIFY(logFilesIn(dir).isEmpty());

        const QRegularExpression name(QStringLiteral("^\\d{8}_\\d{6}_%1\\.txt$").arg(QCoreApplication::applicationPid()));
        const QString fileName = QFileInfo(Logger::logFile->fileName()).fileName();
        QVERIFY2(name.match(fileName).hasMatch(), qPrintable(fileName));
        QCOMPARE(QFileInfo(Logger::errFile->fileName()).fileName(),
                 fileName.left(fileName.size() - 4) + QStringLiteral(".err.txt"));

        qWarning("first ž line");
        qDebug("second line");
        QCOMPARE(logFilesIn(dir), QStringList{fileName});
        QFile file(Logger::logFile->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).contains("] first \xc5\xbe line (:0, )")); // UTF-8 in the file
        QVERIFY(lines.at(1).contains("] second line"));
        file.close();

        // A file deleted while the process runs is made again by the next line.
        QVERIFY(QFile::remove(Logger::logFile->fileName()));
        qDebug("third line");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 1);
        QVERIFY(!QFileInfo::exists(Logger::errFile->fileName()));
    }

    // A URL's password never reaches the log file or the in-memory log,
    // in whatever form a line shows the URL.
    void urlPasswordsNeverLogged()
    {
        const QString name = Logger::logFile->fileName();
        QFile::remove(name);
        qInfo().noquote() << QStringLiteral("Launch of [http://janko:s3cr3t-Heslo@example.org/app.xml]");
        qWarning() << QStringLiteral("https://janko:s3cr3t-Heslo@example.org/app.zip");
        const QByteArray written = testenv::readBytes(name);
        QVERIFY2(written.contains("http://janko:***@example.org/app.xml"), written.constData());
        QVERIFY2(written.contains("https://janko:***@example.org/app.zip"), written.constData());
        QVERIFY2(!written.contains("s3cr3t"), written.constData());
        QVERIFY(!Logger::logText().contains(QStringLiteral("s3cr3t")));
    }

    void unwritableLogFileIsSkipped()
    {
        // A directory where the log file should be: the line still reaches
        // the in-memory log, nothing else happens.
        QFile::remove(Logger::logFile->fileName());
        QVERIFY(QDir().mkpath(Logger::logFile->fileName()));
        qDebug("while the file cannot open");
        QVERIFY(Logger::logText().contains(QStringLiteral("while the file cannot open")));
        QVERIFY(QDir().rmdir(Logger::logFile->fileName()));
    }

    // A log file that stands readable by all (left by an older version)
    // loses the others' permissions when the next line goes into it.
    void existingLogFileIsMadePrivate()
    {
        const QString name = Logger::logFile->fileName();
        QFile::remove(name);
        QVERIFY(testenv::writeFile(name, "older line\n"));
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(!testenv::isPrivate(name));
        qDebug("line into an older file");
        QVERIFY(testenv::isPrivate(name));
        QVERIFY(testenv::readBytes(name).startsWith("older line\n"));
    }

    void fatalPathWithoutWindowSystemEndsCleanly_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("logged"); // on standard error
        QTest::newRow("application made by the program") << QStringLiteral("gui") << QStringLiteral(" [F");
        QTest::newRow("critical before the application exists")
            << QStringLiteral("noapp") << QStringLiteral("] before the application %1 exists (");
    }

    void fatalPathWithoutWindowSystemEndsCleanly()
    {
        // The platform plugin itself fails: Qt's own fatal message must end
        // the process with -1 instead of trying to show a dialog (or, where
        // the logger makes the application object for a critical message
        // that came before it, instead of aborting); the message is on
        // standard error.
        QFETCH(QString, mode);
        QFETCH(QString, logged);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        child.setProcessEnvironment(env);
        child.start(testenv::binDir() + QStringLiteral("/logger_fatal_helper"), {mode});
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 255);
        QVERIFY2(err.contains(logged), qPrintable(err));
    }

    void fatalPath_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("app");
        QTest::newRow("critical on the GUI thread") << QStringLiteral("gui") << QStringLiteral("critical on the GUI thread")
                                                   << QStringLiteral("helper");
        QTest::newRow("fatal on the GUI thread") << QStringLiteral("fatal") << QStringLiteral("fatal on the GUI thread")
                                                << QStringLiteral("helper");
        QTest::newRow("critical on a worker") << QStringLiteral("worker") << QStringLiteral("critical on a worker")
                                             << QStringLiteral("helper");
        QTest::newRow("before the application exists") << QStringLiteral("noapp")
                                                       << QStringLiteral("before the application %1 exists")
                                                       << QStringLiteral("Movanta 2");
    }

    void fatalPath()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(QString, app);
        QProcess child;
        child.start(testenv::binDir() + QStringLiteral("/logger_fatal_helper"), {mode});
        QVERIFY2(child.waitForFinished(30000), "the helper did not end");
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 255); // exit(-1)
        QCOMPARE(out, QStringLiteral("app=%1|window=Chyba|title=Chyba|text=Nastala závažná chyba, aplikácia bude "
                                     "ukončená.|info=%2|thread=gui\n")
                          .arg(app, message));
        QVERIFY(!out.contains(QStringLiteral("worker returned")));
        // The message was logged before the dialog: on standard error with its letter.
        const QString letter = mode == QStringLiteral("fatal") ? QStringLiteral("F") : QStringLiteral("C");
        const QRegularExpression logged(QStringLiteral(" \\[%1\\d+\\] %2 \\(").arg(letter, QRegularExpression::escape(message)));
        QVERIFY2(logged.match(err).hasMatch(), qPrintable(err));
    }
};

MOVANTA_TEST_MAIN_CORE(TestLogger)
#include "tst_logger.moc"
