#include "ui/launchconfirmationdialog.h"
#include "ui_launchconfirmationdialog.h"

#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>

#include "ui/logsdialog.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/productdetaildialog.h"
#include "ui/scrollpanel.h"
#include "utils/result.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

using LaunchInfo = LaunchController::LaunchInfo;
using ProductInfo = LaunchController::ProductInfo;

namespace {

constexpr int kDetailsColumns = 5;

QWidget* separatorLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setMinimumSize(1, 1);
    line->setStyleSheet(QStringLiteral("border-bottom: 1px solid #c3c3c3;"));
    return line;
}

// Texts of descriptors are shown as they are written: markup in them stays
// text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

LaunchConfirmationDialog::LaunchConfirmationDialog(const QList<LaunchInfo>& launchInfos, QWidget* parent)
    : QDialog(parent)
{
    candidates = launchInfos;
    if (takeRememberedChoice()) {
        // Taken without asking: the dialog is never shown.
        acceptedAtConstruction = true;
        return;
    }

    ui = new Ui::LaunchConfirmationDialog;
    ui->setupUi(this);

    ui->pnlDetails->hide();
    makeSelectable(ui->lblMsg);
    // Names and messages may have nowhere to wrap: the panel scrolls rather
    // than the dialog leaving the screen.
    ScrollPanel::wrap(ui->verticalWidget);
    // Each candidate: a radio button and its name beside it in a label, which
    // wraps a long name as every other long text wraps. The buttons share
    // their parent, so that they exclude each other and the arrow keys move
    // between them.
    auto* applicationsLayout = new QGridLayout(ui->applications);
    applicationsLayout->setContentsMargins(0, 0, 0, 0);
    applicationsLayout->setHorizontalSpacing(6);
    applicationsLayout->setVerticalSpacing(4);
    applicationsLayout->setColumnStretch(1, 1);

    // A version tells apart candidates that carry the same name.
    QHash<QString, int> nameCounts;
    for (const LaunchInfo& candidate : std::as_const(candidates))
        ++nameCounts[candidate.getProductName()];

    QRadioButton* firstRadioButton = nullptr;
    QWidget* previous = this;
    for (int i = 0; i < candidates.size(); ++i) {
        const LaunchInfo& candidate = candidates.at(i);
        auto* radioButton = new QRadioButton(ui->applications);
        const QString label = candidateLabel(candidate, i, nameCounts.value(candidate.getProductName()));
        QLabel* name = candidateName(radioButton, label);
        name->setObjectName(QStringLiteral("candidateName%1").arg(i));
        applicationsLayout->addWidget(radioButton, i, 0, Qt::AlignTop);
        applicationsLayout->addWidget(name, i, 1, Qt::AlignTop);
        setTabOrder(previous, radioButton);
        previous = radioButton;
        if (!firstRadioButton)
            firstRadioButton = radioButton;

        connect(radioButton, &QRadioButton::toggled, radioButton, [this, radioButton, candidate, i](bool checked) {
            selectCandidate(radioButton, candidate, i, checked);
        });
        preselectRemembered(radioButton, candidate);
    }

    if (selectedPage < 0 && firstRadioButton)
        firstRadioButton->setChecked(true);

    setTabOrder(previous, ui->cbRemeber);
    setTabOrder(ui->cbRemeber, ui->toggleDetails);

    QWidget* lastInTabOrder = ui->toggleDetails;
    for (const LaunchInfo& candidate : std::as_const(candidates))
        lastInTabOrder = buildDetailsPage(candidate, lastInTabOrder);
    // The buttons close the order, after the panel that scrolls.
    for (QWidget* button : {static_cast<QWidget*>(ui->btnLog), static_cast<QWidget*>(ui->btnInstallAndRun),
                            static_cast<QWidget*>(ui->btnRunOffline), static_cast<QWidget*>(ui->btnRun),
                            static_cast<QWidget*>(ui->btnCancel)}) {
        setTabOrder(lastInTabOrder, button);
        lastInTabOrder = button;
    }
    ui->products->setCurrentIndex(selectedPage);

    if (candidates.size() == 1) {
        ui->lblPrompt->setText(tr("Chcete spustiť nasledovnú aplikáciu?"));
        ui->cbRemeber->setText(tr("Viac sa nepýtať"));
    }

    setFocusPolicy(Qt::NoFocus);
    updateButtons();
    // The dialog opens on the chosen candidate rather than leaving the first
    // focus to QDialog, whose choice depends on which widget that takes focus
    // comes first in the chain: Tab then reaches the remember box, Enter
    // presses the default button.
    QWidget* chosen = this;
    const auto radioButtons = ui->applications->findChildren<QRadioButton*>();
    for (QRadioButton* radioButton : radioButtons) {
        if (radioButton->isChecked())
            chosen = radioButton;
    }
    giveFocus(chosen);
}

LaunchConfirmationDialog::~LaunchConfirmationDialog()
{
    delete ui;
}

LaunchController::ConfirmationResponse LaunchConfirmationDialog::response() const
{
    return response_;
}

LaunchController::AutoConfirmation LaunchConfirmationDialog::autoConfirmation() const
{
    return autoConfirmation_;
}

LaunchInfo LaunchConfirmationDialog::launchInfo() const
{
    return selected;
}

int LaunchConfirmationDialog::exec()
{
    if (acceptedAtConstruction)
        return QDialog::Accepted;
    return QDialog::exec();
}

QString LaunchConfirmationDialog::candidateLabel(const LaunchInfo& candidate, int index, int sameNameCount) const
{
    QString name = candidate.getProductName();
    if (name.trimmed().isEmpty()) {
        name = guessProductId(candidate.getUrl());
        if (name.isEmpty())
            name = tr("<Neznáme>");
    }

    const bool recommended = index == 0 && candidates.size() > 1;
    const QList<ProductInfo> products = candidate.getProducts();
    QString version;
    if (sameNameCount > 1 && !products.isEmpty())
        version = products.first().getVersion().normalized().toString();

    if (recommended) {
        return version.isEmpty() ? name + QLatin1Char(' ') + tr("(odporúčané)")
                                 : name + QLatin1Char(' ') + tr("(%1, odporúčané)").arg(version);
    }
    if (!version.isEmpty())
        return name + QLatin1Char(' ') + tr("(%1)").arg(version);
    return name;
}

bool LaunchConfirmationDialog::takeRememberedChoice()
{
    for (int i = 0; i < candidates.size(); ++i) {
        const LaunchInfo& candidate = candidates.at(i);
        const LaunchController::AutoConfirmation remembered = candidate.getAutoConfirmation();
        if (candidate.getProducts().isEmpty() || remembered == LaunchController::None)
            continue;
        // Remembered "run" holds only while the installed copy is current;
        // remembered "run offline" also while there is nothing newer online.
        if (candidate.isInstalledUpToDate()
            && (remembered == LaunchController::Remember || remembered == LaunchController::RememberOffline)) {
            response_ = LaunchController::Run;
            autoConfirmation_ = remembered;
        } else if (candidate.isOfflineAvailable() && !candidate.isOnlineAvailable()
                   && remembered == LaunchController::RememberOffline) {
            response_ = LaunchController::RunOffline;
            autoConfirmation_ = LaunchController::RememberOffline;
        } else {
            continue;
        }
        selected = candidate;
        selectedPage = i;
        return true;
    }
    return false;
}

void LaunchConfirmationDialog::preselectRemembered(QRadioButton* radioButton, const LaunchInfo& candidate)
{
    if (candidate.getProducts().isEmpty() || candidate.getAutoConfirmation() == LaunchController::None)
        return;
    // The first remembered candidate is the one shown selected.
    if (selectedPage < 0)
        radioButton->setChecked(true);
}

QLabel* LaunchConfirmationDialog::candidateName(QRadioButton* radioButton, const QString& text)
{
    auto* name = new QLabel(ui->applications);
    name->setProperty("class", QStringLiteral("kvo-choice-name"));
    setWrappingText(name, text);
    // The button keeps the keyboard: the name is no stop of Tab. A drag
    // across it focuses it, so that Ctrl+C copies what it selected. It is
    // no buddy of the button either: a label with a buddy takes "&" in its
    // text for a shortcut mark, and the name is shown as the descriptor
    // writes it.
    name->setFocusPolicy(Qt::ClickFocus);
    radioButton->setAccessibleName(text);
    // The name's first line stands level with the button's mark.
    const int offset = (radioButton->sizeHint().height() - name->fontMetrics().lineSpacing()) / 2;
    name->setContentsMargins(0, qMax(0, offset), 0, 0);
    // A click on the name chooses the candidate as a click on its button
    // does; a drag across it selects the text, to copy it.
    name->installEventFilter(this);
    nameButtons.insert(name, radioButton);
    return name;
}

bool LaunchConfirmationDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* name = qobject_cast<QLabel*>(watched);
        QRadioButton* radioButton = nameButtons.value(name);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (radioButton && mouse->button() == Qt::LeftButton && name->rect().contains(mouse->position().toPoint())
            && !name->hasSelectedText() && radioButton->isEnabled()) {
            radioButton->setFocus(Qt::MouseFocusReason);
            radioButton->setChecked(true);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LaunchConfirmationDialog::selectCandidate(QRadioButton* radioButton, const LaunchInfo& candidate, int page,
                                               bool checked)
{
    QFont font = radioButton->font();
    font.setWeight(checked ? QFont::Bold : QFont::Normal);
    radioButton->setFont(font);
    if (QLabel* name = nameButtons.key(radioButton)) {
        name->setFont(font);
        name->setProperty("checked", checked);
        name->style()->unpolish(name);
        name->style()->polish(name);
    }

    if (!checked)
        return;
    selected = candidate;
    selectedPage = page;
    ui->products->setCurrentIndex(page);
    updateButtons();
}

QWidget* LaunchConfirmationDialog::buildDetailsPage(LaunchInfo candidate, QWidget* previousInTabOrder)
{
    // The page joins the dialog first, so that its links can join the tab order.
    auto* scrollArea = new QScrollArea;
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget;
    scrollArea->setWidget(page);
    ui->products->addWidget(scrollArea);
    auto* grid = new QGridLayout(page);
    grid->setSpacing(12);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, kDetailsColumns - 1);

    const QList<ProductInfo> products = candidate.getProducts();
    // The main product's notes come from its descriptor and are shown as
    // plain text, like every other text of it.
    if (!products.isEmpty() && !products.first().getNotes().isEmpty()) {
        auto* notes = plainLabel(QString(), page);
        setWrappingText(notes, products.first().getNotes());
        notes->setObjectName(QStringLiteral("notes"));
        notes->setOpenExternalLinks(true);
        grid->addWidget(notes, 0, 0, 1, kDetailsColumns);
        grid->addItem(new QSpacerItem(1, 20, QSizePolicy::Fixed, QSizePolicy::Fixed), 1, 0);
    }

    const QStringList headers = {tr("Názov"), tr("Verzia"), tr("Umiestnenie"), tr("Vydavateľ")};
    for (int column = 0; column < headers.size(); ++column) {
        auto* header = new QLabel(headers.at(column), page);
        header->setProperty("class", QStringLiteral("kvo-label-bold"));
        grid->addWidget(header, 2, column);
    }
    grid->addWidget(separatorLine(page), 3, 0, 1, kDetailsColumns);

    QWidget* previous = previousInTabOrder;
    for (const ProductInfo& product : products) {
        const int row = grid->rowCount();
        // Long names wrap, so that the notes above need no sideways scrolling
        // on a narrow screen.
        auto* name = plainLabel(QString(), page);
        setWrappingText(name, product.getName());
        grid->addWidget(name, row, 0);
        grid->addWidget(plainLabel(product.getVersion().toString(), page), row, 1);
        auto* vendor = plainLabel(QString(), page);
        setWrappingText(vendor, product.getVendor());
        grid->addWidget(vendor, row, 3);

        KvoHyperlinkButton* location;
        if (product.isRegistered()) {
            location = new KvoHyperlinkButton(tr("lokálne"), page);
            location->setEnabled(false);
        } else {
            location = new KvoHyperlinkButton(product.getUrl().host(), page);
            location->setHref(product.getUrl().toString());
        }
        location->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        location->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        grid->addWidget(location, row, 2);
        setTabOrder(previous, location);
        previous = location;
        // The record, not the link text, names what to show: Space
        // activates the link without a target.
        connect(location, &QLabel::linkActivated, location, [this, product](const QString&) {
            showLocation(product);
        });

        grid->addWidget(separatorLine(page), row + 1, 0, 1, kDetailsColumns, Qt::AlignTop);
    }
    if (products.isEmpty())
        grid->addWidget(separatorLine(page), grid->rowCount(), 0, 1, kDetailsColumns, Qt::AlignTop);
    grid->setRowStretch(grid->rowCount() - 1, 1);
    return previous;
}

void LaunchConfirmationDialog::showLocation(const ProductInfo& product)
{
    ProductDetailDialog dialog(product.getName(), product.getUrl(), this);
    dialog.exec();
}

void LaunchConfirmationDialog::updateButtons()
{
    ui->products->setVisible(!selected.getProducts().isEmpty());

    ui->btnInstallAndRun->hide();
    ui->btnRun->hide();
    ui->btnRunOffline->hide();
    QPushButton* defaultButton = ui->btnCancel;
    ui->cbRemeber->setChecked(false);

    const LaunchController::AutoConfirmation remembered = selected.getAutoConfirmation();
    const bool rememberedAny =
        remembered == LaunchController::Remember || remembered == LaunchController::RememberOffline;
    const bool online = selected.isOnlineAvailable();
    const bool offline = selected.isOfflineAvailable();
    if (selected.isInstalledUpToDate()) {
        ui->btnRun->show();
        defaultButton = ui->btnRun;
        ui->cbRemeber->setChecked(rememberedAny);
    } else if (offline && !online) {
        ui->btnRunOffline->show();
        defaultButton = ui->btnRunOffline;
        ui->cbRemeber->setChecked(remembered == LaunchController::RememberOffline);
    } else if (online && !offline) {
        ui->btnInstallAndRun->show();
        defaultButton = ui->btnInstallAndRun;
        ui->cbRemeber->setChecked(rememberedAny);
    } else if (online && offline) {
        ui->btnRunOffline->show();
        ui->btnInstallAndRun->show();
        defaultButton = ui->btnInstallAndRun;
        ui->cbRemeber->setChecked(rememberedAny);
    }
    ui->btnCancel->show();
    for (QPushButton* button : {ui->btnInstallAndRun, ui->btnRunOffline, ui->btnRun, ui->btnCancel})
        button->setDefault(button == defaultButton);

    const QString message = selected.getUserMessage().text;
    if (!isBlank(message)) {
        setWrappingText(ui->lblMsg, message);
        ui->pnlMsg->show();
        ui->cbRemeber->hide();
    } else {
        ui->lblMsg->clear();
        ui->pnlMsg->hide();
        ui->cbRemeber->show();
    }

    // However little room the screen has, the candidates and the open
    // details each keep a few lines; beyond them, both scroll.
    const int lines = fontMetrics().lineSpacing();
    const int detailsHeight = ui->products->currentWidget() ? ui->products->currentWidget()->sizeHint().height() : 0;
    ui->products->setMinimumHeight(qMin(detailsHeight, 7 * lines));
    if (auto* panel = qobject_cast<ScrollPanel*>(ui->verticalWidget->parentWidget()->parentWidget()))
        panel->setMinimumHeight(qMin(ui->verticalWidget->sizeHint().height(), 6 * lines));

    setFixedSize(730, 500);
    int width = 730;
    if (!ui->pnlDetails->isHidden() && ui->products->currentWidget()) {
        // Long notes get a wider dialog.
        const auto* notes = ui->products->currentWidget()->findChild<QLabel*>(QStringLiteral("notes"));
        if (notes && double(notes->heightForWidth(730)) / notes->fontMetrics().lineSpacing() > 3.0)
            width = 1024;
    }
    ScrollPanel::updateAll(this);
    const QSize size = layout()->sizeHint().expandedTo(QSize(width, 500)).boundedTo(QSize(1024, 768));
    fitToScreen(this, size + QSize(20, 20), size + QSize(20, 20));
}

void LaunchConfirmationDialog::finish(LaunchController::ConfirmationResponse answer,
                                      LaunchController::AutoConfirmation remember)
{
    response_ = answer;
    autoConfirmation_ = ui->cbRemeber->isChecked() ? remember : LaunchController::None;
    accept();
}

void LaunchConfirmationDialog::on_toggleDetails_linkActivated(QString /*link*/)
{
    // Opening the details must not change the user's answer in the
    // remember box, which updateButtons resets for a newly selected candidate.
    const bool remember = ui->cbRemeber->isChecked();
    ui->pnlDetails->setVisible(ui->pnlDetails->isHidden());
    updateButtons();
    ui->cbRemeber->setChecked(remember);
}

void LaunchConfirmationDialog::on_btnInstallAndRun_clicked()
{
    finish(LaunchController::InstallAndRun, LaunchController::Remember);
}

void LaunchConfirmationDialog::on_btnRunOffline_clicked()
{
    finish(LaunchController::RunOffline, LaunchController::RememberOffline);
}

void LaunchConfirmationDialog::on_btnRun_clicked()
{
    finish(LaunchController::Run, LaunchController::Remember);
}

void LaunchConfirmationDialog::on_btnCancel_clicked()
{
    response_ = LaunchController::Cancel;
    reject();
}

void LaunchConfirmationDialog::on_btnLog_clicked()
{
    LogsDialog dialog(this);
    dialog.exec();
}
