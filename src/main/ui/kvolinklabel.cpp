/*
 * A rich-text label whose links take the keyboard one at a time: Tab and Shift+Tab step through
 * them before focus leaves the label, and Space, Return or Enter activate the selected one.
 * m_focused holds that link's index, -1 for none, and links() recomputes every link's target and
 * rectangles from the current layout on each call; paintEvent frames the selected link in place of
 * the style's own mark.
 */
#include "ui/kvolinklabel.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// The style of the label: the style's own mark of the focused link (a
// dotted rectangle) is left out, the label draws the launcher's frame.
class NoLinkMarkStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // For the focus-indicator hint it hands back an empty character format, so the focused anchor
    // is not restyled; other hints go to the base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_TextControl_FocusIndicatorTextCharFormat) {
            if (auto* variant = qstyleoption_cast<QStyleHintReturnVariant*>(returnData))
                variant->variant = QTextCharFormat();
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The launcher's focus frame (as KvoWidget draws it), and its room around
// the link's text.
const QColor kFocusColour(255, 191, 71, 255);
constexpr qreal kFramePen = 3.0;
constexpr qreal kFrameGap = 2.5;

} // namespace

KvoLinkLabel::KvoLinkLabel(QWidget* parent)
    : QLabel(parent)
{
    auto* style = new NoLinkMarkStyle();
    // Parented to the label so it is deleted with it; setStyle does not take ownership.
    style->setParent(this);
    setStyle(style);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for the frame around links at the label's edges.
    setContentsMargins(5, 4, 5, 4);
}

QList<KvoLinkLabel::Link> KvoLinkLabel::links() const
{
    QList<Link> found;
    // The document that the label lays its text out in, and where it draws
    // it (as QLabel does: its contents, the text at the top).
    const auto* document = findChild<QTextDocument*>();
    // Without a text document among the label's children the list stays empty.
    if (!document)
        return found;
    const QPointF origin = QRectF(contentsRect()).adjusted(margin(), margin(), 0, 0).topLeft();
    QString lastHref;
    int lastEnd = -1;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!fragment.isValid() || !format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            // A link whose text has several formats comes in several
            // fragments.
            if (format.anchorHref() != lastHref || fragment.position() != lastEnd)
                found.append(Link{format.anchorHref(), {}});
            // lastHref and lastEnd let the next fragment join this link: "ab" at 10 to 12 and a
            // bold "c" at 12 with the same href make one link.
            lastHref = format.anchorHref();
            lastEnd = fragment.position() + fragment.length();
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            // A link wrapped over lines gets one rectangle per line it touches; lines it does not
            // reach give from >= to and are skipped.
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = qMax(start, line.textStart());
                const int to = qMin(end, line.textStart() + line.textLength());
                if (from >= to)
                    continue;
                const qreal left = line.cursorToX(from);
                const qreal right = line.cursorToX(to);
                // qMin and qAbs keep the width positive where right-to-left text puts to left of
                // from; the shift by the block's position and origin gives label coordinates.
                found.last().rects.append(QRectF(qMin(left, right), line.y(), qAbs(right - left), line.height())
                                              .translated(layout->position() + origin));
            }
        }
    }
    return found;
}

void KvoLinkLabel::selectLink(int index)
{
    m_focused = index;
    update();
}

bool KvoLinkLabel::focusNextPrevChild(bool next)
{
    const int target = m_focused + (next ? 1 : -1);
    // With three links and link 2 selected, Tab gives target 3, which fails the check, so the
    // selection clears and focus leaves the label.
    if (hasFocus() && m_focused >= 0 && target >= 0 && target < int(links().size())) {
        selectLink(target);
        return true;
    }
    // Past the first or the last link: on to the window's next stop.
    selectLink(-1);
    return QWidget::focusNextPrevChild(next);
}

void KvoLinkLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    const int count = int(links().size());
    if (count == 0)
        return;
    // Shift+Tab enters at the last link and Tab at the first; other reasons, such as a click, keep
    // an earlier selection that is still valid.
    if (event->reason() == Qt::BacktabFocusReason)
        selectLink(count - 1);
    else if (event->reason() == Qt::TabFocusReason || m_focused < 0 || m_focused >= count)
        selectLink(0);
    else
        selectLink(m_focused);
}

void KvoLinkLabel::focusOutEvent(QFocusEvent* event)
{
    QLabel::focusOutEvent(event);
    update();
}

void KvoLinkLabel::keyPressEvent(QKeyEvent* event)
{
    const QList<Link> all = links();
    // Only unmodified keys on a valid selection; anything else takes QLabel's own handling.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier && m_focused >= 0 && m_focused < all.size()) {
        emit linkActivated(all.at(m_focused).href);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void KvoLinkLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    const QList<Link> all = links();
    if (!hasFocus() || m_focused < 0 || m_focused >= all.size())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QBrush(kFocusColour, Qt::SolidPattern), kFramePen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // Each rectangle grows by kFrameGap sideways and half of it vertically: 40 by 16 becomes 45 by
    // 18.5, then toAlignedRect widens it to whole pixels.
    for (const QRectF& rect : all.at(m_focused).rects)
        painter.drawRect(rect.adjusted(-kFrameGap, -kFrameGap / 2, kFrameGap, kFrameGap / 2).toAlignedRect());
}
