/*
 * Makes one private temporary root per test process, points the home, data, config, cache, runtime
 * and browser-host variables into it, and offers file, process and permission helpers for tests
 * that work in that root. tempRoot creates the folder on first use, so root() and the folder
 * getters all name the same place; isolate() then writes the variables into the process's own
 * environment. The getters repeat the subfolder names of kFolders, so the two must change
 * together. The other-account and system-root checks look at fixed system folders and return an
 * empty path, with the reason in `why`, when the fixture is absent or has the wrong owner.
 */
#include "testenvironment.h"

#include "childprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace testenv {

namespace {

// The object is made on the first call and returned on every later one; it is never deleted, so
// its destructor never removes the folder.
QTemporaryDir* tempRoot()
{
    // Lives until the process ends, then removes everything the test made.
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/movanta2-test-XXXXXX"));
    return dir;
}

// The variables that point into the test's root, and their folders in it.
struct Folder
{
    const char* variable;
    const char* path;
};

// Each entry becomes a folder under the root and a variable that names it; home(), runtimeDir(),
// configHome() and the others rebuild these same subpaths.
constexpr Folder kFolders[] = {
    {"HOME", "/home"},
    {"ProgramData", "/ProgramData"},
    {"XDG_CONFIG_HOME", "/xdg-config"},
    {"XDG_DATA_HOME", "/xdg-data"},
    {"XDG_CACHE_HOME", "/xdg-cache"},
    {"XDG_RUNTIME_DIR", "/run"},
    // The all-users folders where browsers look for native-messaging hosts
    // (/etc/..., /usr/lib/...): never the machine's own in a test.
    {"MOVANTA2_BROWSER_HOSTS_ROOT", "/browser-hosts-root"},
};

} // namespace

QProcessEnvironment isolatedEnvironment(const QString& root, QProcessEnvironment base)
{
    // The folders are the user's own as a home folder is, whatever umask the
    // test runs the launcher under: the launcher refuses state below a folder
    // that others can change.
    const mode_t umask = ::umask(077);
    for (const Folder& folder : kFolders) {
        const QString path = root + QLatin1String(folder.path);
        QDir().mkpath(path);
        base.insert(QLatin1String(folder.variable), path);
    }
    ::umask(umask);
    // The runtime directory must be the user's alone.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The caller's other variables in `base` stay as they were.
    return base;
}

void isolate()
{
    // An invalid root means nothing could be isolated, so the test stops before touching the
    // user's real folders.
    if (!tempRoot()->isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder for the test\n");
        std::exit(1);
    }
    // QTemporaryDir keeps its folder until it is destroyed; the static
    // pointer is never deleted, so remove the folder at exit ourselves.
    static bool registered = false;
    // The flag keeps repeated calls to isolate() from registering the removal more than once.
    if (!registered) {
        registered = true;
        std::atexit([] { tempRoot()->remove(); });
    }
    // Starting from an empty environment yields just the folder variables, which are then written
    // into this process's environment.
    const QProcessEnvironment isolated = isolatedEnvironment(root(), QProcessEnvironment());
    for (const QString& name : isolated.keys())
        qputenv(name.toLatin1().constData(), QFile::encodeName(isolated.value(name)));
    // Widget tests, and child processes that show dialogs, never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString otherAccountFolder(QString* why)
{
    const QString folder = QStringLiteral("/srv/movanta-other");
    const QFileInfo program(folder + QStringLiteral("/store/program"));
    const QFileInfo link(otherAccountLink());
    if (!program.isExecutable() || !link.isSymLink()) {
        *why = QStringLiteral("no second account's fixture here (scripts/other-account.sh makes it as root)");
        return QString();
    }
    // A folder owned by the running user or by root is refused; when the test runs as root, both
    // checks match the same owner.
    if (QFileInfo(folder).ownerId() == ::geteuid() || QFileInfo(folder).ownerId() == 0) {
        *why = QStringLiteral("%1 is not another account's").arg(folder);
        return QString();
    }
    return folder;
}

QString otherAccountLink()
{
    return QStringLiteral("/tmp/movanta-other-link");
}

QString otherAccountHomeFolder(const QString& kind, QString* why)
{
    const QString folder = QStringLiteral("/home/movanta-other-") + kind;
    const QFileInfo info(folder);
    // A symbolic link is refused even when it points at a directory.
    if (!info.isDir() || info.isSymLink()) {
        *why = QStringLiteral("no second account's folder %1 here (scripts/other-account.sh makes it as root)")
                   .arg(folder);
        return QString();
    }
    if (info.ownerId() == ::geteuid() || info.ownerId() == 0) {
        *why = QStringLiteral("%1 is not another account's").arg(folder);
        return QString();
    }
    return folder;
}

QString systemRootFixture(QString* why)
{
    const QString folder = QStringLiteral("/srv/movanta-system-root");
    const QFileInfo home(folder + QStringLiteral("/home"));
    if (!home.isSymLink() || home.symLinkTarget() != QStringLiteral("/data/home")
        || !QFileInfo::exists(folder + QStringLiteral("/ProgramData/elsewhere.txt"))) {
        *why = QStringLiteral("no administrator's root folder %1 here (scripts/other-account.sh makes it as root)")
                   .arg(folder);
        return QString();
    }
    // Unlike the other-account checks, this one requires root as the owner.
    if (QFileInfo(folder).ownerId() != 0) {
        *why = QStringLiteral("%1 is not the administrator's").arg(folder);
        return QString();
    }
    return folder;
}

QString root()
{
    return tempRoot()->path();
}

QString home()
{
    return root() + QStringLiteral("/home");
}

QString applicationsDir()
{
    return root() + QStringLiteral("/xdg-data/applications");
}

QString desktopDir()
{
    return home() + QStringLiteral("/Desktop");
}

QString programData()
{
    return root() + QStringLiteral("/ProgramData");
}

QString runtimeDir()
{
    return root() + QStringLiteral("/run");
}

QString configHome()
{
    return root() + QStringLiteral("/xdg-config");
}

QString binDir()
{
    // The variable, when set, overrides the folder of the running test program.
    const QString dir = qEnvironmentVariable("MOVANTA_TEST_BIN_DIR");
    if (!dir.isEmpty())
        return dir;
    return QCoreApplication::applicationDirPath();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool writeManyFiles(const QString& path, int count)
{
    // Files are spread over folders of 100: for a count of 250, d0 holds f0 to f99, d1 holds f100
    // to f199 and d2 holds f200 to f249. Each file holds one byte, and the first failure returns
    // false.
    constexpr int kPerFolder = 100;
    for (int i = 0; i < count; ++i) {
        const QString folder = path + QStringLiteral("/d%1").arg(i / kPerFolder);
        // Indices rise in order, so a folder only needs making at its first file.
        if (i % kPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(folder + QStringLiteral("/f%1").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("x", 1) != 1)
            return false;
    }
    return true;
}

int countFiles(const QString& path)
{
    int count = 0;
    // Only files are counted, hidden and system ones included; folders are not.
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

QByteArray withDamagedPage(QByteArray content, int page, int pageSize)
{
    // Pages count from 1: page 3 of 4096 bytes starts at 8192 and needs at least 12288 bytes, or
    // the result is empty.
    const qsizetype start = qsizetype(page - 1) * pageSize;
    if (page < 1 || pageSize <= 0 || content.size() < start + pageSize)
        return QByteArray();
    for (qsizetype i = start; i < start + pageSize; ++i)
        content[i] = char(QRandomGenerator::global()->bounded(256));
    // Whatever the random fill gives, the page's first byte is always zero.
    content[start] = '\0';
    return content;
}

Run runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             int timeoutMs)
{
    ChildProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    // A crash or a timeout leaves `finished` false, and exitCode keeps the value Run gives it by
    // default.
    run.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    process.end();
    if (run.finished)
        run.exitCode = process.exitCode();
    // Output is read after the process has ended, so it holds everything the child wrote.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

bool isPrivate(const QString& path)
{
    const QFileInfo info(path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // A path that does not exist is never reported as private.
    return info.exists() && (info.permissions() & others) == 0;
}

QStringList writableByOthers(const QString& path)
{
    QStringList found;
    const auto look = [&found](const QString& entry) {
        struct stat status;
        // lstat does not follow links; links are skipped, since their own mode bits are not
        // checked.
        if (::lstat(QFile::encodeName(entry).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            return;
        if (status.st_mode & (S_IWGRP | S_IWOTH))
            found.append(entry + QLatin1Char(' ') + QString::number(status.st_mode & 07777, 8));
    };
    // The iterator lists only entries below `path`, so the top folder is checked on its own.
    look(path);
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        look(entries.next());
    return found;
}

// The mask holds for the object's lifetime; the destructor restores the one that was active
// before.
OpenUmask::OpenUmask(unsigned int mask)
    : previous(::umask(static_cast<mode_t>(mask)))
{
}

OpenUmask::~OpenUmask()
{
    ::umask(static_cast<mode_t>(previous));
}

} // namespace testenv
