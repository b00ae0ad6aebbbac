// Helper program of tst_registry.
//
//   tst_registry_writer write <cu|lm> <key path> <count>
//     waits for a line on standard input, then sets the values "value0" ..
//     "value<count-1>" of the key to 0 .. count-1, each in its own call, in
//     the native view. Exits with 1 at the first failure.
//   tst_registry_writer read <cu|lm> <key path> <name>
//     prints the value (a string list as its items, one a line) of the key
//     in the native view. Exits with 1 when the hive cannot be read.
//   tst_registry_writer hold-lock <lock file>
//     takes the lock file, prints "locked" and sleeps until it is killed.
#include "platform/registry.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (args.size() == 5 && args.at(1) == QLatin1String("write")) {
        const auto hive = args.at(2) == QLatin1String("lm") ? platform::RegistryKey::LocalMachine
                                                            : platform::RegistryKey::CurrentUser;
        bool ok = false;
        const int count = args.at(4).toInt(&ok);
        if (!ok)
            return 2;
        std::string go;
        std::getline(std::cin, go);
        for (int i = 0; i < count; ++i) {
            platform::RegistryKey key(hive, args.at(3));
            if (!key.setValue(QStringLiteral("value%1").arg(i), i)) {
                std::fprintf(stderr, "%s\n", qPrintable(key.errorString()));
                return 1;
            }
        }
        return 0;
    }

    if (args.size() == 5 && args.at(1) == QLatin1String("read")) {
        const auto hive = args.at(2) == QLatin1String("lm") ? platform::RegistryKey::LocalMachine
                                                            : platform::RegistryKey::CurrentUser;
        const platform::RegistryKey key(hive, args.at(3));
        const QVariant value = key.value(args.at(4));
        if (!key.errorString().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(key.errorString()));
            return 1;
        }
        const QStringList lines = value.typeId() == QMetaType::QStringList ? value.toStringList()
                                                                           : QStringList{ value.toString() };
        for (const QString& line : lines)
            std::printf("%s\n", qPrintable(line));
        return 0;
    }

    if (args.size() == 3 && args.at(1) == QLatin1String("hold-lock")) {
        QLockFile lock(args.at(2));
        if (!lock.tryLock(5000))
            return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        QThread::sleep(120);
        return 0;
    }

    std::fprintf(stderr, "usage: tst_registry_writer write <cu|lm> <key path> <count> | read <cu|lm> <key path> <name> | "
                         "hold-lock <lock file>\n");
    return 2;
}
