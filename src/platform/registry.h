#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The Windows registry, kept in files.
//
// Two hives exist: HKEY_CURRENT_USER, stored under the user's home directory,
// and HKEY_LOCAL_MACHINE, stored under the all-users data location
// (platform::allUsersDataLocation()). Each hive has a 32-bit and a 64-bit
// view that are kept apart, as on 64-bit Windows. Key and value names are
// compared without regard to case and keep the case they were created with.
//
// Values are addressed by name; the empty name, "Default" and "." address the
// key's default (unnamed) value, as Qt's registry settings do. Stored types:
// strings (REG_SZ), string lists (REG_MULTI_SZ), 32-bit and 64-bit integers
// (REG_DWORD, REG_QWORD) and byte arrays (REG_BINARY). As with Qt's registry
// settings, a REG_DWORD reads back as int and a REG_QWORD as qlonglong
// (unsigned numbers keep their bits: toUInt() / toULongLong() give them back),
// and other values that have a text form (bool, double, ...) are stored as
// REG_SZ text. Values without a text form are refused. Keys can lie at most
// 510 levels below the hive's root (Windows allows 512): a deeper key is
// refused, since no reader could load the hive file that held it.
//
// Every call looks at the hive's file anew (it is parsed again only when it
// has changed), so changes made by other processes are seen at once; changes
// are written to the file before the call returns, under a lock file that
// serialises writers of separate processes, and each write replaces the file
// atomically. Failures are reported through the
// return value and errorString(), never swallowed.
namespace platform {

class RegistryKey
{
public:
    enum Hive { CurrentUser, LocalMachine };
    enum View { NativeView, View32, View64 };

    // A handle on the key at `path` (backslash- or slash-separated, relative to
    // the hive) in the given hive and view. Making the handle touches nothing.
    RegistryKey(Hive hive, const QString& path, View view = NativeView);

    // A handle from a full name such as "HKEY_CURRENT_USER\\Software\\Classes"
    // (also "HKCU", "HKLM", "HKEY_LOCAL_MACHINE"). An unknown hive gives an
    // invalid handle whose calls all fail.
    static RegistryKey fromFullPath(const QString& fullPath, View view = NativeView);

    bool isValid() const;
    Hive hive() const;
    View view() const; // never NativeView: resolved at construction
    QString path() const; // normalised, backslash-separated, no leading/trailing separator

    // The native view of this process (64-bit on a 64-bit build).
    static View nativeView();

    // Reading. A missing key or value gives the default / false / empty.
    bool exists() const;
    bool contains(const QString& name) const;
    QVariant value(const QString& name, const QVariant& defaultValue = QVariant()) const;
    QStringList valueNames() const; // the default value is listed as ""
    QStringList subKeys() const;    // direct children, in their stored case

    // Writing. Creating or writing a value creates the key and its parents.
    bool create();
    bool setValue(const QString& name, const QVariant& value);
    bool removeValue(const QString& name); // a missing value is no error
    bool removeKey();                      // the key with all its subkeys; a missing key is no error

    // The text of the last failure of a call on this handle; empty after success.
    QString errorString() const;

    // The file that stores a hive's view (for tests and diagnostics).
    static QString storageFile(Hive hive, View view);

private:
    Hive m_hive;
    View m_view;
    QString m_path;
    bool m_valid;
    mutable QString m_error;
};

} // namespace platform
