#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>

#include "store/installationmanager.h"
#include "descriptor/ozlofile.h"
#include "utils/result.h"

class XmlElement;

// The class identifier of a product: "MV2." and the lower-case Base32 text
// of the MD5 digest of the id's UTF-8 bytes (30 characters in all).
QString makeProgId(QString text);

// Lower-case RFC 4648 Base32, without pad characters.
QString base32Encode(QByteArray data);

// Carries out a product's integration description: shell links on the
// user's desktop or in the user's menu of programs, and values under the
// user's class registrations (HKEY_CURRENT_USER\Software\Classes). Links
// start the launcher with the product's version directory as working
// directory; that directory is how a product's links are found again.
// Registration groups named with the product's class identifier are removed
// with the product. Made on the stack for one operation, on one thread.
class DesktopIntegrationManager : public QObject
{
    Q_OBJECT

public:
    // The folders that hold the links, found once by the constructor.
    struct Data;

    explicit DesktopIntegrationManager(QObject* parent = nullptr);
    // Tells the desktop that links and associations may have changed.
    ~DesktopIntegrationManager() override;

    // Makes the links and class registrations that the installed
    // descriptor's integration description asks for. Fails only when the
    // description cannot be read or parsed; single links and registrations
    // that fail are logged and skipped.
    Result<void> install(QSharedPointer<OzloFile> descriptor);

    // Removes the product's links (not those on the desktop) and its
    // registration groups. Fails with "Uninstall failed" when a link of the
    // product could not be deleted; everything else is still removed.
    Result<void> uninstall(const QString& productId);

    // Removes the links of every product whose directory name is not in
    // `installedProducts` and the registration groups of every product whose
    // id is not in `installedIds` (ids keep the "/" and "\\" that directory
    // names drop). `progress` is not called.
    bool cleanup(QSet<QString> installedProducts, QSet<QString> installedIds, StepProgressCallback progress);

    // The text with its ${NAME} references replaced from the integration
    // environment.
    QString resolveVariables(QString text);

    // Sets MV2_PRODUCT_ID, MV2_PRODUCT_DIR and MV2_PROGID.
    void setProductEnvironment(const QString& productId, const QString& productDir);

    // Writes the RegValue elements found below the element (a null element
    // writes nothing) that stay within the product's own registrations: its
    // groups named with MV2_PROGID (which removeClasses removes) and file
    // types' default values or OpenWithProgids entries that name one of
    // them. Others are skipped with a warning. A value that the registry
    // refuses is skipped and the others are written; the result then fails
    // with the refusals.
    Result<void> registerClasses(const XmlElement& classes);

    // Removes every registration group of the launcher's products whose
    // first 30 characters the predicate accepts; always true.
    bool removeClasses(std::function<bool(QString)> predicate);

private:
    // Adds the system environment and MOVANTA2 on first use.
    void ensureEnvironment();

    Data* d;
    QProcessEnvironment environment;
};
