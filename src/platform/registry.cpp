#include "platform/registry.h"

#include "platform/lasterror.h"
#include "platform/files.h"
#include "platform/systeminfo.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// File layout: one JSON document per hive and view. The document is the
// hive's root key; every key is an object
//   { "name": "...", "values": [ { "name", "type", "data" } ... ], "keys": [ ... ] }
// (the root has no name). Value data by type: REG_SZ a string, REG_MULTI_SZ
// an array of strings, REG_DWORD a number 0..4294967295, REG_QWORD the
// unsigned 64-bit number as a decimal string (JSON numbers lose precision
// beyond 2^53), REG_BINARY base64 text.
namespace platform {

namespace {

// A writer holds the lock for a few milliseconds; one that waits this long
// has met a lock that is not going away.
constexpr int kLockTimeoutMs = 10000;
// A lock file older than this, or one whose owner process is gone, is left
// over from a writer that died and is broken.
constexpr int kStaleLockMs = 30000;
// The deepest key that a hive file can hold and still be read. The reader
// (QJsonDocument) refuses documents nested more than 1024 levels deep; a key
// d levels below the root is an object 2d + 1 levels deep, its values two
// levels more and the items of a string list one more: 2d + 4 <= 1024.
// (Windows itself stops at 512 levels.)
constexpr int kMaxKeyDepth = 510;

enum class ValueType { Sz, MultiSz, Dword, Qword, Binary };

struct Value
{
    QString name;
    ValueType type = ValueType::Sz;
    // QString, QStringList, quint32, quint64 or QByteArray, by type.
    QVariant data;
};

// Names are looked up through indexes by their case-folded form, so that a
// key with many subkeys or values is read and built in linear time.
struct Key
{
    QString name;
    std::vector<Value> values;
    std::vector<Key> keys;
    QHash<QString, size_t> valueIndex; // folded name -> position in values
    QHash<QString, size_t> keyIndex;   // folded name -> position in keys
};

const char* typeTag(ValueType type)
{
    switch (type) {
    case ValueType::Sz: return "REG_SZ";
    case ValueType::MultiSz: return "REG_MULTI_SZ";
    case ValueType::Dword: return "REG_DWORD";
    case ValueType::Qword: return "REG_QWORD";
    case ValueType::Binary: return "REG_BINARY";
    }
    return "REG_SZ";
}

bool typeFromTag(const QString& tag, ValueType* type)
{
    for (ValueType t : { ValueType::Sz, ValueType::MultiSz, ValueType::Dword, ValueType::Qword, ValueType::Binary }) {
        if (tag == QLatin1String(typeTag(t))) {
            *type = t;
            return true;
        }
    }
    return false;
}

// The one form in which names are compared: the same for every spelling
// that differs only in case.
QString foldedName(const QString& name)
{
    return name.toCaseFolded();
}

bool sameName(const QString& a, const QString& b)
{
    return foldedName(a) == foldedName(b);
}

// "", "Default" and "." all name the default value, stored under "".
QString valueName(const QString& name)
{
    if (name == QLatin1String(".") || sameName(name, QStringLiteral("Default")))
        return QString();
    return name;
}

QStringList splitPath(const QString& path)
{
    QString normalised = path;
    normalised.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return normalised.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// K is Key or const Key.
template <typename K>
K* childKey(K& parent, const QString& name)
{
    const auto found = parent.keyIndex.constFind(foldedName(name));
    return found == parent.keyIndex.constEnd() ? nullptr : &parent.keys[found.value()];
}

Key* addChildKey(Key& parent, Key child)
{
    parent.keyIndex.insert(foldedName(child.name), parent.keys.size());
    parent.keys.push_back(std::move(child));
    return &parent.keys.back();
}

// Positions after an erased entry move down by one.
template <typename T>
bool eraseNamed(std::vector<T>& items, QHash<QString, size_t>& index, const QString& name)
{
    const auto found = index.constFind(foldedName(name));
    if (found == index.constEnd())
        return false;
    const size_t position = found.value();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
    index.erase(found);
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (it.value() > position)
            --it.value();
    }
    return true;
}

template <typename K>
K* findKey(K& root, const QStringList& path)
{
    K* key = &root;
    for (const QString& part : path) {
        key = childKey(*key, part);
        if (!key)
            return nullptr;
    }
    return key;
}

Key* makeKey(Key& root, const QStringList& path, bool* created)
{
    Key* key = &root;
    for (const QString& part : path) {
        Key* child = childKey(*key, part);
        if (!child) {
            Key made;
            made.name = part;
            child = addChildKey(*key, std::move(made));
            *created = true;
        }
        key = child;
    }
    return key;
}

template <typename K>
auto findValue(K& key, const QString& name) -> decltype(&key.values[0])
{
    const auto found = key.valueIndex.constFind(foldedName(name));
    return found == key.valueIndex.constEnd() ? nullptr : &key.values[found.value()];
}

void addValue(Key& key, Value value)
{
    key.valueIndex.insert(foldedName(value.name), key.values.size());
    key.values.push_back(std::move(value));
}

// ---- Reading and writing the JSON form ----

bool parseValue(const QJsonValue& json, Value* value, QString* why)
{
    if (!json.isObject()) {
        *why = QStringLiteral("a value is not an object");
        return false;
    }
    const QJsonObject object = json.toObject();
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue data = object.value(QLatin1String("data"));
    if (!name.isString()) {
        *why = QStringLiteral("a value has no name");
        return false;
    }
    value->name = name.toString();
    if (!typeFromTag(object.value(QLatin1String("type")).toString(), &value->type)) {
        *why = QStringLiteral("value \"%1\" has an unknown type").arg(value->name);
        return false;
    }
    bool ok = false;
    switch (value->type) {
    case ValueType::Sz:
        ok = data.isString();
        value->data = data.toString();
        break;
    case ValueType::MultiSz: {
        ok = data.isArray();
        QStringList list;
        for (const QJsonValue& item : data.toArray()) {
            ok = ok && item.isString();
            list.append(item.toString());
        }
        value->data = list;
        break;
    }
    case ValueType::Dword: {
        const double number = data.toDouble(-1);
        ok = data.isDouble() && number >= 0 && number <= 4294967295.0 && number == static_cast<double>(static_cast<quint32>(number));
        value->data = QVariant::fromValue(static_cast<quint32>(ok ? number : 0));
        break;
    }
    case ValueType::Qword: {
        const quint64 number = data.toString().toULongLong(&ok, 10);
        ok = ok && data.isString();
        value->data = QVariant::fromValue(number);
        break;
    }
    case ValueType::Binary: {
        const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ok = data.isString() && decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
        value->data = decoded.decoded;
        break;
    }
    }
    if (!ok)
        *why = QStringLiteral("value \"%1\" has data that does not fit its type %2").arg(value->name, QLatin1String(typeTag(value->type)));
    return ok;
}

QString displayName(const Key& key)
{
    return key.name.isEmpty() ? QStringLiteral("(root)") : key.name;
}

bool parseKey(const QJsonObject& object, Key* key, bool isRoot, QString* why)
{
    if (!isRoot) {
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!name.isString() || name.toString().isEmpty()) {
            *why = QStringLiteral("a key has no name");
            return false;
        }
        key->name = name.toString();
    }
    const QJsonValue values = object.value(QLatin1String("values"));
    const QJsonValue keys = object.value(QLatin1String("keys"));
    if (!(values.isArray() || values.isUndefined()) || !(keys.isArray() || keys.isUndefined())) {
        *why = QStringLiteral("key \"%1\" is malformed").arg(displayName(*key));
        return false;
    }
    for (const QJsonValue& json : values.toArray()) {
        Value value;
        if (!parseValue(json, &value, why))
            return false;
        if (findValue(*key, value.name)) {
            *why = QStringLiteral("key \"%1\" holds value \"%2\" twice").arg(displayName(*key), value.name);
            return false;
        }
        addValue(*key, std::move(value));
    }
    for (const QJsonValue& json : keys.toArray()) {
        Key child;
        if (!json.isObject() || !parseKey(json.toObject(), &child, false, why)) {
            if (!json.isObject())
                *why = QStringLiteral("a subkey of \"%1\" is not an object").arg(displayName(*key));
            return false;
        }
        if (childKey(*key, child.name)) {
            *why = QStringLiteral("key \"%1\" holds subkey \"%2\" twice").arg(displayName(*key), child.name);
            return false;
        }
        addChildKey(*key, std::move(child));
    }
    return true;
}

QJsonObject toJson(const Key& key, bool isRoot)
{
    QJsonObject object;
    if (!isRoot)
        object.insert(QLatin1String("name"), key.name);
    QJsonArray values;
    for (const Value& value : key.values) {
        QJsonObject json;
        json.insert(QLatin1String("name"), value.name);
        json.insert(QLatin1String("type"), QLatin1String(typeTag(value.type)));
        switch (value.type) {
        case ValueType::Sz:
            json.insert(QLatin1String("data"), value.data.toString());
            break;
        case ValueType::MultiSz:
            json.insert(QLatin1String("data"), QJsonArray::fromStringList(value.data.toStringList()));
            break;
        case ValueType::Dword:
            json.insert(QLatin1String("data"), static_cast<double>(value.data.value<quint32>()));
            break;
        case ValueType::Qword:
            json.insert(QLatin1String("data"), QString::number(value.data.value<quint64>()));
            break;
        case ValueType::Binary:
            json.insert(QLatin1String("data"), QString::fromLatin1(value.data.toByteArray().toBase64()));
            break;
        }
        values.append(json);
    }
    QJsonArray keys;
    for (const Key& child : key.keys)
        keys.append(toJson(child, false));
    object.insert(QLatin1String("values"), values);
    object.insert(QLatin1String("keys"), keys);
    return object;
}

using HiveRoot = std::shared_ptr<const Key>;

// What identifies the content of a hive file: the file itself (device and
// inode) and its size and times.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};

    explicit FileIdentity(const struct stat& st = {})
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim)
    {
    }

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The last parsed content of each hive file of this process. Writers never
// change a hive file in place: they write a new file and rename it over the
// old one. The cached file is kept open, so its inode cannot be freed and
// handed to a newer file; a file that still has the cached device, inode,
// size and times is therefore the very file that was parsed, unchanged.
struct CachedHive
{
    std::shared_ptr<QFile> file;
    FileIdentity identity;
    HiveRoot root;
};

QMutex hiveCacheMutex;
QHash<QString, CachedHive>& hiveCache()
{
    static QHash<QString, CachedHive> cache;
    return cache;
}

QString readError(const QString& fileName, const QString& why)
{
    return QStringLiteral("Cannot read registry file %1: %2").arg(QDir::toNativeSeparators(fileName), why);
}

bool parseHive(const QString& fileName, const QByteArray& content, Key* root, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    QString why;
    if (parseError.error != QJsonParseError::NoError)
        why = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    else if (!document.isObject())
        why = QStringLiteral("the document is not an object");
    if (why.isEmpty() && parseKey(document.object(), root, true, &why))
        return true;
    *error = QStringLiteral("Registry file %1 is damaged: %2").arg(QDir::toNativeSeparators(fileName), why);
    return false;
}

// Keeps `root` as the content of the file that `file` has open.
void remember(const QString& fileName, std::shared_ptr<QFile> file, HiveRoot root)
{
    struct stat st;
    if (::fstat(file->handle(), &st) != 0) {
        hiveCache().remove(fileName);
        return;
    }
    CachedHive& cached = hiveCache()[fileName];
    cached.file = std::move(file);
    cached.identity = FileIdentity(st);
    cached.root = std::move(root);
}

// Loads a hive file; a missing file is an empty hive. An unchanged file is
// not parsed again. A hive file that another user could have written (the
// file, or a folder on its real path from the root, is theirs or open to
// them) is refused: its entries name programs that run as the reader.
bool loadHive(const QString& fileName, HiveRoot* root, QString* error)
{
    QMutexLocker locker(&hiveCacheMutex);
    QString changeable;
    if (!findChangeableByOthers(fileName, &changeable)) {
        *error = readError(changeable, systemErrorText(lastError()));
        return false;
    }
    if (!changeable.isEmpty()) {
        *error = QStringLiteral("Registry file %1 is ignored: %2 can be changed by other users")
                     .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(changeable));
        return false;
    }
    const QByteArray nativeName = QFile::encodeName(fileName);
    struct stat st;
    if (::stat(nativeName.constData(), &st) != 0) {
        const std::uint32_t code = lastError();
        hiveCache().remove(fileName);
        if (code == ENOENT || code == ENOTDIR) {
            *root = std::make_shared<const Key>();
            return true;
        }
        *error = readError(fileName, systemErrorText(code));
        return false;
    }
    const auto cached = hiveCache().constFind(fileName);
    if (cached != hiveCache().constEnd() && cached->identity == FileIdentity(st)) {
        *root = cached->root;
        return true;
    }
    hiveCache().remove(fileName);

    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly)) {
        *error = readError(fileName, file->errorString());
        return false;
    }
    const QByteArray content = file->readAll();
    if (file->error() != QFileDevice::NoError) {
        *error = readError(fileName, file->errorString());
        return false;
    }
    auto parsed = std::make_shared<Key>();
    if (!parseHive(fileName, content, parsed.get(), error))
        return false;
    *root = parsed;
    remember(fileName, std::move(file), std::move(parsed));
    return true;
}

// Writes the hive under its writers' lock, and keeps what was written as
// the parsed content of the new file.
bool saveHive(const QString& fileName, Key root, QFileDevice::Permissions permissions, QString* error)
{
    QSaveFile file(fileName);
    // Compact: indentation grows with the square of the depth.
    const QByteArray content = QJsonDocument(toJson(root, true)).toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) || file.write(content) != content.size()
        || !file.commit()) {
        *error = QStringLiteral("Cannot write registry file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    QMutexLocker locker(&hiveCacheMutex);
    auto written = std::make_unique<QFile>(fileName);
    if (written->open(QIODevice::ReadOnly))
        remember(fileName, std::move(written), std::make_shared<const Key>(std::move(root)));
    else
        hiveCache().remove(fileName);
    return true;
}

QString lockErrorText(QLockFile::LockError error)
{
    switch (error) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another writer keeps it locked");
    case QLockFile::PermissionError:
        return QStringLiteral("the lock file cannot be created (permission denied)");
    default:
        return QStringLiteral("the lock file cannot be created");
    }
}

// Who holds the lock at `path` now: the holder's process and the time its
// lock file was written, which every new lock changes.
QString lockHolder(const QLockFile& lock, const QString& path)
{
    qint64 pid = 0;
    QString host;
    QString application;
    lock.getLockInfo(&pid, &host, &application);
    const QDateTime written = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    return QString::number(pid) + QLatin1Char(' ') + written.toString(Qt::ISODateWithMs);
}

// Takes the lock, retrying often: QLockFile's own wait backs off to
// seconds between attempts, which starves a waiter among busy writers. The
// timeout counts from the last change of holder: while the lock passes
// between other writers they make progress, and on a busy machine a waiter
// may see many of them go first; a single holder that keeps the lock for
// the whole timeout is not going away.
bool acquire(QLockFile& lock, const QString& path)
{
    QDeadlineTimer deadline(kLockTimeoutMs);
    QString holder;
    while (true) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        const QString current = lockHolder(lock, path);
        if (current != holder) {
            holder = current;
            deadline.setRemainingTime(kLockTimeoutMs);
        } else if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(2 + QRandomGenerator::global()->bounded(8));
    }
}

} // namespace

RegistryKey::RegistryKey(Hive hive, const QString& path, View view)
    : m_hive(hive)
    , m_view(view == NativeView ? nativeView() : view)
    , m_path(splitPath(path).join(QLatin1Char('\\')))
    , m_valid(hive == CurrentUser || hive == LocalMachine)
{
}

RegistryKey RegistryKey::fromFullPath(const QString& fullPath, View view)
{
    QStringList parts = splitPath(fullPath);
    const QString root = parts.isEmpty() ? QString() : parts.takeFirst();
    Hive hive = CurrentUser;
    bool known = true;
    if (sameName(root, QStringLiteral("HKEY_CURRENT_USER")) || sameName(root, QStringLiteral("HKCU")))
        hive = CurrentUser;
    else if (sameName(root, QStringLiteral("HKEY_LOCAL_MACHINE")) || sameName(root, QStringLiteral("HKLM")))
        hive = LocalMachine;
    else
        known = false;
    RegistryKey key(hive, parts.join(QLatin1Char('\\')), view);
    if (!known) {
        key.m_valid = false;
        key.m_path = fullPath;
    }
    return key;
}

bool RegistryKey::isValid() const
{
    return m_valid;
}

RegistryKey::Hive RegistryKey::hive() const
{
    return m_hive;
}

RegistryKey::View RegistryKey::view() const
{
    return m_view;
}

QString RegistryKey::path() const
{
    return m_path;
}

RegistryKey::View RegistryKey::nativeView()
{
    return sizeof(void*) == 8 ? View64 : View32;
}

QString RegistryKey::storageFile(Hive hive, View view)
{
    if (view == NativeView)
        view = nativeView();
    const QString suffix = view == View32 ? QStringLiteral(".32.json") : QStringLiteral(".64.json");
    if (hive == LocalMachine)
        return allUsersRegistryLocation() + QStringLiteral("/HKEY_LOCAL_MACHINE") + suffix;
    return QDir::homePath() + QStringLiteral("/.movanta2-registry/HKEY_CURRENT_USER") + suffix;
}

QString RegistryKey::errorString() const
{
    return m_error;
}

namespace {

// Runs `read` on the key of a freshly loaded hive (null when the key is
// missing). Returns false, with the error set, when the hive cannot be read.
bool readKey(bool valid, RegistryKey::Hive hive, RegistryKey::View view, const QString& path, QString* error,
             const std::function<void(const Key*)>& read)
{
    error->clear();
    if (!valid) {
        *error = QStringLiteral("Unknown registry hive in \"%1\"").arg(path);
        return false;
    }
    HiveRoot root;
    if (!loadHive(RegistryKey::storageFile(hive, view), &root, error))
        return false;
    read(findKey(*root, splitPath(path)));
    return true;
}

// Changes a hive under its lock: loads it anew, lets `change` work on the
// root and writes the result when `change` reports a change. A hive file
// that cannot be read is never written over.
bool modifyHive(bool valid, RegistryKey::Hive hive, RegistryKey::View view, const QString& path, QString* error,
                const std::function<bool(Key&)>& change)
{
    error->clear();
    if (!valid) {
        *error = QStringLiteral("Unknown registry hive in \"%1\"").arg(path);
        return false;
    }
    const QString fileName = RegistryKey::storageFile(hive, view);
    const QString folder = QFileInfo(fileName).absolutePath();
    // The current user's registry is private; the machine's is readable by
    // all, its folders (missing parents included) enterable by all.
    const bool machine = hive == RegistryKey::LocalMachine;
    const QFileDevice::Permissions filePermissions =
        machine ? kSharedFilePermissions : (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFileInfo(folder).isDir()) {
        if (!(machine ? createSharedDirectory(folder) : createOwnerOnlyDirectories(folder))) {
            const QString reason = systemErrorText(lastError());
            *error = QStringLiteral("Cannot create registry folder %1: %2")
                         .arg(QDir::toNativeSeparators(folder), reason.isEmpty() ? QStringLiteral("unknown reason") : reason);
            return false;
        }
    }

    QLockFile lock(fileName + QStringLiteral(".lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (!acquire(lock, fileName + QStringLiteral(".lock"))) {
        *error = QStringLiteral("Cannot lock registry file %1: %2")
                     .arg(QDir::toNativeSeparators(fileName), lockErrorText(lock.error()));
        return false;
    }
    HiveRoot loaded;
    if (!loadHive(fileName, &loaded, error)) {
        *error += QStringLiteral("; nothing was written");
        return false;
    }
    Key root = *loaded;
    loaded.reset();
    if (!change(root))
        return true;
    return saveHive(fileName, std::move(root), filePermissions, error);
}

// False, with the error set, for a key deeper than a hive file can hold:
// writing it would leave a file that no process can read any more.
bool depthFits(const QStringList& path, QString* error)
{
    if (path.size() <= kMaxKeyDepth)
        return true;
    const QString shown = (path.mid(0, 3) + QStringList{ QStringLiteral("..."), path.last() }).join(QLatin1Char('\\'));
    *error = QStringLiteral("Registry key \"%1\" is %2 levels deep; keys can be at most %3 levels deep")
                 .arg(shown)
                 .arg(path.size())
                 .arg(kMaxKeyDepth);
    return false;
}

// The stored form of a value; false for values that have none.
bool storedForm(const QVariant& value, Value* stored, QString* error)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        stored->type = ValueType::Sz;
        stored->data = value.toString();
        return true;
    case QMetaType::QStringList:
        stored->type = ValueType::MultiSz;
        stored->data = value.toStringList();
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            if (item.typeId() != QMetaType::QString) {
                *error = QStringLiteral("Only lists of strings can be stored in the registry");
                return false;
            }
        }
        stored->type = ValueType::MultiSz;
        stored->data = value.toStringList();
        return true;
    }
    case QMetaType::QByteArray:
        stored->type = ValueType::Binary;
        stored->data = value.toByteArray();
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        stored->type = ValueType::Dword;
        stored->data = QVariant::fromValue(static_cast<quint32>(value.toInt()));
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        stored->type = ValueType::Dword;
        stored->data = QVariant::fromValue(static_cast<quint32>(value.toUInt()));
        return true;
    case QMetaType::LongLong:
    case QMetaType::Long:
        stored->type = ValueType::Qword;
        stored->data = QVariant::fromValue(static_cast<quint64>(value.toLongLong()));
        return true;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        stored->type = ValueType::Qword;
        stored->data = QVariant::fromValue(static_cast<quint64>(value.toULongLong()));
        return true;
    default:
        break;
    }
    // Everything else that has a text form (bool, double, dates, URLs, ...)
    // is stored as that text, as Qt's registry settings do.
    if (value.isValid() && value.canConvert<QString>()) {
        stored->type = ValueType::Sz;
        stored->data = value.toString();
        return true;
    }
    *error = value.isValid()
        ? QStringLiteral("A value of type %1 cannot be stored in the registry").arg(QLatin1String(value.typeName()))
        : QStringLiteral("An invalid value cannot be stored in the registry");
    return false;
}

QVariant readForm(const Value& value)
{
    switch (value.type) {
    case ValueType::Sz: return value.data.toString();
    case ValueType::MultiSz: return value.data.toStringList();
    case ValueType::Dword: return QVariant(static_cast<int>(value.data.value<quint32>()));
    case ValueType::Qword: return QVariant(static_cast<qlonglong>(value.data.value<quint64>()));
    case ValueType::Binary: return value.data.toByteArray();
    }
    return QVariant();
}

} // namespace

bool RegistryKey::exists() const
{
    bool found = false;
    readKey(m_valid, m_hive, m_view, m_path, &m_error, [&](const Key* key) { found = key != nullptr; });
    return found;
}

bool RegistryKey::contains(const QString& name) const
{
    bool found = false;
    readKey(m_valid, m_hive, m_view, m_path, &m_error,
            [&](const Key* key) { found = key && findValue(*key, valueName(name)); });
    return found;
}

QVariant RegistryKey::value(const QString& name, const QVariant& defaultValue) const
{
    QVariant result = defaultValue;
    readKey(m_valid, m_hive, m_view, m_path, &m_error, [&](const Key* key) {
        if (const Value* value = key ? findValue(*key, valueName(name)) : nullptr)
            result = readForm(*value);
    });
    return result;
}

QStringList RegistryKey::valueNames() const
{
    QStringList names;
    readKey(m_valid, m_hive, m_view, m_path, &m_error, [&](const Key* key) {
        if (key) {
            for (const Value& value : key->values)
                names.append(value.name);
        }
    });
    return names;
}

QStringList RegistryKey::subKeys() const
{
    QStringList names;
    readKey(m_valid, m_hive, m_view, m_path, &m_error, [&](const Key* key) {
        if (key) {
            for (const Key& child : key->keys)
                names.append(child.name);
        }
    });
    return names;
}

bool RegistryKey::create()
{
    m_error.clear();
    const QStringList path = splitPath(m_path);
    if (m_valid && !depthFits(path, &m_error))
        return false;
    return modifyHive(m_valid, m_hive, m_view, m_path, &m_error, [&](Key& root) {
        bool created = false;
        makeKey(root, path, &created);
        return created;
    });
}

bool RegistryKey::setValue(const QString& name, const QVariant& value)
{
    m_error.clear();
    Value stored;
    stored.name = valueName(name);
    if (m_valid && !storedForm(value, &stored, &m_error))
        return false;
    const QStringList path = splitPath(m_path);
    if (m_valid && !depthFits(path, &m_error))
        return false;
    return modifyHive(m_valid, m_hive, m_view, m_path, &m_error, [&](Key& root) {
        bool created = false;
        Key* key = makeKey(root, path, &created);
        if (Value* existing = findValue(*key, stored.name)) {
            // The name keeps the spelling it was created with.
            existing->type = stored.type;
            existing->data = stored.data;
            return true;
        }
        addValue(*key, stored);
        return true;
    });
}

bool RegistryKey::removeValue(const QString& name)
{
    const QStringList path = splitPath(m_path);
    const QString stored = valueName(name);
    return modifyHive(m_valid, m_hive, m_view, m_path, &m_error, [&](Key& root) {
        Key* key = findKey(root, path);
        return key && eraseNamed(key->values, key->valueIndex, stored);
    });
}

bool RegistryKey::removeKey()
{
    QStringList path = splitPath(m_path);
    if (m_valid && path.isEmpty()) {
        m_error = QStringLiteral("The root of a registry hive cannot be removed");
        return false;
    }
    const QString last = path.isEmpty() ? QString() : path.takeLast();
    return modifyHive(m_valid, m_hive, m_view, m_path, &m_error, [&](Key& root) {
        Key* parent = findKey(root, path);
        return parent && eraseNamed(parent->keys, parent->keyIndex, last);
    });
}

} // namespace platform
