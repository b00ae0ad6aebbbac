// Calls on a large registry hive: a key with many subkeys (as the classes
// key of a well-used machine has), read and written through RegistryKey,
// against reading and parsing the hive file by hand as the floor of a call
// that reads the file anew.
//
//   registrybench [--subkeys N] [--calls C] [--dir PATH]
//
// The hive (default 60000 subkeys below Software\Classes, each with a
// default value and one named value) is written straight into the hive
// file of the current user below a temporary HOME inside PATH (default: the
// system's temporary folder), so the real user's registry is never touched.
// Each kind of call is timed C times (default 5); the mean and the slowest
// are printed. Every answer is checked.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/registry.h"

using platform::RegistryKey;

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString subkeyName(int i)
{
    return QStringLiteral("mv2.bench.Product%1").arg(i, 6, 10, QLatin1Char('0'));
}

// The hive file in its stored form: the root, Software, Classes, and the
// subkeys below it.
QByteArray hiveText(int subkeys)
{
    QByteArray text = "{\"keys\":[{\"name\":\"Software\",\"values\":[],\"keys\":[{\"name\":\"Classes\",\"values\":[],\"keys\":[";
    for (int i = 0; i < subkeys; ++i) {
        if (i > 0)
            text += ',';
        text += "{\"name\":\"" + subkeyName(i).toUtf8()
            + "\",\"values\":[{\"name\":\"\",\"type\":\"REG_SZ\",\"data\":\"Product " + QByteArray::number(i)
            + "\"},{\"name\":\"EditFlags\",\"type\":\"REG_DWORD\",\"data\":65536}],\"keys\":[]}";
    }
    text += "]}]}],\"values\":[]}";
    return text;
}

struct Timing
{
    double meanMs = 0;
    double maxMs = 0;
};

// Times `call`; `before`, when given, runs ahead of each call untimed.
Timing measure(int calls, const std::function<void(int)>& call, const std::function<void(int)>& before = {})
{
    Timing timing;
    for (int i = 0; i < calls; ++i) {
        if (before)
            before(i);
        QElapsedTimer timer;
        timer.start();
        call(i);
        const double ms = timer.nsecsElapsed() / 1e6;
        timing.meanMs += ms / calls;
        timing.maxMs = std::max(timing.maxMs, ms);
    }
    return timing;
}

void report(const char* what, const Timing& timing)
{
    say(QStringLiteral("%1 %2 ms per call (slowest %3 ms)")
            .arg(QLatin1String(what), -44)
            .arg(timing.meanMs, 10, 'f', 3)
            .arg(timing.maxMs, 0, 'f', 3));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int subkeys = 60000;
    int calls = 5;
    QString base = QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--subkeys"))
            subkeys = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--calls"))
            calls = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            base = args.at(i + 1);
    }

    QTemporaryDir dir(base + QStringLiteral("/registrybench-XXXXXX"));
    if (!dir.isValid()) {
        say(QStringLiteral("cannot make a temporary folder in %1").arg(base));
        return 1;
    }
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("ProgramData", QFile::encodeName(dir.path() + QStringLiteral("/ProgramData")));

    const QString file = RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::nativeView());
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QFile out(file);
        const QByteArray text = hiveText(subkeys);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
            say(QStringLiteral("cannot write %1").arg(file));
            return 1;
        }
    }
    say(QStringLiteral("hive: %1 subkeys, %2 bytes; %3 calls of each kind")
            .arg(subkeys)
            .arg(QFileInfo(file).size())
            .arg(calls));

    // The floor of a call that reads the file anew: the bytes and the JSON.
    report("floor: read the hive file", measure(calls, [&](int) {
               QFile in(file);
               in.open(QIODevice::ReadOnly);
               in.readAll();
           }));
    report("floor: read and parse the JSON", measure(calls, [&](int) {
               QFile in(file);
               in.open(QIODevice::ReadOnly);
               QJsonDocument::fromJson(in.readAll());
           }));

    const QString classes = QStringLiteral("Software\\Classes");
    bool ok = true;
    const auto readLast = [&](int) {
        const QVariant value = RegistryKey(RegistryKey::CurrentUser, classes + QLatin1Char('\\') + subkeyName(subkeys - 1))
                                   .value(QString());
        ok = ok && value.toString() == QStringLiteral("Product %1").arg(subkeys - 1);
    };
    report("first value() of this process", measure(1, readLast));
    report("value() of the last subkey", measure(calls, readLast));
    report("exists() of a missing subkey, other case", measure(calls, [&](int) {
               ok = ok && !RegistryKey(RegistryKey::CurrentUser, QStringLiteral("SOFTWARE\\CLASSES\\MV2.BENCH.MISSING")).exists();
           }));
    report("subKeys() of the large key", measure(calls, [&](int) {
               ok = ok && RegistryKey(RegistryKey::CurrentUser, classes).subKeys().size() == subkeys;
           }));
    report("setValue() on a subkey (one write)", measure(calls, [&](int i) {
               RegistryKey key(RegistryKey::CurrentUser, classes + QLatin1Char('\\') + subkeyName(i * 7 % subkeys));
               ok = key.setValue(QStringLiteral("Written"), i) && ok;
           }));
    report("value() right after a write", measure(
               calls,
               [&](int i) {
                   RegistryKey key(RegistryKey::CurrentUser,
                                   classes + QLatin1Char('\\') + subkeyName(i * 11 % subkeys).toUpper());
                   ok = ok && key.value(QStringLiteral("written")) == QVariant(i + 100);
               },
               [&](int i) {
                   RegistryKey key(RegistryKey::CurrentUser, classes + QLatin1Char('\\') + subkeyName(i * 11 % subkeys));
                   ok = key.setValue(QStringLiteral("Written"), i + 100) && ok;
               }));

    if (!ok) {
        say(QStringLiteral("FAILED: a call gave a wrong answer"));
        return 1;
    }
    say(QStringLiteral("all answers checked"));
    return 0;
}
