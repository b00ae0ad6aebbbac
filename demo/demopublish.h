#pragma once

// The demo product as a publisher puts it on a web server: the program
// packed into a zip archive and a launch descriptor that names the archive
// by a relative URL with its SHA-256, signed over its SignedData with the
// development PKI's code-signing certificate ("signer", vendor "Torvi,
// a.s."), so that a launcher built with the development trust anchor
// accepts it. The archive and the signature are made by the same code as in
// the tests (installtestutil.h, testpki).

#include <QByteArray>
#include <QString>

namespace demo {

// The product's identifier, version and the names under which the server
// offers the descriptor and the archive.
extern const QString productId;
extern const QString productVersion;
extern const QString descriptorName; // "movanta2-demo.xml"
extern const QString archiveName;    // "movanta2-demo.zip"

struct Publication
{
    QByteArray descriptor; // signed
    QByteArray archive;
};

// Packs the program (as bin/movanta2-demo, executable) and signs its
// descriptor. False, with the reason in `error`, on failure.
bool publish(const QString& programPath, Publication* publication, QString* error);

} // namespace demo
