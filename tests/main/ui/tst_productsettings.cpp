/*
 * Tests the product settings page and the worker pattern behind its tasks. Each test lays out
 * versions under the products folder, registers products through the per-user registry, or both,
 * then opens a ProductSettingsDialog and reads its grid-layout table through tableOf, cellAt,
 * rowsOf and uninstallButton. Uninstall, revoke and run controls are clicked, and every modal
 * dialog they open is closed and recorded by a ModalCloser. To keep a task waiting at a known
 * point, a LockHelper process or a FileGate holds the launcher's files. init() resets the caches,
 * the store folder, the registry storage, the HTTP cache and the dirty setting before each test,
 * so tests share no state. The last three task tests drive WorkerController, LambdaWorker and
 * ProgressDialog directly, without the page.
 */
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <optional>

#include "data/database.h"
#include "launch/launchcontroller.h"
#include "dialogdriver.h"
#include "httpserver.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "platform/systeminfo.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/lambdaworker.h"
#include "ui/productsettingsdialog.h"
#include "ui/progressdialog.h"
#include "ui/workercontroller.h"
#include "utils/urlutils.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

using platform::RegistryKey;

namespace {

// How long a task of the page may take before the test gives up on it.
const int kTaskTimeoutMs = 60000;

// Root of every installed version; putVersion, versionsOf and init() all build paths under it as
// <root>/<id>/<version>.
QString productsDir()
{
    return InstallationManager::getProductsDir();
}

// Emits one Action per pair, in list order, with the id upper-cased as its name, so {"run", false}
// gives an action named RUN, which is the text run() expects on the button. Every action points at
// bin/app, the file putVersion writes next to the descriptor.
QByteArray actionsXml(const QList<QPair<QString, bool>>& actions)
{
    QByteArray xml = "<Actions>";
    for (const auto& [id, hidden] : actions) {
        xml += "<Action><Id>" + id.toUtf8() + "</Id><Name>" + id.toUpper().toUtf8() + "</Name><Path>bin/app</Path>";
        // Only hidden actions carry the Hidden element; run() counts these tags to predict whether
        // the page builds a menu button.
        if (hidden)
            xml += "<Hidden>true</Hidden>";
        xml += "</Action>";
    }
    return xml + "</Actions>";
}

// An unsigned descriptor as the store's offline copies and the registered
// files are.
QByteArray descriptor(const QString& id, const QString& version, const QString& name, const QByteArray& actions)
{
    testpki::Descriptor descriptor;
    descriptor.information = repotest::information(id, version, name);
    descriptor.signedContent = actions;
    return descriptor.toXml();
}

// An installed version as the store keeps it: its offline copy and a file.
QString putVersion(const QString& id, const QString& version, const QString& name = QString(),
                   const QByteArray& actions = actionsXml({{QStringLiteral("run"), false}}))
{
    const QString dir = productsDir() + QLatin1Char('/') + id + QLatin1Char('/') + version;
    // Writes <root>/<id>/<version>/<id>.xml and bin/app beside it. For example putVersion("app",
    // "1.0") writes app/1.0/app.xml and app/1.0/bin/app and returns the app/1.0 folder, whose
    // removal the uninstall tests check. An empty name falls back to the id.
    repotest::writeFile(dir + QLatin1Char('/') + id + QStringLiteral(".xml"),
                        descriptor(id, version, name.isEmpty() ? id : name, actions));
    repotest::writeFile(dir + QStringLiteral("/bin/app"), "binary");
    return dir;
}

// A product that another installer registered: its descriptor file named by
// the per-user products key in the 32-bit view.
void registerProduct(const QString& id, const QString& version, const QString& name)
{
    // The registered descriptor lives outside the products folder, so init()'s wipe of that folder
    // does not remove it; deleting the registry storage file in init() is what drops the
    // registration.
    const QString path = testenv::root() + QStringLiteral("/registered/") + id + QStringLiteral(".xml");
    QVERIFY(repotest::writeFile(path, descriptor(id, version, name, actionsXml({{QStringLiteral("run"), false}}))));
    // The key's Default value holds the descriptor's path; the page finds registered products
    // through these keys.
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + id,
                    RegistryKey::View32);
    QVERIFY(key.setValue(QStringLiteral("Default"), path));
}

QStringList versionsOf(const QString& id)
{
    // Version folders of one product, sorted as strings; a product with no folder gives an empty
    // list, which the uninstall tests use to mean "all removed".
    QStringList versions = QDir(productsDir() + QLatin1Char('/') + id).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    versions.sort();
    return versions;
}

// One product of the page's table as the user sees it.
struct Row
{
    QString name;
    QString version;
    QStringList locations;
    bool locationsEnabled = true;
    QString vendor;
    QString run;
    bool uninstallEnabled = false;
};

QWidget* tableOf(ProductSettingsDialog* page)
{
    // The products scroll area's inner widget; its layout is the grid that cellAt and rowsOf read.
    return page->findChild<QScrollArea*>(QStringLiteral("products"))->widget();
}

QWidget* cellAt(QWidget* table, int row, int column)
{
    // Gives null for a layout that is not a grid or for an empty cell, so callers can probe
    // positions without a check of their own.
    auto* grid = qobject_cast<QGridLayout*>(table->layout());
    QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
    return item ? item->widget() : nullptr;
}

QPushButton* uninstallButton(ProductSettingsDialog* page, int n)
{
    // Product n's detail row is grid row 2 + 2n (row 0 is the header and 1 + 2n the summary row),
    // so n = 1 looks in row 4. The button is found by its text, not by an object name.
    QWidget* detail = cellAt(tableOf(page), 2 + 2 * n, 0);
    const auto buttons = detail ? detail->findChildren<QPushButton*>() : QList<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == QStringLiteral("Odinštalovať"))
            return button;
    }
    return nullptr;
}

QList<Row> rowsOf(ProductSettingsDialog* page)
{
    QWidget* table = tableOf(page);
    auto* grid = qobject_cast<QGridLayout*>(table->layout());
    QList<Row> rows;
    // The header row, two rows per product, the filler row.
    for (int n = 0; 2 + 2 * n < grid->rowCount() - 1; ++n) {
        // With k products the grid has 2k + 2 rows, so the loop condition 2 + 2n < 2k + 1 holds
        // for n = 0 to k - 1. Three products give rowCount 8 and n stops at 3; an empty table
        // gives rowCount 2 and no rows.
        const int r = 1 + 2 * n;
        Row row;
        // Summary columns are 0 name, 1 version, 2 location links, 3 vendor; each cell is a
        // container, and its first QLabel holds the text.
        row.name = cellAt(table, r, 0)->findChild<QLabel*>()->text();
        row.version = cellAt(table, r, 1)->findChild<QLabel*>()->text();
        for (KvoHyperlinkButton* link : cellAt(table, r, 2)->findChildren<KvoHyperlinkButton*>()) {
            row.locations.append(link->text());
            row.locationsEnabled = row.locationsEnabled && link->isEnabled();
        }
        row.vendor = cellAt(table, r, 3)->findChild<QLabel*>()->text();
        QWidget* detail = cellAt(table, r + 1, 0);
        const auto controls = detail->findChildren<QAbstractButton*>();
        // The first button of the detail cell is taken as the run control; a detail cell without
        // buttons gives an empty run text.
        row.run = controls.isEmpty() ? QString() : controls.first()->text();
        QPushButton* uninstall = uninstallButton(page, n);
        row.uninstallEnabled = uninstall && uninstall->isEnabled();
        rows.append(row);
    }
    return rows;
}

using dialogdriver::SeenDialog;

// Closes every modal dialog that opens while it exists; also records what a
// product detail dialog names.
class ModalCloser : public dialogdriver::DialogWatcher
{
public:
    ModalCloser()
    {
        // The extra fields are read from lblProductName and lblProductUrl; the tests read them
        // only for a ProductDetailDialog, through productName and location below.
        alsoRecord([](QWidget* dialog) {
            return QVariantMap{{QStringLiteral("productName"), dialogdriver::visibleText(dialog, "lblProductName")},
                               {QStringLiteral("location"), dialogdriver::visibleText(dialog, "lblProductUrl")}};
        });
    }
};

QString productName(const SeenDialog& dialog)
{
    // A dialog recorded without the key yields an empty string, because QVariant converts to an
    // empty QString.
    return dialog.extra.value(QStringLiteral("productName")).toString();
}

QString location(const SeenDialog& dialog)
{
    return dialog.extra.value(QStringLiteral("location")).toString();
}

// The last progress dialog that the page made for a task. Each task has a
// dialog of its own, released after the task.
ProgressDialog* lastProgressDialog(ProductSettingsDialog* page)
{
    // Null before any task has made a dialog, or once every task dialog has been released; tests
    // call it right after a click, while the new task's dialog exists.
    const auto dialogs = page->findChildren<ProgressDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

// Whether any progress dialog of the page is on the screen.
bool progressShown(QWidget* page)
{
    const auto dialogs = page->findChildren<ProgressDialog*>();
    // Tests assert that no dialog is visible after a task, not that none exists, because a
    // finished dialog may still be a child of the page.
    return std::any_of(dialogs.begin(), dialogs.end(), [](ProgressDialog* dialog) { return dialog->isVisible(); });
}

// A connection of the test's own on a database file of the user data
// directory. While it holds a transaction, the launcher's connections wait
// for the file.
class FileGate
{
public:
    explicit FileGate(const QString& fileName)
        : m_name(QStringLiteral("gate-") + fileName)
    {
        // The connection is named after the file, so a gate never shares a connection with other
        // QSqlDatabase users; a second gate on the same file would replace the first under the
        // same name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(DataFolder::user() + QLatin1Char('/') + fileName);
        // A failed open is not reported here; the first exec then fails, logs the error and
        // returns false, which the caller's QVERIFY catches.
        db.open();
    }
    // Rolls back and closes before removing the connection, so the file's lock is released when a
    // test leaves scope, even after a failed check.
    ~FileGate()
    {
        close();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString& statement)
    {
        // Every statement runs on the same named connection, so a BEGIN in one call and the
        // ROLLBACK in close() act on one transaction.
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (query.exec(statement))
            return true;
        qWarning() << statement << query.lastError().text();
        return false;
    }
    void close()
    {
        // Fetched with open set to false so a closed gate is not reopened. Calling close twice, as
        // cancelDuringCleanUp and then the destructor do, finds the connection closed the second
        // time and does nothing.
        if (QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen()) {
            exec(QStringLiteral("ROLLBACK"));
            QSqlDatabase::database(m_name, false).close();
        }
    }

private:
    QString m_name;
};

QString recordFile()
{
    // The file the copied launcher program writes what it receives to; run() names it in
    // STANDIN_RECORD and removes it beforehand.
    return testenv::root() + QStringLiteral("/standin-record.txt");
}

QString readRecord()
{
    QFile file(recordFile());
    // A missing file reads as empty; run() reads that as "nothing was launched".
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

bool confirmationStored()
{
    // Counts as stored when the kind saved for the test URI is anything but
    // LaunchController::None; revoke() saves one with Remember.
    return Database::connection()->loadConfirmation({QStringLiteral("torvi-movanta2:app")}).second
        != LaunchController::None;
}

// Counts the times a widget is shown.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only Show events are counted, and returning false passes every event on to the widget
        // unchanged.
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

// Asks a question and answers with the reply and whether the reply reached
// it on a thread other than the GUI thread.
class AskingWorker : public AbstractWorker
{
public:
    // Starting only asks a question: the start data is passed on unchanged, and nothing finishes
    // until confirm is called.
    void start(QVariant data) override { emit confirmationRequired(data); }
    void confirm(QVariant data) override
    {
        // Finishes with the answer and whether confirm ran off the GUI thread;
        // answerReachesTheWorkerOnItsThread expects {"q?", true}.
        emit finished(QVariantList{data, QThread::currentThread() != qApp->thread()});
    }
};

} // namespace

class TestProductSettings : public QObject
{
    Q_OBJECT

private:
    // One local server for the whole class, started once in initTestCase; init() leaves its routes
    // in place.
    HttpServer server;

private slots:
    // Descriptor parsing needs XmlDocument initialised and the result meta types registered before
    // any page or manager runs.
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        registerResultMetaTypes();
        // Name collation under this locale gives the order that
        // listsInstalledAndRegisteredProducts asserts, with "B" after "a".
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        QVERIFY(server.start());
    }

    // Resets everything a test may change: both managers' caches, the store folder, the registry
    // storage, cached HTTP responses, the bin-dir switch that run() turns on, and the dirty
    // setting. The dirty setting is set to "untouched" so cancelDuringCleanUp can tell that a task
    // wrote it.
    void init()
    {
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        QDir(productsDir()).removeRecursively();
        QFile::remove(RegistryKey::storageFile(RegistryKey::CurrentUser, RegistryKey::View32));
        QSqlQuery(*Database::connection()).exec(QStringLiteral("DELETE FROM http_cache"));
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("untouched"));
        InstallationFileManager::setProgramsInBinDir(false);
        // What a failed revoke test may have left.
        QSqlQuery query(*Database::connection());
        // Uses the same page limit that revoke() restores; the IF EXISTS forms do nothing when
        // revoke finished its own cleanup.
        query.exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS revoke_refusal"));
        query.exec(QStringLiteral("DROP TABLE IF EXISTS revoke_filler"));
    }

    // Every installed version (one installed from the test server, whose
    // descriptor location the HTTP cache keeps) and every registered product,
    // sorted by name and version; registered ones are shown as local and
    // cannot be uninstalled.
    void listsInstalledAndRegisteredProducts()
    {
        // The product fetched below is signed, so it verifies only when the built-in trust anchor
        // is the development root.
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        // The zip holds bin/app, and the descriptor lists it with its SHA-256. The product then
        // installs through the normal path, and the HTTP cache keeps the server URL that becomes
        // its location.
        const QByteArray zip = installtest::zipBytes({{"bin/app", "binary"}});
        server.route(QStringLiteral("/web/1.0/app.zip"), HttpServer::ok(zip));
        QString error;
        const QByteArray xml = installtest::signedProduct(
            QStringLiteral("web"), QStringLiteral("1.0"),
            {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {}, {}, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        server.route(QStringLiteral("/web/1.0.xml"), HttpServer::ok(xml, "application/xml"));
        const auto fetched = OzloManager::instance()->getOnlineOzloFileByWebUrl(server.url("/web/1.0.xml")).result;
        QVERIFY2(fetched.isOk(), qPrintable(fetched.trace()));
        std::optional<Result<QSharedPointer<OzloFile>>> installed;
        // Installation runs on its own thread while the test blocks for up to two minutes. The
        // lambda captures by reference, so the thread is waited for and deleted before installed
        // is read. Progress is ignored, and every confirmation step succeeds.
        QThread* thread = QThread::create([&] {
            installed = InstallationManager::instance()->installProduct(
                fetched.value(), [](bool, QString, int) {},
                [](QString, StepProgressCallback) { return Result<void>::success(); });
        });
        thread->start();
        QVERIFY(thread->wait(120000));
        delete thread;
        QVERIFY2(installed && installed->isOk(), installed ? qPrintable(installed->trace()) : "no result");

        // c has versions 2.0 and 1.10 installed plus a registered 2.0; a is registered and B
        // installed. Together these cover name order, version order, and an installed and a
        // registered copy of equal version.
        putVersion(QStringLiteral("sk.torvi.c"), QStringLiteral("2.0"), QStringLiteral("c"));
        putVersion(QStringLiteral("sk.torvi.c"), QStringLiteral("1.10"), QStringLiteral("c"));
        putVersion(QStringLiteral("sk.torvi.b"), QStringLiteral("1.0"), QStringLiteral("B"));
        registerProduct(QStringLiteral("sk.torvi.reg"), QStringLiteral("3.0"), QStringLiteral("a"));
        registerProduct(QStringLiteral("sk.torvi.c"), QStringLiteral("2.0"), QStringLiteral("c"));

        ProductSettingsDialog page;
        const QList<Row> rows = rowsOf(&page);
        QStringList names, versions, locations, uninstallable;
        for (const Row& row : rows) {
            names.append(row.name);
            versions.append(row.version);
            // Each row's links are joined and, when disabled, marked, so one string checks both
            // text and state; a row without links adds "".
            locations.append(row.locations.join(QLatin1Char(',')) + (row.locationsEnabled ? "" : " (disabled)"));
            uninstallable.append(row.uninstallEnabled ? QStringLiteral("yes") : QStringLiteral("no"));
            QCOMPARE(row.vendor, QStringLiteral("Torvi, a.s."));
        }
        // Locale-aware: "B" after "a", not before it as in code-unit order.
        QCOMPARE(names, QStringList({"a", "B", "c", "c", "c", "web"}));
        QCOMPARE(versions, QStringList({"3.0", "1.0", "1.10", "2.0", "2.0", "1.0"}));
        // Registered rows show the local marker as a disabled link, store copies of B and c show
        // no location, and web shows the server's host.
        QCOMPARE(locations, QStringList({"lokálne (disabled)", "", "", "", "lokálne (disabled)", "127.0.0.1"}));
        // An installed copy stays before the registered one of equal version.
        QCOMPARE(uninstallable, QStringList({"no", "yes", "yes", "yes", "no", "yes"}));
        // Enabled because at least one installed version exists;
        // onlyRegisteredProductsCannotBeUninstalled checks the opposite case.
        QVERIFY(page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->isEnabled());

        // The location link shows the host; activated by the mouse (which
        // passes the link's target) or by Space (which passes none), it
        // opens the product detail dialog with the whole descriptor URL.
        auto* link = cellAt(tableOf(&page), 1 + 2 * 5, 2)->findChild<KvoHyperlinkButton*>();
        // web sorts last, at index 5, so its summary row is 1 + 2·5 = 11; column 2 holds its
        // location link.
        QVERIFY(link);
        // A fresh closer on each pass keeps each pass's record separate, so each activation path
        // must open exactly one product detail dialog.
        for (const bool byKey : {false, true}) {
            ModalCloser closer;
            if (byKey)
                QTest::keyClick(link, Qt::Key_Space);
            else
                emit link->linkActivated(link->href());
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().className, QStringLiteral("ProductDetailDialog"));
            QCOMPARE(productName(closer.seen.first()), QStringLiteral("web"));
            QCOMPARE(location(closer.seen.first()), server.url("/web/1.0.xml").toString());
        }
    }

    void descriptorTextsShownAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("vendor");

        const QString heading = QStringLiteral("<h1><font color=red>Demo</font></h1>");
        const QString anchor = QStringLiteral("<a href=\"https://evil.example.invalid/\">Kliknite sem</a>");
        const QString vendor = QStringLiteral("Torvi, a.s.");
        QTest::addRow("heading in the name") << heading << vendor;
        QTest::addRow("link in the name") << anchor << vendor;
        QTest::addRow("heading in the vendor") << QStringLiteral("Dane") << heading;
        QTest::addRow("bold and entity in the vendor") << QStringLiteral("Dane")
                                                       << QStringLiteral("<b>Torvi</b> &amp; spol.");
    }

    // A descriptor's name and vendor are shown as they are written: markup
    // in them is text, not formatting.
    void descriptorTextsShownAsWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, vendor);

        testpki::Descriptor written;
        // The name and vendor are escaped on writing, so the XML carries the markup as character
        // data and the parsed value equals the data string. For example, the vendor's "&amp;" is
        // written as "&amp;amp;" and must appear on screen as those five characters.
        written.information = "<Id>sk.torvi.m</Id><Name xml:lang=\"sk\">" + name.toHtmlEscaped().toUtf8()
            + "</Name><Vendor>" + vendor.toHtmlEscaped().toUtf8() + "</Vendor><Version>1.0</Version>";
        written.signedContent = actionsXml({{QStringLiteral("run"), false}});
        const QString dir = productsDir() + QStringLiteral("/sk.torvi.m/1.0");
        // Written directly rather than through putVersion because the information block needs a
        // Vendor element chosen by the test.
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/sk.torvi.m.xml"), written.toXml()));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/bin/app"), "binary"));

        ProductSettingsDialog page;
        QWidget* table = tableOf(&page);
        const QLabel* nameLabel = cellAt(table, 1, 0)->findChild<QLabel*>();
        const QLabel* vendorLabel = cellAt(table, 1, 3)->findChild<QLabel*>();
        QVERIFY(nameLabel && vendorLabel);
        QCOMPARE(dialogdriver::shownText(nameLabel), name);
        QCOMPARE(dialogdriver::shownText(vendorLabel), vendor);
    }

    void actionNamesWithAmpersandsShownAsWritten_data()
    {
        QTest::addColumn<QStringList>("names");

        // In Qt button text "&&" draws one "&" and "&R" marks R as a shortcut, so these names show
        // whether the page passes the names through unchanged. One action gives a plain button;
        // three give a menu.
        QTest::addRow("one action") << QStringList{QStringLiteral("Tom & Jerry R&D")};
        QTest::addRow("menu of actions") << QStringList{QStringLiteral("Tom & Jerry R&D"), QStringLiteral("&lt;tag&gt;"),
                                                         QStringLiteral("Dane && Mzdy &")};
    }

    // An action's name with "&" is no keyboard shortcut: the run button and
    // the entries of its menu show, and read out, the names as written.
    void actionNamesWithAmpersandsShownAsWritten()
    {
        QFETCH(QStringList, names);

        QByteArray actions = "<Actions>";
        for (int i = 0; i < names.size(); ++i) {
            // The ids a0, a1 and so on are unique, and names are XML-escaped, so "&lt;tag&gt;"
            // reaches the page as that literal text.
            actions += "<Action><Id>a" + QByteArray::number(i) + "</Id><Name>" + names.at(i).toHtmlEscaped().toUtf8()
                + "</Name><Path>bin/app</Path></Action>";
        }
        actions += "</Actions>";
        putVersion(QStringLiteral("app"), QStringLiteral("1.2"), QString(), actions);

        ProductSettingsDialog page;
        QWidget* detail = cellAt(tableOf(&page), 2, 0);
        const auto controls = detail->findChildren<QAbstractButton*>();
        QVERIFY(!controls.isEmpty());
        // What a control shows: its text with the shortcut marks taken out as
        // its own drawing takes them out.
        QAccessibleInterface* run = QAccessible::queryAccessibleInterface(controls.first());
        QVERIFY(run);
        // The accessible name must equal the written name, for example "Tom & Jerry R&D", whatever
        // the control's raw text holds.
        QCOMPARE(run->text(QAccessible::Name), names.first());
        auto* tool = qobject_cast<QToolButton*>(controls.first());
        // A menu button appears exactly when there is more than one action.
        QCOMPARE(tool != nullptr, names.size() > 1);
        if (!tool)
            return;
        // Each menu entry's accessible name, in menu order, must match the names in the order they
        // were written in the descriptor.
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(tool->menu());
        QVERIFY(menu);
        QStringList entries;
        for (int i = 0; i < menu->childCount(); ++i)
            entries.append(menu->child(i)->text(QAccessible::Name));
        QCOMPARE(entries, names);
    }

    // With only a registered product nothing is uninstallable, so both the row's button and
    // uninstall-all stay disabled.
    void onlyRegisteredProductsCannotBeUninstalled()
    {
        registerProduct(QStringLiteral("sk.torvi.reg"), QStringLiteral("1.0"), QStringLiteral("Reg"));
        ProductSettingsDialog page;
        QCOMPARE(rowsOf(&page).size(), 1);
        QVERIFY(!rowsOf(&page).first().uninstallEnabled);
        QVERIFY(!page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->isEnabled());
    }

    // A version that another launcher process uses is refused with the
    // page's message; once that process lets go, it is removed.
    void uninstallRefusedWhileInUse()
    {
        // The helper process is told to use the version folder; a reply starting "ok 1" confirms
        // that it holds it.
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        repotest::LockHelper other;
        QVERIFY(other.call(QStringLiteral("use\t") + dir).startsWith(QStringLiteral("ok 1")));

        ProductSettingsDialog page;
        ModalCloser closer;
        QPushButton* uninstall = uninstallButton(&page, 0);
        QVERIFY(uninstall);
        // The click only starts a task; the refusal arrives later, so the test waits for the
        // recorded dialog.
        uninstall->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        const SeenDialog refused = closer.seen.first();
        QCOMPARE(refused.className, QStringLiteral("ErrorDialog"));
        QCOMPARE(refused.title, QStringLiteral("Odinštalácia produktu"));
        QCOMPARE(refused.text, QStringLiteral("Produkt nebolo možné odinštalovať. Pravdepodobne je stále používaný."));
        QCOMPARE(refused.informativeText, QString());
        QCOMPARE(refused.advice, QStringLiteral("Skúste operáciu vykonať neskôr."));
        // Nothing was deleted, and the rebuilt table still lists the version.
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bin/app")));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), 1, kTaskTimeoutMs);
        QVERIFY(!progressShown(&page));

        // The button is looked up again after release because the table has been rebuilt since the
        // first click.
        QCOMPARE(other.call(QStringLiteral("release\t1")), QStringLiteral("released"));
        uninstallButton(&page, 0)->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kTaskTimeoutMs);
        QCOMPARE(closer.seen.last().className, QStringLiteral("InfoDialog"));
        QCOMPARE(closer.seen.last().title, QStringLiteral("Odinštalácia produktu"));
        QCOMPARE(closer.seen.last().text, QStringLiteral("Odinštalácia produktu prebehla úspešne."));
        // The whole version folder is gone, not only bin/app.
        QVERIFY(!QFileInfo::exists(dir));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), 0, kTaskTimeoutMs);
        QVERIFY(!page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->isEnabled());
        QVERIFY(!progressShown(&page));
    }

    // Another launcher holds the whole lock database: "Odinštalovať" waits
    // for it, and its progress dialog is shown from the start of the wait;
    // once the file is free, the task ends as usual.
    void dialogShownWhileTaskWaitsForLockDatabase()
    {
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        ProductSettingsDialog page;
        ModalCloser closer;
        repotest::LockHelper other;
        // The helper holds the lock database until "unhold", so the uninstallation cannot proceed.
        QCOMPARE(other.call(QStringLiteral("hold")), QStringLiteral("held"));

        uninstallButton(&page, 0)->click();
        // Read right after the click, with no event processing in between, so the dialog must be
        // visible from the moment the task starts.
        const QPointer<ProgressDialog> progress = lastProgressDialog(&page);
        QVERIFY(progress);
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(),
                 QStringLiteral("Odinštalácia produktu"));
        // After 1.5 s of waiting with the file held, the dialog must still be up, nothing removed
        // and no outcome dialog shown.
        QTest::qWait(1500);
        QVERIFY(progress && progress->isVisible());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bin/app")));
        QCOMPARE(closer.seen.size(), 0);

        // Freeing the file lets the waiting task go on and end as usual.
        QCOMPARE(other.call(QStringLiteral("unhold")), QStringLiteral("unheld"));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        QCOMPARE(closer.seen.first().className, QStringLiteral("InfoDialog"));
        QCOMPARE(closer.seen.first().text, QStringLiteral("Odinštalácia produktu prebehla úspešne."));
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(!progressShown(&page));
    }

    // Another launcher process cleans the store: "Odinštalovať" waits for
    // it, shows that it waits and removes nothing meanwhile; then the
    // version is uninstalled.
    void uninstallWaitsForAnotherProcess()
    {
        const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        ProductSettingsDialog page;
        ModalCloser closer;
        repotest::LockHelper other;
        // The helper starts a clean-up with the given progress text and answers "paused", leaving
        // it unfinished until "resume".
        QCOMPARE(other.call(QStringLiteral("clean\tOdstraňovanie nepoužívaných produktov...")),
                 QStringLiteral("paused"));

        uninstallButton(&page, 0)->click();
        const QPointer<ProgressDialog> progress = lastProgressDialog(&page);
        QVERIFY(progress);
        // An uninstallation that does not wait ends, and its dialog goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            !progress
                || progress->findChild<QLabel*>(QStringLiteral("subText"))->text()
                    == QStringLiteral("Čakanie na ukončenie iného odstraňovania súborov alebo odinštalácie."),
            kTaskTimeoutMs);
        // The QPointer tells the two ways out of the wait apart: null means the task ended and
        // released its dialog without waiting.
        QVERIFY2(progress, "the uninstallation did not wait");
        QVERIFY(progress->isVisible());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bin/app")));
        QCOMPARE(closer.seen.size(), 0);

        // send and reply are separate calls, so the resume goes out before the test reads "cleaned
        // true", the helper's report that its clean-up finished.
        other.send(QStringLiteral("resume"));
        QCOMPARE(other.reply(), QStringLiteral("cleaned true"));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        QCOMPARE(closer.seen.first().className, QStringLiteral("InfoDialog"));
        QCOMPARE(closer.seen.first().text, QStringLiteral("Odinštalácia produktu prebehla úspešne."));
        QVERIFY(!QFileInfo::exists(dir));
        // quit fails when the helper process had trouble, and its error output is then shown.
        QVERIFY2(other.quit(), qPrintable(other.errorOutput()));
    }

    // While one task runs, the page's controls are disabled and another task
    // is refused: only the running task shows an outcome, and the page is
    // usable again after it.
    void oneTaskAtATime()
    {
        const QString first = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString second = putVersion(QStringLiteral("other"), QStringLiteral("2.0"));
        ProductSettingsDialog page;
        ModalCloser closer;
        repotest::LockHelper other;
        // The held lock keeps the first task running for the whole of the checks that follow.
        QCOMPARE(other.call(QStringLiteral("hold")), QStringLiteral("held"));

        uninstallButton(&page, 0)->click();
        // The one click made exactly one task and so exactly one progress dialog.
        QCOMPARE(page.findChildren<ProgressDialog*>().size(), 1);
        QVERIFY(!uninstallButton(&page, 1)->isEnabled());
        QVERIFY(!page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->isEnabled());
        QVERIFY(!page.findChild<QPushButton*>(QStringLiteral("btnCancel"))->isEnabled());
        // Three attempts at a second task follow: clicks on the disabled row button and on
        // uninstall-all, and a direct call that bypasses the disabled controls.
        uninstallButton(&page, 1)->click();
        page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->click();
        // Registered before the call; the test fails if the direct call's refusal warning does not
        // arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not started: another task of the window runs")));
        page.uninstallProduct(QStringLiteral("other"), QVersionNumber(2, 0));
        QCOMPARE(page.findChildren<ProgressDialog*>().size(), 1);
        // Still one dialog, and the running task's dialog is not disabled along with the page.
        QVERIFY(lastProgressDialog(&page)->isEnabled());

        QCOMPARE(other.call(QStringLiteral("unhold")), QStringLiteral("unheld"));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        QCOMPARE(closer.seen.first().className, QStringLiteral("InfoDialog"));
        // Half a second more shows that no second outcome dialog follows from the refused
        // attempts.
        QTest::qWait(500);
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(!QFileInfo::exists(first));
        // The second product was not touched by any of the refused attempts.
        QVERIFY(QFileInfo::exists(second + QStringLiteral("/bin/app")));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), 1, kTaskTimeoutMs);
        QVERIFY(uninstallButton(&page, 0)->isEnabled());
        QVERIFY(page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->isEnabled());
    }

    // The manager's reason for refusing a version stands deeper in the error
    // chain than the link that reports the refusal; the dialog still shows it.
    void uninstallErrorShowsItsCause()
    {
        ProductSettingsDialog page;
        ModalCloser closer;
        // The manager refuses ".." as a product id; the informative text must carry that reason,
        // although it lies deep in the error chain.
        page.uninstallProduct(QStringLiteral(".."), QVersionNumber(1, 0));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        const SeenDialog refused = closer.seen.first();
        QCOMPARE(refused.className, QStringLiteral("ErrorDialog"));
        QCOMPARE(refused.text, QStringLiteral("Produkt nebolo možné odinštalovať. Pravdepodobne je stále používaný."));
        QCOMPARE(refused.informativeText, QStringLiteral("Identifikátor produktu \"..\" je neplatný."));
        QCOMPARE(refused.advice, QStringLiteral("Skúste operáciu vykonať neskôr."));
    }

    // Uninstalling everything shows the store's progress; a version in use
    // makes it report a partial failure.
    void uninstallAll_data()
    {
        QTest::addColumn<bool>("oneInUse");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        // Both products go, and the success text speaks of products in the plural.
        QTest::addRow("all removed") << false << "InfoDialog" << "Odinštalácia produktov prebehla úspešne.";
        // other/2.0 is held in use, so uninstall-all removes app, keeps other and reports a
        // partial failure with advice.
        QTest::addRow("one in use")
            << true << "ErrorDialog"
            << "Jeden alebo viac produktov nebolo možné odinštalovať. Pravdepodobne sú stále používané.";
    }

    void uninstallAll()
    {
        QFETCH(bool, oneInUse);
        QFETCH(QString, className);
        QFETCH(QString, text);
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        const QString used = putVersion(QStringLiteral("other"), QStringLiteral("2.0"));
        repotest::LockHelper other;
        // Only this row's product is held; app is free in both rows.
        if (oneInUse)
            QVERIFY(other.call(QStringLiteral("use\t") + used).startsWith(QStringLiteral("ok 1")));

        ProductSettingsDialog page;
        ModalCloser closer;
        page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->click();
        const QPointer<ProgressDialog> progress = lastProgressDialog(&page);
        QVERIFY(progress);
        // Uninstall-all's progress dialog has a window title.
        QCOMPARE(progress->windowTitle().isEmpty(), false);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        QCOMPARE(closer.seen.first().className, className);
        QCOMPARE(closer.seen.first().title, QStringLiteral("Odinštalácia produktov"));
        QCOMPARE(closer.seen.first().text, text);
        // Advice comes only with the partial failure.
        QCOMPARE(closer.seen.first().advice, oneInUse ? QStringLiteral("Skúste operáciu vykonať neskôr.") : QString());
        QVERIFY(!progressShown(&page));
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList());
        QCOMPARE(versionsOf(QStringLiteral("other")), oneInUse ? QStringList({"2.0"}) : QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), oneInUse ? 1 : 0, kTaskTimeoutMs);
    }

    // The user cancels while the task runs: it stops at its next
    // checkpoint, its progress dialog closes, the user is told that it was
    // cancelled and the table is rebuilt. The store stays marked "dirty",
    // for the next clean-up to finish.
    //
    // "one version": the test holds database.sqlite, so the clean-up waits
    // where it marks the store (at most the driver's busy timeout) while the
    // user cancels. "everything": the test holds lock.sqlite, so the
    // uninstallation waits for its turn until the user has cancelled; it
    // then stops before it removes anything.
    void cancelDuringCleanUp_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addRow("one version") << false;
        QTest::addRow("everything") << true;
    }

    void cancelDuringCleanUp()
    {
        QFETCH(bool, all);
        // In the one-version case there is also a 2.0; row 0 is 1.0, and the test expects 1.0 gone
        // and 2.0 kept after the cancel. In the everything case the single 1.0 stays because the
        // task stops before removing anything.
        putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
        if (!all)
            putVersion(QStringLiteral("app"), QStringLiteral("2.0"));

        ProductSettingsDialog page;
        ModalCloser closer;
        FileGate gate(all ? QStringLiteral("lock.sqlite") : QStringLiteral("database.sqlite"));
        // BEGIN IMMEDIATE takes SQLite's write lock at once, so other writers wait. BEGIN
        // EXCLUSIVE also takes it at once and, outside WAL mode, keeps readers out as well.
        QVERIFY(gate.exec(all ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN EXCLUSIVE")));

        if (all)
            page.findChild<QPushButton*>(QStringLiteral("btnUninstallAll"))->click();
        else
            uninstallButton(&page, 0)->click();
        const QPointer<ProgressDialog> progress = lastProgressDialog(&page);
        QVERIFY(progress);
        const QString expectedMain = all ? QStringLiteral("Prebieha odinštalácia produktov...")
                                         : QStringLiteral("Prebieha odstraňovanie nepotrebných súborov...");
        auto* mainText = progress->findChild<QLabel*>(QStringLiteral("mainText"));
        // Waits until the task shows the stage it stalls in, so the cancel lands during the wait
        // and not before the task reaches it.
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible() && mainText->text() == expectedMain, kTaskTimeoutMs);
        QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(),
                 all ? QStringLiteral("Odinštalácia produktov") : QStringLiteral("Odinštalácia produktu"));

        // The main text changes at once on the click, before the task itself notices the cancel.
        progress->findChild<QPushButton*>(QStringLiteral("lblCancel"))->click();
        QCOMPARE(mainText->text(), QStringLiteral("Prebieha rušenie operácie..."));
        // The file is released only after cancelling, so the task can continue and then meets the
        // cancel at its next checkpoint.
        gate.close();

        QTRY_VERIFY_WITH_TIMEOUT(!progress || !progress->isVisible(), kTaskTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), 1, kTaskTimeoutMs);
        QCOMPARE(versionsOf(QStringLiteral("app")), all ? QStringList({"1.0"}) : QStringList({"2.0"}));
        // init() set this to "untouched"; "true" shows that the task marked the store and the
        // cancel did not clear the mark.
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
        // A short wait so that a late second dialog would be recorded too.
        QTest::qWait(200);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().className, QStringLiteral("InfoDialog"));
        QCOMPARE(closer.seen.first().title,
                 all ? QStringLiteral("Odinštalácia produktov") : QStringLiteral("Odinštalácia produktu"));
        QCOMPARE(closer.seen.first().text, QStringLiteral("Operácia bola zrušená."));
    }

    // Revoking deletes every remembered launch choice; a database that
    // refuses the deletion gives an error with its own user text.
    void revoke_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        // No trigger is made, so the deletion succeeds and the confirmation goes.
        QTest::addRow("deleted") << "" << "InfoDialog" << "Nastavenia automatického spúšťania aplikácií boli zrušené."
                                 << "";
        // The trigger aborts every deletion; the error has no informative text.
        QTest::addRow("refused") << "SELECT RAISE(ABORT, 'refused')" << "ErrorDialog"
                                 << "Nastavenia automatického spúšťania aplikácií sa nepodarilo zrušiť." << "";
        // The trigger inserts a 1,000,000-byte blob into a file capped at its current size, so the
        // deletion fails as a full disk, which the page reports with its own informative text.
        QTest::addRow("disk full") << "INSERT INTO revoke_filler VALUES (zeroblob(1000000))" << "ErrorDialog"
                                   << "Nastavenia automatického spúšťania aplikácií sa nepodarilo zrušiť."
                                   << "Nedostatok voľného miesta na disku.";
    }

    void revoke()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        Database* db = Database::connection();
        // A remembered launch choice for the test URI, which the revoke should delete.
        db->saveConfirmation({QStringLiteral("torvi-movanta2:app")}, QStringLiteral("app"), LaunchController::Remember);
        QVERIFY(confirmationStored());
        QSqlQuery query(*db);
        if (!refusal.isEmpty()) {
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE revoke_filler (data BLOB)")));
            // The BEFORE DELETE trigger runs the data row's statement, so any deletion from
            // product_settings2 fails through it.
            QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER revoke_refusal BEFORE DELETE ON product_settings2 "
                                              "BEGIN %1; END")
                                   .arg(refusal)));
            // The file may not grow beyond what it holds now.
            QVERIFY(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
            const int pages = query.value(0).toInt();
            // For example, a file of 12 pages gets max_page_count 12, so the blob inserted by the
            // disk-full trigger cannot fit.
            QVERIFY(query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
        }

        {
            // Scoped so that the page and the closer are gone before the stored state is checked
            // and the trigger is dropped.
            ProductSettingsDialog page;
            ModalCloser closer;
            page.findChild<QPushButton*>(QStringLiteral("btnRevokeAutorun"))->click();
            // The revoke is checked right after the click with no wait, so its dialog must already
            // be recorded.
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().className, className);
            QCOMPARE(closer.seen.first().title, QStringLiteral("Nastavenia automatického spúšťania"));
            QCOMPARE(closer.seen.first().text, text);
            QCOMPARE(closer.seen.first().informativeText, informative);
        }

        // The confirmation is gone only when nothing refused the deletion.
        QCOMPARE(confirmationStored(), !refusal.isEmpty());
        if (!refusal.isEmpty()) {
            // The limit is restored and the trigger dropped first; otherwise the trigger would
            // refuse clearAllConfirmations too. The filler table stays until init() drops it.
            QVERIFY(query.exec(QStringLiteral("PRAGMA max_page_count = 1073741823")));
            QVERIFY(query.exec(QStringLiteral("DROP TRIGGER revoke_refusal")));
            QVERIFY(db->clearAllConfirmations().isOk());
        }
    }

    // A run control starts the launcher beside the program (here a stand-in
    // that records its arguments) with the local product URI of its product
    // version and action; a launcher that cannot be started gives an error.
    void run_data()
    {
        QTest::addColumn<QByteArray>("actions");
        QTest::addColumn<int>("entry"); // -1: the button itself
        QTest::addColumn<bool>("launcherPresent");
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("uri");
        // "one" holds a hidden action and run, one visible action; "two" holds run, hidden and
        // edit, two visible actions.
        const QByteArray one = actionsXml({{QStringLiteral("hidden"), true}, {QStringLiteral("run"), false}});
        const QByteArray two = actionsXml({{QStringLiteral("run"), false},
                                           {QStringLiteral("hidden"), true},
                                           {QStringLiteral("edit"), false}});
        // Hidden actions are skipped. The button shows RUN, the menu lists RUN and EDIT, and entry
        // 1 is EDIT, whose URI carries action=edit.
        QTest::addRow("one action") << one << -1 << true << "RUN" << "torvi-movanta2:app:1.2#action=run";
        QTest::addRow("menu button") << two << -1 << true << "RUN" << "torvi-movanta2:app:1.2#action=run";
        QTest::addRow("menu entry") << two << 1 << true << "RUN" << "torvi-movanta2:app:1.2#action=edit";
        // No URI is expected: the launcher cannot start, so an error dialog is expected and no
        // record.
        QTest::addRow("launcher missing") << one << -1 << false << "RUN" << "";
    }

    void run()
    {
        QFETCH(QByteArray, actions);
        QFETCH(int, entry);
        QFETCH(bool, launcherPresent);
        QFETCH(QString, buttonText);
        QFETCH(QString, uri);
        putVersion(QStringLiteral("app"), QStringLiteral("1.2"), QString(), actions);
        // Without a switch, the launcher started is the real one beside the
        // program; the build folder may be reached through a symbolic link.
        QVERIFY2(QFileInfo::exists(InstallationFileManager::launcherPath()),
                 qPrintable(InstallationFileManager::launcherPath()));
        // Canonical paths are compared so that a build folder reached through a symbolic link
        // still matches.
        QCOMPARE(QFileInfo(InstallationFileManager::launcherPath()).canonicalFilePath(),
                 QFileInfo(testenv::binDir() + QStringLiteral("/movanta2") + platform::executableSuffix())
                     .canonicalFilePath());
        // The bin folder is emptied and recreated; the recording program is copied under the
        // launcher's name only when the launcher should be present.
        QDir(InstallationFileManager::binDir()).removeRecursively();
        QVERIFY(QDir().mkpath(InstallationFileManager::binDir()));
        if (launcherPresent) {
            QVERIFY(QFile::copy(testenv::binDir() + QStringLiteral("/launcher_standin") + platform::executableSuffix(),
                                InstallationFileManager::binDir() + QStringLiteral("/movanta2")
                                    + platform::executableSuffix()));
        }
        // With the switch on, the page starts the launcher from binDir, where the test controls
        // what exists.
        InstallationFileManager::setProgramsInBinDir(true);
        QFile::remove(recordFile());
        // The copied program writes to the file named here; the variable is removed again at the
        // end of the test.
        qputenv("STANDIN_RECORD", QFile::encodeName(recordFile()));

        ProductSettingsDialog page;
        ModalCloser closer;
        QWidget* detail = cellAt(tableOf(&page), 2, 0);
        const auto controls = detail->findChildren<QAbstractButton*>();
        QVERIFY(!controls.isEmpty());
        QAbstractButton* control = controls.first();
        QCOMPARE(control->text(), buttonText);
        auto* tool = qobject_cast<QToolButton*>(control);
        // A menu button exists exactly when more than one action is visible. "one" has 2 actions
        // and 1 hidden, so 1 + 1 < 2 is false; "two" has 3 and 1 hidden, so 2 < 3 is true.
        QCOMPARE(tool != nullptr, actions.count("<Hidden>") + 1 < actions.count("<Action>"));
        if (tool) {
            QStringList entries;
            for (QAction* action : tool->menu()->actions())
                entries.append(action->text());
            QCOMPARE(entries, QStringList({"RUN", "EDIT"}));
        }
        // entry indexes the menu's actions, so 1 triggers EDIT; -1 clicks the button itself, which
        // runs the first visible action.
        if (entry >= 0)
            tool->menu()->actions().at(entry)->trigger();
        else
            control->click();

        if (launcherPresent) {
            QCOMPARE(closer.seen.size(), 0);
            // The launch happens in another process, so the record is polled for up to 30 s; no
            // error dialog may appear meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(readRecord(), uri, 30000);
            // uri.section('=', 1) takes the part after "=", for example "run"; makeProductUrl must
            // rebuild exactly the URI that the launcher received.
            QCOMPARE(makeProductUrl(QStringLiteral("app"), QVersionNumber(1, 2), uri.section('=', 1)).toString(), uri);
        } else {
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().className, QStringLiteral("ErrorDialog"));
            QCOMPARE(closer.seen.first().title, QStringLiteral("Spustenie aplikácie"));
            QCOMPARE(closer.seen.first().text, QStringLiteral("Aplikáciu sa nepodarilo spustiť"));
            // A short wait confirms that nothing was started late.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(recordFile()));
        }
        qunsetenv("STANDIN_RECORD");
    }

    // The pattern's own promises: the dialog shows as the task starts and
    // progress reaches it in order; a task without progress shows it too,
    // until its end; an answer reaches the worker on its thread; deleting the
    // controller deletes the worker.
    void workerProgressReachesTheDialogInOrder()
    {
        QWidget parent;
        auto* dialog = new ProgressDialog(&parent);
        ShowCounter shows(dialog);
        // The worker reports a step with -1, then two steps with 10 and 20, then finishes with its
        // input plus one, so start(41) must yield 42.
        QPointer<LambdaWorker> worker = new LambdaWorker([](LambdaWorker* self, QVariant data) {
            self->progressCallback()(false, QStringLiteral("busy"), -1);
            self->progressCallback()(true, QStringLiteral("one"), 10);
            self->progressCallback()(true, QStringLiteral("two"), 20);
            emit self->finished(data.toInt() + 1);
        });
        // The controller takes both the worker and the dialog; the QPointer lets the test see that
        // the worker is deleted along with the controller.
        auto* controller = new WorkerController(worker, dialog);
        QSignalSpy relayed(controller, &WorkerController::progress);
        QVariant result;
        // The handler is set after start; the result still reaches it because finishing goes
        // through the event loop that QTRY runs.
        controller->start(41);
        controller->setFinishedHandler([&result](QVariant data) { result = data; });
        QTRY_COMPARE_WITH_TIMEOUT(result, QVariant(42), kTaskTimeoutMs);
        // Shown at least once and hidden at the end; the main text and the overall bar keep the
        // last update ("two", 20), and the current bar's maximum of 0 is QProgressBar's busy mode.
        QVERIFY(shows.count >= 1);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("mainText"))->text(), QStringLiteral("two"));
        QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("overallProgress"))->value(), 20);
        QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("currentProgress"))->maximum(), 0);
        // One relayed signal per progress call, in the order sent; the third carries 20 as its
        // third argument.
        QCOMPARE(relayed.size(), 3);
        QCOMPARE(relayed.at(2).at(2).toDouble(), 20.0);
        delete controller;
        QVERIFY(worker.isNull());
    }

    // A worker that reports no progress: start shows the dialog synchronously and marks the
    // controller running, the dialog is shown exactly once, and both are reset when the task ends.
    void workerWithoutProgressShowsTheDialog()
    {
        QWidget parent;
        auto* dialog = new ProgressDialog(&parent);
        ShowCounter shows(dialog);
        auto* controller = new WorkerController(
            new LambdaWorker([](LambdaWorker* self, QVariant) { emit self->finished(true); }), dialog);
        QVariant result;
        controller->start(QVariant());
        QVERIFY(dialog->isVisible());
        QVERIFY(controller->isRunning());
        controller->setFinishedHandler([&result](QVariant data) { result = data; });
        QTRY_COMPARE_WITH_TIMEOUT(result, QVariant(true), kTaskTimeoutMs);
        QCOMPARE(shows.count, 1);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!controller->isRunning());
        delete controller;
    }

    // No dialog is given. The controller relays the question "q", the handler answers "q?" from
    // the GUI thread, and the worker must receive the answer on another thread, so the result is
    // {"q?", true}.
    void answerReachesTheWorkerOnItsThread()
    {
        auto* worker = new AskingWorker();
        WorkerController controller(worker, nullptr);
        // The controller is the connection's context, so the handler is disconnected when the
        // controller goes.
        QObject::connect(&controller, &WorkerController::confirmationRequired, &controller,
                         [&controller](QVariant question) { controller.confirm(question.toString() + "?"); });
        QVariant result;
        controller.setFinishedHandler([&result](QVariant data) { result = data; });
        controller.start(QStringLiteral("q"));
        QTRY_COMPARE_WITH_TIMEOUT(result, QVariant(QVariantList{QStringLiteral("q?"), true}), kTaskTimeoutMs);
    }

    // A click on any cell of a row selects and expands it and collapses the
    // others; its arrow link collapses it again. A rebuild after an
    // uninstallation expands the row now at the same place.
    void rowsExpandAndCollapse()
    {
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            putVersion(id, QStringLiteral("1.0"));
        ProductSettingsDialog page;
        // Shown for real, because a detail cell's isVisible is false whenever its window is
        // hidden, whatever the expansion.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Product n counts as expanded when its detail cell, grid row 2 + 2n, is visible.
        const auto expanded = [&page] {
            QList<int> rows;
            for (int n = 0; n < rowsOf(&page).size(); ++n) {
                if (cellAt(tableOf(&page), 2 + 2 * n, 0)->isVisible())
                    rows.append(n);
            }
            return rows;
        };
        // Column 4 of the summary row holds the checkable arrow link.
        const auto arrow = [&page](int n) {
            return cellAt(tableOf(&page), 1 + 2 * n, 4)->findChild<KvoHyperlinkButton*>();
        };
        QCOMPARE(expanded(), QList<int>());

        // Row 3 is product 1's summary row (1 + 2·1); clicking its version label expands product 1
        // and highlights #row_1 through the table's style sheet.
        QTest::mouseClick(cellAt(tableOf(&page), 3, 1)->findChild<QLabel*>(), Qt::LeftButton);
        QCOMPARE(expanded(), QList<int>({1}));
        QVERIFY(arrow(1)->isChecked());
        QCOMPARE(tableOf(&page)->styleSheet(), QStringLiteral("#row_1 {background-color: #ededed;}"));
        // A second click on the same row, this time on its vendor cell, keeps the row expanded
        // rather than toggling it.
        QTest::mouseClick(cellAt(tableOf(&page), 3, 3), Qt::LeftButton);
        QCOMPARE(expanded(), QList<int>({1}));

        QTest::mouseClick(cellAt(tableOf(&page), 1, 0), Qt::LeftButton);
        QCOMPARE(expanded(), QList<int>({0}));
        QVERIFY(!arrow(1)->isChecked());
        // The arrow is activated by emitting linkActivated directly, with an empty target.
        emit arrow(0)->linkActivated(QString());
        QCOMPARE(expanded(), QList<int>());
        QVERIFY(!arrow(0)->isChecked());

        emit arrow(1)->linkActivated(QString());
        QCOMPARE(expanded(), QList<int>({1}));
        ModalCloser closer;
        // Uninstalling product 1 (b) leaves a and c; after the rebuild c is at index 1, and the
        // expansion kept at index 1 now applies to it.
        uninstallButton(&page, 1)->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kTaskTimeoutMs);
        QCOMPARE(closer.seen.first().className, QStringLiteral("InfoDialog"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(&page).size(), 2, kTaskTimeoutMs);
        QCOMPARE(rowsOf(&page).at(1).name, QStringLiteral("c"));
        QCOMPARE(expanded(), QList<int>({1}));
    }

    // The cancel button emits closed exactly once, with false.
    void closeEmitsClosedFalse()
    {
        ProductSettingsDialog page;
        QSignalSpy closed(&page, &ProductSettingsDialog::closed);
        page.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toBool(), false);
    }
};

MOVANTA_TEST_MAIN_GUI(TestProductSettings)

#include "tst_productsettings.moc"
