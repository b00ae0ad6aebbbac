// The private-group decision against a directory service that answers
// lookups by number but lists only some of its accounts when asked for
// all of them, as many do for their domain accounts. The system's
// enumeration functions are replaced in this program: they list one
// account only, whose primary group is the administrator's, and count how
// often the databases are read.
#include "platform/files.h"

#include "testenvironment.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::atomic<int> passwdReads{0};
std::atomic<int> groupReads{0};
int passwdListed = 0;

const char kPasswd[] = "/etc/passwd";
const char kGroup[] = "/etc/group";

} // namespace

extern "C" {

void setpwent()
{
    ++passwdReads;
    passwdListed = 0;
}

void endpwent() {}

int getpwent_r(struct passwd* entry, char* buffer, size_t size, struct passwd** result)
{
    *result = nullptr;
    if (passwdListed++ > 0)
        return ENOENT;
    static const char name[] = "listedonly";
    if (size < sizeof(name) + 2)
        return ERANGE;
    std::memset(entry, 0, sizeof(*entry));
    std::memcpy(buffer, name, sizeof(name));
    buffer[sizeof(name)] = '\0';
    entry->pw_name = buffer;
    entry->pw_passwd = buffer + sizeof(name);
    entry->pw_gecos = entry->pw_dir = entry->pw_shell = buffer + sizeof(name);
    entry->pw_uid = 4242420;
    entry->pw_gid = 0;
    *result = entry;
    return 0;
}

void setgrent()
{
    ++groupReads;
}

void endgrent() {}

int getgrent_r(struct group*, char*, size_t, struct group** result)
{
    *result = nullptr;
    return ENOENT;
}

} // extern "C"

class TestAccountLookup : public QObject
{
    Q_OBJECT

private slots:
    void ownerFoundThoughNotListed();
    void listedAccountSharingThePrimaryGroupCounts();
    void databasesReadOncePerProcess();
};

// The user's own account and group, missing from the enumeration, are
// found by their numbers.
void TestAccountLookup::ownerFoundThoughNotListed()
{
    const uint owner = ::geteuid();
    const uint group = ::getegid();
    if (group == 0 || !platform::isPrivateGroupOf(owner, group, QString::fromLatin1(kPasswd),
                                                  QString::fromLatin1(kGroup)))
        QSKIP("the account's primary group is not its own private group in /etc/passwd and /etc/group");
    QVERIFY(platform::isPrivateGroupOf(owner, group));
}

// An account that only the enumeration lists and whose primary group the
// group is still makes it shared.
void TestAccountLookup::listedAccountSharingThePrimaryGroupCounts()
{
    if (!platform::isPrivateGroupOf(0, 0, QString::fromLatin1(kPasswd), QString::fromLatin1(kGroup)))
        QSKIP("the administrator's group is not private in /etc/passwd and /etc/group");
    QVERIFY(!platform::isPrivateGroupOf(0, 0));
}

// However many owners and groups are asked about, the system's databases
// are enumerated once.
void TestAccountLookup::databasesReadOncePerProcess()
{
    const uint owner = ::geteuid();
    const uint group = ::getegid();
    for (const auto& [account, asked] : {std::pair<uint, uint>{owner, group}, {0, 0}, {owner, 0}, {0, group}})
        platform::isPrivateGroupOf(account, asked);
    platform::isPrivateGroupOf(owner, group);
    QCOMPARE(passwdReads.load(), 1);
    QCOMPARE(groupReads.load(), 1);
}

MOVANTA_TEST_MAIN_CORE(TestAccountLookup)
#include "tst_accountlookup.moc"
