#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the addresses that the desktop services hand to it; set it up with
// QDesktopServices::setUrlHandler(scheme, &recorder, "open").
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};
