/*
 * Keeps the QLabel's HTML in step with plain state: each setter stores its value and calls
 * updateHtml, which rebuilds the markup from text_, checkedText_, checked_, href_, color_ and the
 * enabled state. A non-empty checkedText_ turns the link into a toggle whose every activation, by
 * a click or a released Space key, flips checked_ and emits toggled.
 */
#include "kvohyperlinkbutton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFrame>

namespace {

// Placeholders %1 to %4 take the colour's red, green, blue and alpha, %5 the target and %6 the
// shown text; the default colour gives rgba(0,101,179,255).
const char* const linkTemplate =
    "<a style='color: rgba(%1,%2,%3,%4); font-family: \"Source Sans 3\"; font-weight: 600;' href=\"%5\">%6</a>";
// No anchor, so a disabled button has nothing to click; %1 is its only placeholder.
const char* const disabledTemplate =
    "<span style='color: black; font-family: \"Source Sans 3\"; font-weight: 600;'>%1</span>";
// The arrow in front of a toggle: up while checked (a shown section).
QString arrowImage(bool checked)
{
    return checked ? QStringLiteral("<img src=':/pixmaps/arrow_up.svg' style='vertical-align:middle;' />")
                   : QStringLiteral("<img src=':/pixmaps/arrow_down.svg' style='vertical-align:middle;' />");
}

} // namespace

KvoHyperlinkButton::KvoHyperlinkButton(const QString& text, QWidget* parent)
    : QLabel(parent)
    , KvoWidget(this)
{
    text_ = text;
    emit textChanged(text_);
    // Mouse only; keyboard activation comes from keyReleaseEvent, which emits linkActivated on
    // Space.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::TabFocus);
    // Routes the label's own link signal into the toggle logic, for clicks and the Space key
    // alike.
    connect(this, &QLabel::linkActivated, this, &KvoHyperlinkButton::onLinkActivated);
    updateHtml();
}

KvoHyperlinkButton::KvoHyperlinkButton(QWidget* parent)
    : KvoHyperlinkButton(QString(), parent)
{
}

QString KvoHyperlinkButton::text() const
{
    return text_;
}

void KvoHyperlinkButton::setText(const QString& text)
{
    text_ = text;
    emit textChanged(text_);
    updateHtml();
}

QString KvoHyperlinkButton::checkedText() const
{
    return checkedText_;
}

void KvoHyperlinkButton::setCheckedText(const QString& checkedText)
{
    checkedText_ = checkedText;
    emit checkedTextChanged(checkedText_);
    updateHtml();
}

QString KvoHyperlinkButton::href() const
{
    return href_;
}

void KvoHyperlinkButton::setHref(const QString& href)
{
    href_ = href;
    emit hrefChanged(href_);
    updateHtml();
}

bool KvoHyperlinkButton::isChecked() const
{
    return checked_;
}

void KvoHyperlinkButton::setChecked(bool checked)
{
    checked_ = checked;
    emit toggled(checked_);
    updateHtml();
}

void KvoHyperlinkButton::setColor(QColor color)
{
    color_ = color;
    updateHtml();
}

void KvoHyperlinkButton::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    updateHtml();
}

void KvoHyperlinkButton::setDisabled(bool disabled)
{
    QWidget::setDisabled(disabled);
    updateHtml();
}

void KvoHyperlinkButton::onLinkActivated(QString link)
{
    Q_UNUSED(link);
    // Without a checked text this is a plain link: activation changes no state.
    if (checkedText_.isEmpty())
        return;
    checked_ = !checked_;
    emit toggled(checked_);
    updateHtml();
}

void KvoHyperlinkButton::keyReleaseEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space) {
        // Space acts as a click, but the link argument is empty rather than href_.
        emit linkActivated(QString());
        return;
    }
    QWidget::keyReleaseEvent(e);
}

void KvoHyperlinkButton::focusInEvent(QFocusEvent* e)
{
    QLabel::focusInEvent(e);
    kvo::ensureVisibleInScrollArea(this);
}

void KvoHyperlinkButton::paintEvent(QPaintEvent* e)
{
    QLabel::paintEvent(e);
    QStyleOptionFrame option;
    initStyleOption(&option);
    QPainter painter(this);
    paintFocus(&painter, &option);
}

void KvoHyperlinkButton::updateHtml()
{
    const QString target = href_.isEmpty() ? QStringLiteral("#") : href_;
    const bool toggle = !checkedText_.isEmpty();
    const bool showChecked = toggle && checked_;
    const QString shown = showChecked ? checkedText_ : text_;
    const bool enabled = isEnabled();

    QString html;
    if (toggle) {
        // The arrow's anchor uses %5 as well, so the single arg call below gives it the same
        // target and the arrow is clickable too.
        html = enabled ? QStringLiteral("<a href=\"%5\">") + arrowImage(showChecked) + QStringLiteral("</a> ")
                       : QStringLiteral("<span>") + arrowImage(showChecked) + QStringLiteral("</span> ");
    }
    html += QLatin1String(enabled ? linkTemplate : disabledTemplate);
    // One pass over all placeholders, so that a "%n" inside the text or the
    // target is never taken for a placeholder.
    if (enabled) {
        html = html.arg(QString::number(color_.red()), QString::number(color_.green()),
                        QString::number(color_.blue()), QString::number(color_.alpha()),
                        target.toHtmlEscaped(), shown.toHtmlEscaped());
    } else {
        html = html.arg(shown.toHtmlEscaped());
    }
    // QLabel's setter, because this class's setText stores plain text and calls updateHtml, which
    // would recurse.
    QLabel::setText(html);
}
