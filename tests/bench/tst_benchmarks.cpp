// Every benchmark program in bench/ once, in its short form (the smallest
// amounts its arguments allow), so that a changed interface of the code it
// measures cannot leave it broken unnoticed: each must end with 0 and print
// its figures. Nothing about the figures' values is checked; the speed
// targets are read from normal runs by hand.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "testenvironment.h"

namespace {

QString sourceDir()
{
    return QStringLiteral(MOVANTA_SOURCE_DIR);
}

struct Benchmark
{
    const char* program;
    QStringList arguments;
    // Lines the figures must include (regular expressions, one per line).
    QStringList figures;
};

// `dir` stands for the test's temporary folder in the arguments.
QList<Benchmark> benchmarks()
{
    const QString number = QStringLiteral("[0-9.]+");
    return {
        {"lockbench",
         {"--iterations", "20", "--workers", "2", "--dir", "<dir>"},
         {"^LockManager use lock +1 +[0-9]+ ", "^LockManager use lock +2 +[0-9]+ ", "^plain SQLite \\(floor\\) +2 ",
          "^check: no lock lost or doubled"}},
        {"repairbench",
         {"--sizes", "1", "--dir", "<dir>"},
         {"^floor \\(copy of the file\\) " + number + " MiB: " + number + " s",
          "^header damage " + number + " MiB: " + number + " s, peak disk " + number + " MiB",
          "^damaged page " + number + " MiB: " + number + " s, peak disk " + number + " MiB",
          "^damaged page " + number + " MiB, sqlite3 \\.dump loaded into a new file: " + number + " s, [0-9]+ of "
              "[0-9]+ rows kept"}},
        {"trustbench", {"0.2"}, {"floor \\(3 RSA verifications", "ratio: the whole check takes " + number + " times the floor"}},
        {"downloadbench", {"4", "1"}, {"round 1: launcher " + number + " MiB/s", "best: launcher " + number + " MiB/s"}},
        {"repobench", {"3"}, {"curl conditional request: +" + number + " us", "ratio \\(launcher / curl\\): +" + number}},
        {"extractbench", {"2", "50", "1"}, {"round 1: extractor " + number + " s", "best: extractor " + number + " s"}},
        {"registrybench",
         {"--subkeys", "300", "--calls", "2", "--dir", "<dir>"},
         {"floor: read the hive file", "value\\(\\) of the last subkey", "setValue\\(\\) on a subkey"}},
        {"installbench", {"2", "50", "1"}, {"round 1: installation " + number + " s", "best: installation " + number + " s"}},
        {"nmhost_throughput", {"0.01"}, {"sablo2Nm throughput: ", "round trip of one small value"}},
        {"warmlaunch",
         {"1"},
         {"movanta2 --quiet <URL> to the product's first byte: +" + number + " ms",
          "ratio \\(launcher / bare Qt floor\\): +" + number, "choice-dialog-remembered +" + number}},
    };
}

// Programs in bench/ that only serve another benchmark, which runs them.
const QStringList kHelpers = {QStringLiteral("bareqtwindow")};

} // namespace

class BenchmarksTest : public QObject
{
    Q_OBJECT

private slots:
    void everyProgramIsRun();
    void reachesItsFigures_data();
    void reachesItsFigures();
};

// A program added to bench/ is run here too.
void BenchmarksTest::everyProgramIsRun()
{
    QStringList listed = kHelpers;
    for (const Benchmark& benchmark : benchmarks())
        listed.append(QString::fromLatin1(benchmark.program));
    const QDir bench(sourceDir() + QStringLiteral("/bench"));
    static const QRegularExpression main(QStringLiteral("^int main\\("), QRegularExpression::MultilineOption);
    QStringList programs;
    for (const QString& name : bench.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
        if (main.match(QString::fromUtf8(testenv::readBytes(bench.filePath(name)))).hasMatch())
            programs.append(QFileInfo(name).completeBaseName());
    }
    QVERIFY2(programs.size() > 1, qPrintable(bench.path()));
    for (const QString& program : std::as_const(programs))
        QVERIFY2(listed.contains(program), qPrintable(QStringLiteral("bench/%1.cpp is not run here").arg(program)));
}

void BenchmarksTest::reachesItsFigures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("figures");
    for (const Benchmark& benchmark : benchmarks())
        QTest::newRow(benchmark.program) << QString::fromLatin1(benchmark.program) << benchmark.arguments
                                         << benchmark.figures;
}

void BenchmarksTest::reachesItsFigures()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, figures);

    // A folder of its own below the test's temporary root, also the working
    // folder (installbench keeps its store there).
    const QString dir = testenv::root() + QLatin1Char('/') + program;
    QVERIFY(QDir().mkpath(dir));
    arguments.replaceInStrings(QStringLiteral("<dir>"), dir);
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProgram(testenv::binDir() + QLatin1Char('/') + program);
    process.setArguments(arguments);
    process.setStandardErrorFile(dir + QStringLiteral("/stderr.txt"));
    process.start();
    QVERIFY2(process.waitForStarted(60000), qPrintable(process.errorString()));
    // A busy machine makes even the short runs slow; no time is judged.
    const bool ended = process.waitForFinished(600000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString said = out + QStringLiteral("\n--- standard error:\n")
        + QString::fromUtf8(testenv::readBytes(dir + QStringLiteral("/stderr.txt")));
    QVERIFY2(ended, qPrintable(QStringLiteral("did not end in 10 minutes:\n") + said));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QStringLiteral("ended with %1:\n%2").arg(process.exitCode()).arg(said)));
    for (const QString& figure : std::as_const(figures)) {
        const QRegularExpression line(figure, QRegularExpression::MultilineOption);
        QVERIFY2(line.match(out).hasMatch(), qPrintable(QStringLiteral("no line like /%1/ in:\n%2").arg(figure, said)));
    }
}

MOVANTA_TEST_MAIN_CORE(BenchmarksTest)
#include "tst_benchmarks.moc"
