// Plays the launcher of an earlier installation for the installer tests.
// Appends its arguments, one line per run, to the file that
// STANDIN_RECORD names. With STANDIN_REMOVE_SIBLINGS set it removes the
// directories beside its own whose names start with its own directory's
// name (the installer's new copy), so that moving that copy into place fails.
// With STANDIN_BLOCK set it writes its process id into that file and waits
// until it is killed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    const QString record = qEnvironmentVariable("STANDIN_RECORD");
    if (!record.isEmpty()) {
        QFile file(record);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return 3;
        file.write(arguments.join(QLatin1Char(' ')).toUtf8() + '\n');
    }

    if (qEnvironmentVariableIsSet("STANDIN_REMOVE_SIBLINGS")) {
        const QDir own(QCoreApplication::applicationDirPath());
        QDir parent(own);
        parent.cdUp();
        const QStringList siblings = parent.entryList({own.dirName() + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : siblings) {
            if (name != own.dirName())
                QDir(parent.filePath(name)).removeRecursively();
        }
    }

    const QString block = qEnvironmentVariable("STANDIN_BLOCK");
    if (!block.isEmpty()) {
        QFile file(block);
        if (!file.open(QIODevice::WriteOnly))
            return 3;
        file.write(QByteArray::number(QCoreApplication::applicationPid()));
        file.close();
        for (;;)
            QThread::sleep(1);
    }
    return 0;
}
