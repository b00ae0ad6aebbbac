/*
 * Builds the "Produkty" page as a grid table and rebuilds it on each refresh. Installed copies
 * come first, then registered products, stably sorted. Each product takes two grid rows: five
 * CellWidget cells named "row_n", then a hidden detail row spanning every column with the run and
 * uninstall controls. Clicking a cell or the arrow link highlights that row and shows only its
 * detail row. Run controls carry the product id, version and action id as properties that
 * onRunClicked reads back. Uninstall tasks go through runPageTask, and every outcome ends in
 * refresh().
 */
#include "productsettingsdialog.h"
#include "ui_productsettingsdialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "data/database.h"
#include "ui/errordialog.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/kvosmallpushbutton.h"
#include "ui/kvotoolbutton.h"
#include "ui/kvowidget.h"
#include "ui/lambdaworker.h"
#include "ui/productdetaildialog.h"
#include "ui/workercontroller.h"
#include "utils/result.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

namespace {

// "#table" lets the rows show the page's background, and each widget of class "row" draws a top
// line, so every product row gets a separator.
const char* const kPageStyleSheet = "#table {background: none; } .row {border-top: 1px solid #c3c3c3;}";
// Name, version, location, vendor and arrow; the detail and filler rows span all five.
const int kColumns = 5;

// Every cell of product n shares this name, as do its detail row and arrow link (n = 3 gives
// "row_3"); highlighting and expanding match by it. The filler's n = -1 gives "row_-1", which
// matches no product.
QString rowName(int n)
{
    return QStringLiteral("row_") + QString::number(n);
}

// The table's style sheet that draws the row of this name on light grey.
QString highlight(const QString& rowName)
{
    // "row_3" gives "#row_3 {background-color: #ededed;}". Set as the table's whole style sheet,
    // it replaces the previous highlight, so only one row is ever grey.
    return QLatin1Char('#') + rowName + QStringLiteral(" {background-color: #ededed;}");
}

// Buttons and menu actions both take these dynamic properties, so one slot serves every run
// control through sender().
void setRunProperties(QObject* control, const QString& productId, const QVersionNumber& version,
                      const QString& actionId)
{
    control->setProperty("productId", productId);
    control->setProperty("productVersion", QVariant::fromValue(version));
    control->setProperty("actionId", actionId);
}

// A text of a descriptor, shown as it is written: markup in it stays text.
QLabel* cellLabel(const QString& text, bool wordWrap)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Name, then version, then id in code-unit order; the sort that uses it is
// stable, so an installed copy stays before the registered one.
bool productLess(const QSharedPointer<OzloFile>& a, const QSharedPointer<OzloFile>& b)
{
    const int byName = a->getName().localeAwareCompare(b->getName());
    if (byName != 0)
        return byName < 0;
    // Numeric per segment, so 1.9 sorts before 1.10.
    const int byVersion = QVersionNumber::compare(a->getVersion(), b->getVersion());
    if (byVersion != 0)
        return byVersion < 0;
    return a->getId() < b->getId();
}

} // namespace

CellWidget::CellWidget(QWidget* parent)
    : QFrame(parent)
{
}

void CellWidget::toggle()
{
    // A null event makes the arrow link's checked state decide, instead of forcing the row open.
    mouseReleaseEvent(nullptr);
}

void CellWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Cells are created with the table as parent; with no parent there is nothing to highlight.
    QWidget* table = parentWidget();
    if (!table)
        return;
    table->setStyleSheet(highlight(objectName()));

    bool expanded = false;
    const auto links = table->findChildren<KvoHyperlinkButton*>();
    for (KvoHyperlinkButton* link : links) {
        // Only arrow links carry "arrow"; location links are skipped.
        if (!link->property("arrow").isValid())
            continue;
        // Unchecking every other row's arrow keeps at most one row expanded.
        if (link->objectName() != objectName()) {
            link->setChecked(false);
            continue;
        }
        // A real click always expands; a click on an already expanded row keeps it open.
        expanded = event ? true : link->isChecked();
        link->setChecked(expanded);
        if (expanded)
            kvo::ensureVisibleInScrollArea(this);
    }

    // Detail rows are direct children of the table, marked "expandable"; each is shown only while
    // its own row is expanded.
    const auto children = table->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->property("expandable").isValid())
            child->setVisible(expanded && child->objectName() == objectName());
    }
}

ProductSettingsDialog::ProductSettingsDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ProductSettingsDialog)
{
    ui->setupUi(this);
    ui->products->setFocusPolicy(Qt::NoFocus);
    refresh();
}

ProductSettingsDialog::~ProductSettingsDialog()
{
    delete ui;
}

void ProductSettingsDialog::activate()
{
    // The installed list may have changed while the page was hidden.
    refresh();
}

CellWidget* ProductSettingsDialog::addRow(int n, QWidget* content, int row, int column, QGridLayout* grid)
{
    // Parented to the table so CellWidget finds its siblings; the stretch under the content keeps
    // it at the top when a neighbour cell is taller.
    auto* cell = new CellWidget(grid->parentWidget());
    cell->setProperty("class", QStringLiteral("row"));
    cell->setObjectName(rowName(n));
    grid->addWidget(cell, row, column);
    auto* layout = new QVBoxLayout(cell);
    if (content)
        layout->addWidget(content);
    layout->addStretch();
    return cell;
}

QFrame* ProductSettingsDialog::addCell(int n, int row, int column, int columnSpan, QGridLayout* grid)
{
    // A negative n gives a plain frame that ignores clicks (the filler). Otherwise it gives a
    // CellWidget, so a click on a detail row's empty space also selects the row.
    QFrame* cell = n < 0 ? new QFrame(grid->parentWidget()) : new CellWidget(grid->parentWidget());
    cell->setObjectName(rowName(n));
    grid->addWidget(cell, row, column, 1, columnSpan);
    return cell;
}

void ProductSettingsDialog::refresh()
{
    // The expanded row: only arrow links are ever checked.
    QString expandedRow;
    // The one checked arrow carries its row's name, so the same position is re-expanded after the
    // rebuild even if a different product now sits there.
    if (QWidget* old = ui->products->widget()) {
        const auto links = old->findChildren<KvoHyperlinkButton*>();
        for (KvoHyperlinkButton* link : links) {
            if (link->isChecked()) {
                expandedRow = link->objectName();
                break;
            }
        }
    }
    // Read before the old table is taken out, while the ranges still fit the old content.
    const int horizontal = ui->products->horizontalScrollBar()->value();
    const int vertical = ui->products->verticalScrollBar()->value();
    // deleteLater frees the old table only once control returns to the event loop, not while this
    // call runs.
    if (QWidget* old = ui->products->takeWidget())
        old->deleteLater();

    setStyleSheet(QString::fromLatin1(kPageStyleSheet));

    auto* table = new QWidget(this);
    table->setObjectName(QStringLiteral("table"));
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    ui->products->setWidget(table);

    // Four headers; the arrow column has none.
    const QStringList headers{tr("Názov"), tr("Verzia"), tr("Umiestnenie"), tr("Vydavateľ")};
    for (int column = 0; column < headers.size(); ++column) {
        auto* cell = new QWidget(table);
        auto* layout = new QVBoxLayout(cell);
        auto* label = new QLabel(headers.at(column), cell);
        label->setProperty("class", QStringLiteral("kvo-label-bold"));
        layout->addWidget(label);
        grid->addWidget(cell, 0, column);
    }

    InstallationManager* manager = InstallationManager::instance();
    QList<QSharedPointer<OzloFile>> products = manager->getInstalledProducts();
    products.append(manager->getAllProducts());
    std::stable_sort(products.begin(), products.end(), productLess);

    bool anyUninstallable = false;
    for (int n = 0; n < products.size(); ++n) {
        const QSharedPointer<OzloFile>& product = products.at(n);
        // The header takes row 0 and each product two rows, so product n starts at row 1 + 2n (n =
        // 2 gives rows 5 and 6).
        const int row = grid->rowCount();
        const QString id = product->getId();
        const QString name = product->getName();
        const QVersionNumber version = product->getVersion();
        const bool registered = product->isRegistered();

        CellWidget* nameCell = addRow(n, cellLabel(name, false), row, 0, grid);
        QMargins margins = nameCell->layout()->contentsMargins();
        margins.setRight(0);
        nameCell->layout()->setContentsMargins(margins);

        addRow(n, cellLabel(version.toString(), true), row, 1, grid);

        auto* locations = new QWidget();
        auto* locationsLayout = new QVBoxLayout(locations);
        locationsLayout->setContentsMargins(0, 0, 0, 0);
        locationsLayout->setSpacing(0);
        // A registered product has no web location, only a disabled "lokálne" link.
        if (registered) {
            auto* local = new KvoHyperlinkButton(tr("lokálne"), locations);
            local->setEnabled(false);
            locationsLayout->addWidget(local);
        } else {
            OzloManager* repository = OzloManager::instance();
            QList<QUrl> urls = repository->getProductWebUrlsById(id, version);
            // With no URL for this exact version, the lookup is repeated with an empty version.
            if (urls.isEmpty())
                urls = repository->getProductWebUrlsById(id, QVersionNumber());
            for (const QUrl& url : std::as_const(urls)) {
                // The link shows only the host; the full address is in the href and the dialog.
                auto* link = new KvoHyperlinkButton(url.host(QUrl::FullyDecoded).trimmed(), locations);
                const QString href = url.toString().trimmed();
                link->setHref(href);
                link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                // The row, not the activated text, names the location: Space
                // activates the link without a target.
                const QUrl target(href, QUrl::TolerantMode);
                connect(link, &QLabel::linkActivated, link, [this, name, target] {
                    ProductDetailDialog dialog(name, target, this);
                    dialog.exec();
                }, Qt::DirectConnection);
                locationsLayout->addWidget(link);
            }
        }
        addRow(n, locations, row, 2, grid);

        addRow(n, cellLabel(product->getVendor(), true), row, 3, grid);

        auto* arrow = new KvoHyperlinkButton(tr("Viac"));
        arrow->setCheckedText(tr("Menej"));
        arrow->setProperty("arrow", true);
        CellWidget* arrowCell = addRow(n, arrow, row, 4, grid);
        margins = arrowCell->layout()->contentsMargins();
        margins.setLeft(0);
        margins.setRight(0);
        arrowCell->layout()->setContentsMargins(margins);
        // Named like its row so CellWidget can match it and refresh can find it again.
        arrow->setObjectName(arrowCell->objectName());
        // Activating the arrow goes through the cell, which also highlights the row and collapses
        // the others.
        connect(arrow, &QLabel::linkActivated, arrow, [arrowCell](const QString&) { arrowCell->toggle(); },
                Qt::DirectConnection);

        // The detail row: the run control, "Odinštalovať", a stretch.
        QFrame* detail = addCell(n, row + 1, 0, kColumns, grid);
        auto* detailLayout = new QHBoxLayout(detail);

        // Hidden actions get no control.
        QList<OzloFile::Action> actions;
        for (const OzloFile::Action& action : product->getActions()) {
            if (!action.isHidden())
                actions.append(action);
        }
        QWidget* run = nullptr;
        // No visible action gives a disabled "Otvoriť". One gives a push button. More give a split
        // button whose face runs the first action and whose menu lists every action; with three
        // actions, the face shows the first name and the menu shows three entries.
        if (actions.isEmpty()) {
            auto* button = new KvoSmallPushButton(tr("Otvoriť"), detail);
            button->setEnabled(false);
            run = button;
        } else if (actions.size() == 1) {
            auto* button = new KvoSmallPushButton(escapeMnemonics(actions.first().getName()), detail);
            setRunProperties(button, id, version, actions.first().getId());
            connect(button, &QPushButton::clicked, this, &ProductSettingsDialog::onRunClicked);
            run = button;
        } else {
            auto* button = new KvoToolButton(detail);
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setText(escapeMnemonics(actions.first().getName()));
            setRunProperties(button, id, version, actions.first().getId());
            // Parented to the table, so the next refresh removes it with the rows.
            auto* menu = new QMenu(table);
            for (const OzloFile::Action& action : std::as_const(actions)) {
                QAction* entry = menu->addAction(escapeMnemonics(action.getName()));
                setRunProperties(entry, id, version, action.getId());
                connect(entry, &QAction::triggered, this, &ProductSettingsDialog::onRunClicked);
            }
            button->setMenu(menu);
            connect(button, &QToolButton::clicked, this, &ProductSettingsDialog::onRunClicked);
            run = button;
        }
        run->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        detailLayout->addWidget(run);

        auto* uninstall = new KvoSmallPushButton(tr("Odinštalovať"), detail);
        uninstall->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A registered product cannot be uninstalled; "uninstall all" is enabled only if some row
        // is an installed copy.
        uninstall->setEnabled(!registered);
        anyUninstallable = anyUninstallable || !registered;
        // Id and version are captured by value, so the uninstall does not depend on the row's
        // widgets.
        connect(uninstall, &QPushButton::clicked, uninstall, [this, id, version] { uninstallProduct(id, version); },
                Qt::DirectConnection);
        detailLayout->addWidget(uninstall);
        detailLayout->addStretch();

        detail->setProperty("expandable", true);
        detail->hide();
    }

    const int fillerRow = grid->rowCount();
    // The filler's "row" class draws the line under the last product, and its stretch takes the
    // spare height so the rows stay at the top.
    QFrame* filler = addCell(-1, fillerRow, 0, kColumns, grid);
    filler->setProperty("class", QStringLiteral("row"));
    new QHBoxLayout(filler);
    grid->setRowStretch(fillerRow, 1);

    // Dropping the list releases the installed copies' use locks along with
    // the caches, so the versions shown can be uninstalled.
    products.clear();
    manager->resetCache();
    OzloManager::instance()->resetCache();

    ui->btnUninstallAll->setEnabled(anyUninstallable);

    if (!expandedRow.isEmpty()) {
        // Replays an activation of the saved arrow link. If fewer rows exist now, nothing is found
        // and nothing expands.
        if (auto* link = table->findChild<KvoHyperlinkButton*>(expandedRow))
            emit link->linkActivated(QString());
    }

    giveFocus(table);

    // Deferred so that the new table's layout has given the scroll bars their ranges. A saved
    // value beyond the new range is clamped to its end.
    QTimer::singleShot(1, this, [this, horizontal, vertical] {
        QCoreApplication::processEvents();
        ui->products->horizontalScrollBar()->setValue(horizontal);
        ui->products->verticalScrollBar()->setValue(vertical);
    });
}

bool ProductSettingsDialog::runProduct(const QString& productId, const QVersionNumber& version,
                                       const QString& actionId)
{
    const QString uri = makeProductUrl(productId, version, actionId).toString();
    const QString launcher = InstallationFileManager::launcherPath();
    // Detached: the launcher outlives this window and is not waited for. The URI is its only
    // argument.
    if (!QProcess::startDetached(launcher, {uri}, QString(), nullptr)) {
        qWarning() << "Failed to execute" << launcher << uri;
        return false;
    }
    return true;
}

void ProductSettingsDialog::uninstallProduct(const QString& productId, const QVersionNumber& version)
{
    const QString title = tr("Odinštalácia produktu");
    // Runs in the worker thread; data is [id, version] as packed below. The clean-up runs even
    // when the uninstall failed, and both steps report to the progress dialog.
    auto job = [](LambdaWorker* self, QVariant data) {
        const QVariantList input = data.toList();
        const QString id = input.value(0).toString();
        const QVersionNumber version = input.value(1).value<QVersionNumber>();
        InstallationManager* manager = InstallationManager::instance();
        const Result<bool> result = manager->uninstallProductByIdAndVersion(id, version, self->progressCallback());
        manager->clean(self->progressCallback());
        emit self->finished(QVariant::fromValue(result));
    };
    // The table is rebuilt after every outcome, including a cancel.
    runPageTask(this, title, job, QVariantList{productId, QVariant::fromValue(version)}, [this, title](QVariant data) {
        // No result: the user cancelled, and the clean-up stopped.
        if (data.isValid()) {
            const Result<bool> result = data.value<Result<bool>>();
            // Success needs both an ok result and a true value; anything else shows the error with
            // the result's details.
            if (result.isOk() && result.value()) {
                showInfoDialog(title, UserMessage(tr("Odinštalácia produktu prebehla úspešne."), QString()),
                               UserMessage(), QString(), window());
            } else {
                ErrorDialog error(title, tr("Produkt nebolo možné odinštalovať. Pravdepodobne je stále používaný."),
                                  window());
                error.setDetails(result);
                error.setAdvice(tr("Skúste operáciu vykonať neskôr."));
                error.exec();
            }
        }
        refresh();
    });
}

void ProductSettingsDialog::on_btnCancel_clicked()
{
    emit closed(false);
}

void ProductSettingsDialog::on_btnUninstallAll_clicked()
{
    const QString title = tr("Odinštalácia produktov");
    auto job = [](LambdaWorker* self, QVariant) {
        // Said before the uninstallation may wait for another one to end.
        self->progressCallback()(true, tr("Prebieha odinštalácia produktov..."), 0);
        // A negative code means cancelled, 0 means some product stayed, and a positive code means
        // all were removed.
        const int code = InstallationManager::instance()->uninstallProducts(self->progressCallback());
        // A cancelled task ends without a result.
        emit self->finished(code < 0 ? QVariant() : QVariant(code));
    };
    runPageTask(this, title, job, QVariant(), [this, title](QVariant data) {
        // No result: the user cancelled.
        const int code = data.isValid() ? data.toInt() : -1;
        if (code > 0) {
            showInfoDialog(title, UserMessage(tr("Odinštalácia produktov prebehla úspešne."), QString()),
                           UserMessage(), QString(), window());
        } else if (code == 0) {
            ErrorDialog error(
                title, tr("Jeden alebo viac produktov nebolo možné odinštalovať. Pravdepodobne sú stále používané."),
                window());
            error.setAdvice(tr("Skúste operáciu vykonať neskôr."));
            error.exec();
        }
        refresh();
    });
}

void ProductSettingsDialog::onRunClicked()
{
    // Null when called directly rather than through a signal; then nothing runs.
    QObject* control = sender();
    if (!control)
        return;
    const QString productId = control->property("productId").toString();
    // Stored with QVariant::fromValue, so it reads back as a QVersionNumber.
    const QVersionNumber version = control->property("productVersion").value<QVersionNumber>();
    const QString actionId = control->property("actionId").toString();
    if (!runProduct(productId, version, actionId)) {
        ErrorDialog error(tr("Spustenie aplikácie"), tr("Aplikáciu sa nepodarilo spustiť"), window());
        error.exec();
    }
}

void ProductSettingsDialog::on_btnRevokeAutorun_clicked()
{
    const QString title = tr("Nastavenia automatického spúšťania");
    // Clears every remembered launch confirmation at once. On failure the error is shown and no
    // success message follows.
    const Result<void> cleared = Database::connection()->clearAllConfirmations();
    if (cleared.isError()) {
        ErrorDialog error(title, tr("Nastavenia automatického spúšťania aplikácií sa nepodarilo zrušiť."), window());
        error.setDetails(cleared);
        error.setAdvice(tr("Skúste operáciu vykonať neskôr."));
        error.exec();
        return;
    }
    showInfoDialog(title, UserMessage(tr("Nastavenia automatického spúšťania aplikácií boli zrušené."), QString()),
                   UserMessage(), QString(), window());
}
