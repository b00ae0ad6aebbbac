#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// The fake launcher and the fake product read what to do from the JSON file
// named by NMTEST_SCRIPT; the test writes it before each request. Both
// append what they saw as JSON lines to files that the script names.
namespace fakescript {

inline QJsonObject section(const char* name)
{
    QFile file(qEnvironmentVariable("NMTEST_SCRIPT"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(name)).toObject();
}

inline void appendLine(const QString& path, const QJsonObject& entry)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace fakescript
