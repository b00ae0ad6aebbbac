// movanta2-reg: writes, reads and deletes values of the file-kept registry
// (platform::RegistryKey), with the command-line syntax of Windows' reg for
// what an administrator needs here, e.g. allowing the plug-in's origins:
//
//   movanta2-reg add <ROOT\Key> /v <Name> [/t REG_SZ|REG_MULTI_SZ|REG_DWORD] [/d <Data>] [/f] [/reg:32|/reg:64]
//   movanta2-reg query <ROOT\Key> [/v <Name>] [/reg:32|/reg:64]
//   movanta2-reg delete <ROOT\Key> /v <Name> [/f] [/reg:32|/reg:64]
//
// ROOT is HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. The entries of
// REG_MULTI_SZ data are separated by the two characters "\0", as with reg.
// Nothing is ever asked: an existing value is overwritten, and a value
// deleted, only with /f. Exit code 0 on success, 1 on failure with the
// reason on standard error.
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using platform::RegistryKey;

namespace {

const QString kMultiSzSeparator = QStringLiteral("\\0");

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString& message)
{
    err() << "ERROR: " << message << Qt::endl;
    return 1;
}

int invalidSyntax(const QString& why)
{
    err() << "ERROR: Invalid syntax: " << why << Qt::endl
          << "Type \"movanta2-reg /?\" for usage." << Qt::endl;
    return 1;
}

void printUsage()
{
    out() << "Usage:\n"
             "  movanta2-reg add <ROOT\\Key> /v <Name> [/t REG_SZ|REG_MULTI_SZ|REG_DWORD] [/d <Data>] [/f] "
             "[/reg:32|/reg:64]\n"
             "  movanta2-reg query <ROOT\\Key> [/v <Name>] [/reg:32|/reg:64]\n"
             "  movanta2-reg delete <ROOT\\Key> /v <Name> [/f] [/reg:32|/reg:64]\n"
             "ROOT: HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.\n"
             "REG_MULTI_SZ entries are separated by \\0, e.g. /d \"https://a.example\\0https://b.example\".\n"
             "An existing value is overwritten, and a value deleted, only with /f.\n"
          << Qt::flush;
}

struct Command
{
    QString operation; // "add", "query" or "delete", lower case
    QString keyName;
    bool hasName = false;
    QString name;
    bool hasType = false;
    QString type;
    bool hasData = false;
    QString data;
    bool force = false;
    RegistryKey::View view = RegistryKey::NativeView;
};

// Options are matched without regard to case and may start with "/" or "-".
bool isOption(const QString& argument, const char* name)
{
    return argument.size() > 1 && (argument.at(0) == QLatin1Char('/') || argument.at(0) == QLatin1Char('-'))
        && argument.mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Fills `command` from the arguments after the program name; false with the
// reason when they do not fit the syntax.
bool parse(const QStringList& arguments, Command* command, QString* why)
{
    if (arguments.isEmpty()) {
        *why = QStringLiteral("no operation given");
        return false;
    }
    command->operation = arguments.at(0).toLower();
    if (command->operation != QLatin1String("add") && command->operation != QLatin1String("query")
        && command->operation != QLatin1String("delete")) {
        *why = QStringLiteral("unknown operation \"%1\" (add, query or delete)").arg(arguments.at(0));
        return false;
    }
    if (arguments.size() < 2) {
        *why = QStringLiteral("no key given");
        return false;
    }
    command->keyName = arguments.at(1);
    bool hasView = false;
    for (int i = 2; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // An option with a value: /v, /t, /d.
        QString* target = nullptr;
        bool* given = nullptr;
        if (isOption(argument, "v")) {
            target = &command->name;
            given = &command->hasName;
        } else if (isOption(argument, "t") && command->operation == QLatin1String("add")) {
            target = &command->type;
            given = &command->hasType;
        } else if (isOption(argument, "d") && command->operation == QLatin1String("add")) {
            target = &command->data;
            given = &command->hasData;
        }
        if (target) {
            if (*given) {
                *why = QStringLiteral("%1 given twice").arg(argument);
                return false;
            }
            if (i + 1 >= arguments.size()) {
                *why = QStringLiteral("%1 needs a value").arg(argument);
                return false;
            }
            *given = true;
            *target = arguments.at(++i);
            continue;
        }
        if (isOption(argument, "f") && command->operation != QLatin1String("query")) {
            command->force = true;
            continue;
        }
        if (isOption(argument, "reg:32") || isOption(argument, "reg:64")) {
            const RegistryKey::View view = argument.endsWith(QLatin1String("32")) ? RegistryKey::View32
                                                                                   : RegistryKey::View64;
            if (hasView && view != command->view) {
                *why = QStringLiteral("both /reg:32 and /reg:64 given");
                return false;
            }
            hasView = true;
            command->view = view;
            continue;
        }
        *why = QStringLiteral("unexpected argument \"%1\"").arg(argument);
        return false;
    }
    if (command->operation != QLatin1String("query") && !command->hasName) {
        *why = QStringLiteral("%1 needs /v <Name>").arg(command->operation);
        return false;
    }
    return true;
}

// The key's name as reg prints it: the hive's full name, then the path.
QString displayName(const RegistryKey& key)
{
    const QString root = key.hive() == RegistryKey::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                                 : QStringLiteral("HKEY_CURRENT_USER");
    return key.path().isEmpty() ? root : root + QLatin1Char('\\') + key.path();
}

QString displayValueName(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("(Default)") : name;
}

// The error of a failed write, and for the machine's hive without write
// access to its folder, what is needed.
QString writeError(const RegistryKey& key)
{
    QString message = key.errorString();
    if (key.hive() != RegistryKey::LocalMachine)
        return message;
    // The folder that would be written, or the nearest one that exists.
    QString folder = QFileInfo(RegistryKey::storageFile(key.hive(), key.view())).absolutePath();
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    if (!QFileInfo(folder).isWritable()) {
        message = QStringLiteral("Access is denied. ") + message
            + QStringLiteral("\nWriting HKEY_LOCAL_MACHINE (file %1) needs write access to folder %2: "
                             "run movanta2-reg as root.")
                  .arg(QDir::toNativeSeparators(RegistryKey::storageFile(key.hive(), key.view())),
                       QDir::toNativeSeparators(folder));
    }
    return message;
}

// The data in reg's query form.
bool formatValue(const QVariant& value, QString* type, QString* text)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        *type = QStringLiteral("REG_SZ");
        *text = value.toString();
        return true;
    case QMetaType::QStringList:
        *type = QStringLiteral("REG_MULTI_SZ");
        *text = value.toStringList().join(kMultiSzSeparator);
        return true;
    case QMetaType::Int:
        *type = QStringLiteral("REG_DWORD");
        *text = QStringLiteral("0x") + QString::number(value.toUInt(), 16);
        return true;
    case QMetaType::LongLong:
        *type = QStringLiteral("REG_QWORD");
        *text = QStringLiteral("0x") + QString::number(value.toULongLong(), 16);
        return true;
    case QMetaType::QByteArray:
        *type = QStringLiteral("REG_BINARY");
        *text = QString::fromLatin1(value.toByteArray().toHex().toUpper());
        return true;
    default:
        return false;
    }
}

bool printValue(const RegistryKey& key, const QString& name)
{
    const QVariant value = key.value(name);
    if (!key.errorString().isEmpty()) {
        fail(key.errorString());
        return false;
    }
    QString type;
    QString text;
    if (!formatValue(value, &type, &text)) {
        fail(QStringLiteral("Value %1 of %2 has a type that cannot be shown").arg(displayValueName(name), displayName(key)));
        return false;
    }
    out() << "    " << displayValueName(name) << "    " << type << "    " << text << '\n';
    return true;
}

// The data of `add` as the value to store; false with the reason when it
// does not fit the type.
bool valueToStore(const Command& command, QVariant* value, QString* why)
{
    const QString type = command.hasType ? command.type.toUpper() : QStringLiteral("REG_SZ");
    if (type == QLatin1String("REG_SZ")) {
        *value = command.data;
    } else if (type == QLatin1String("REG_MULTI_SZ")) {
        // An empty entry cannot be held by a REG_MULTI_SZ list (it would end it).
        *value = command.data.split(kMultiSzSeparator, Qt::SkipEmptyParts);
    } else if (type == QLatin1String("REG_DWORD")) {
        const QString text = command.data.trimmed();
        bool ok = false;
        const uint number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                                        : text.toUInt(&ok, 10);
        if (!ok) {
            *why = QStringLiteral("\"%1\" is not a REG_DWORD number (0 to 4294967295, or 0x0 to 0xffffffff)")
                       .arg(command.data);
            return false;
        }
        *value = QVariant::fromValue(static_cast<quint32>(number));
    } else {
        *why = QStringLiteral("unknown type \"%1\" (REG_SZ, REG_MULTI_SZ or REG_DWORD)").arg(command.type);
        return false;
    }
    return true;
}

int add(const Command& command, RegistryKey& key)
{
    QVariant value;
    QString why;
    if (!valueToStore(command, &value, &why))
        return invalidSyntax(why);
    const bool exists = key.contains(command.name);
    if (!key.errorString().isEmpty())
        return fail(key.errorString());
    if (exists && !command.force) {
        return fail(QStringLiteral("Value %1 exists in %2; nothing was changed. Add /f to overwrite it.")
                        .arg(displayValueName(command.name), displayName(key)));
    }
    if (!key.setValue(command.name, value))
        return fail(writeError(key));
    out() << "The operation completed successfully." << Qt::endl;
    return 0;
}

int query(const Command& command, const RegistryKey& key)
{
    const bool exists = key.exists();
    if (!key.errorString().isEmpty())
        return fail(key.errorString());
    if (!exists || (command.hasName && !key.contains(command.name)))
        return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
    out() << '\n' << displayName(key) << '\n';
    if (command.hasName) {
        // Shown in its stored case, as listed.
        QString name = command.name;
        for (const QString& stored : key.valueNames()) {
            if (stored.toCaseFolded() == name.toCaseFolded())
                name = stored;
        }
        if (!printValue(key, name))
            return 1;
        out() << Qt::endl;
        return 0;
    }
    for (const QString& name : key.valueNames()) {
        if (!printValue(key, name))
            return 1;
    }
    out() << '\n';
    for (const QString& child : key.subKeys())
        out() << displayName(key) << '\\' << child << '\n';
    out() << Qt::flush;
    return key.errorString().isEmpty() ? 0 : fail(key.errorString());
}

int remove(const Command& command, RegistryKey& key)
{
    const bool exists = key.contains(command.name);
    if (!key.errorString().isEmpty())
        return fail(key.errorString());
    if (!exists)
        return fail(QStringLiteral("The system was unable to find the specified registry key or value."));
    if (!command.force) {
        return fail(QStringLiteral("Value %1 of %2 was not deleted: nothing is asked here. Add /f to delete it.")
                        .arg(displayValueName(command.name), displayName(key)));
    }
    if (!key.removeValue(command.name))
        return fail(writeError(key));
    out() << "The operation completed successfully." << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 1 && (isOption(arguments.at(0), "?") || isOption(arguments.at(0), "help"))) {
        printUsage();
        return 0;
    }

    Command command;
    QString why;
    if (!parse(arguments, &command, &why))
        return invalidSyntax(why);
    RegistryKey key = RegistryKey::fromFullPath(command.keyName, command.view);
    if (!key.isValid()) {
        return invalidSyntax(QStringLiteral("unknown root in \"%1\" (HKLM, HKCU, HKEY_LOCAL_MACHINE or "
                                            "HKEY_CURRENT_USER)")
                                 .arg(command.keyName));
    }
    if (command.operation == QLatin1String("add"))
        return add(command, key);
    if (command.operation == QLatin1String("query"))
        return query(command, key);
    return remove(command, key);
}
