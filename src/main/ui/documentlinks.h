#pragma once

#include <QLocale>
#include <QUrl>

class QWidget;

// The maker's documents that the windows link to, on the documentation
// server that the build names, and how a window opens one.
namespace documentlinks {

// The licence agreement, in Slovak for a Slovak interface and in English
// for every other.
QUrl licenceAgreement(const QLocale& language);

// The user manual (written in Slovak only).
QUrl userManual();

// Hands the document to the desktop's handler; when nothing opens it, an
// error dialog over `parent` says where the document is, so that the user
// can open it in a browser instead of nothing happening. The answer may come
// only once the desktop's opener has ended; the window stays responsive.
void open(const QUrl& url, QWidget* parent);

} // namespace documentlinks
