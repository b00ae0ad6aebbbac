#include "ui/wordwraplayout.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <QtMath>

#include <limits>
#include <optional>

namespace {

// A line of a text that wraps is about this many average characters wide
// where the window has the room.
constexpr int kReadableLine = 80;

// Words up to about this many average characters wide keep a label from
// getting narrower than they are; longer ones (addresses, paths, digests)
// do not, and break inside where the label is narrower.
constexpr int kWholeWord = 20;

// Where a label keeps the document that this layout lays out. QLabel has no
// public way to it: a label whose text can be selected (or that shows rich
// text) lays the text out in a QTextDocument owned by a private text
// control, a child object of the label (so findChild finds the document).
// The label makes that control when it first needs it: when its text is
// set or its text can first be selected (setText, setTextInteractionFlags),
// or when it is polished. It keeps the control, and with it the document and
// its layout, as long as it shows text that can be selected, whatever text
// it is given; it deletes it when it is cleared (clear(), a picture instead
// of text) and makes a new one with its next text.
//
// WordWrapLayout::install gives the document the layout at once. The keeper
// catches a document that the label makes later, after a clear() and a
// setText() by other code: a new control comes as a child (its document is
// made inside its constructor, so it is looked for once the control is
// whole), and before the label is shown or painted.
class LayoutKeeper : public QObject
{
public:
    explicit LayoutKeeper(QLabel* label)
        : QObject(label)
    {
        setObjectName(QStringLiteral("wordWrapLayoutKeeper"));
        label->installEventFilter(this);
    }

    // Gives the label's document the layout, where it has another one.
    static void adopt(QLabel* label)
    {
        auto* document = label->findChild<QTextDocument*>();
        if (!document || qobject_cast<WordWrapLayout*>(document->documentLayout()))
            return;
        document->setDocumentLayout(new WordWrapLayout(document));
        // The label keeps the sizes it measured with the old layout until
        // its wrapping changes.
        label->setWordWrap(false);
        label->setWordWrap(true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* label = static_cast<QLabel*>(watched);
        switch (event->type()) {
        case QEvent::ChildAdded: {
            // A new text control, not yet whole: look once it is.
            QPointer<QLabel> guard(label);
            QTimer::singleShot(0, this, [guard] {
                if (guard)
                    adopt(guard);
            });
            break;
        }
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::Paint:
            adopt(label);
            break;
        default:
            break;
        }
        return false;
    }
};

// Where a line may break inside a word: between whole characters (grapheme
// clusters), as both of Qt's readings of the text allow. Qt's rules for
// some scripts (Thai, the Indic ones, ...) take the shared characters that
// follow a word of theirs (digits, enclosing and accent marks of no script,
// emoji) into that word and split them apart, a "7" from the circle around
// it; the Unicode default rules, applied to the text with every letter of
// a script stood in for by a plain one, keep such a character whole. A
// script's own clusters (a Thai vowel that stands after its consonant)
// only the script's rules know: they keep those whole.
class CharacterBoundaries
{
public:
    explicit CharacterBoundaries(const QString& text)
        : whole(text.size() + 1, true)
    {
        mark(text);
        mark(withPlainLetters(text));
    }

    bool at(int position) const { return whole.at(position); }

private:
    // Clears the positions that the text's grapheme rules do not break at.
    void mark(const QString& text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (int position = 1; position < text.size(); ++position) {
            finder.setPosition(position);
            if (!finder.isAtBoundary())
                whole[position] = false;
        }
    }

    // The text with each character of a script (not one shared by all,
    // nor a mark that takes the script of its base) replaced by a letter
    // of no script's own rules, of the same length.
    static QString withPlainLetters(const QString& text)
    {
        QString plain = text;
        for (int i = 0; i < plain.size(); ++i) {
            const bool pair = plain.at(i).isHighSurrogate() && i + 1 < plain.size() && plain.at(i + 1).isLowSurrogate();
            const char32_t code = pair ? QChar::surrogateToUcs4(plain.at(i), plain.at(i + 1)) : plain.at(i).unicode();
            const QChar::Script script = QChar::script(code);
            if (script != QChar::Script_Common && script != QChar::Script_Inherited) {
                if (pair) {
                    // MATHEMATICAL BOLD CAPITAL A: a letter of no script.
                    plain[i] = QChar::highSurrogate(0x1D400);
                    plain[i + 1] = QChar::lowSurrogate(0x1D400);
                } else {
                    plain[i] = QLatin1Char('a');
                }
            }
            if (pair)
                ++i;
        }
        return plain;
    }

    QList<bool> whole;
};

// The end of the line as it is laid out now.
int lineEnd(const QTextLine& line)
{
    return line.textStart() + line.textLength();
}

// Lays the line out at the narrowest width between `low` (too narrow) and
// `high` (wide enough) at which it reaches the position; returns that width.
qreal narrowestReaching(QTextLine& line, int position, qreal low, qreal high)
{
    // The text engine measures in 64ths of a pixel.
    constexpr qreal kStep = 1.0 / 64;
    while (high - low > kStep) {
        const qreal middle = (low + high) / 2;
        line.setLineWidth(middle);
        (lineEnd(line) >= position ? high : low) = middle;
    }
    line.setLineWidth(high);
    return high;
}

// The text engine broke a word that does not fit a line where its own rules
// let it (see CharacterBoundaries): the line ends instead after the last
// whole character that fits, or, where not even the first one fits, holds
// that one character, wider than the line. Returns the width at which the
// line is laid out now.
qreal keepCharactersWhole(QTextLine& line, qreal width, const CharacterBoundaries& boundaries, int textLength)
{
    const int start = line.textStart();
    const int end = lineEnd(line);
    if (end >= textLength || boundaries.at(end))
        return width;
    for (int position = end - 1; position > start; --position) {
        if (!boundaries.at(position))
            continue;
        const qreal narrower = narrowestReaching(line, position, 0, width);
        if (lineEnd(line) == position)
            return narrower;
    }
    // As wide as all the rest of the text, the line reaches its end.
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    const qreal widest = line.naturalTextWidth() + 1;
    for (int position = end + 1; position <= textLength; ++position) {
        if (position < textLength && !boundaries.at(position))
            continue;
        const qreal wider = narrowestReaching(line, position, width, widest);
        if (lineEnd(line) >= textLength || boundaries.at(lineEnd(line)))
            return wider;
    }
    return widest;
}

} // namespace

WordWrapLayout::WordWrapLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document)
{
}

void WordWrapLayout::install(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Only a label whose text can be selected lays its text out in a
    // document; one that cannot would wrap at spaces only.
    if (!(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)))
        label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
    if (!label->findChild<LayoutKeeper*>(QStringLiteral("wordWrapLayoutKeeper"), Qt::FindDirectChildrenOnly))
        new LayoutKeeper(label);
    LayoutKeeper::adopt(label);
}

int WordWrapLayout::preferredWidth(const QLabel* label)
{
    const auto* document = label->findChild<QTextDocument*>();
    if (!document || !qobject_cast<WordWrapLayout*>(document->documentLayout()))
        return -1;
    // The label fills its document when it first measures or paints it.
    (void)label->sizeHint();
    // Each line laid out by the text engine that wraps it, unwrapped.
    qreal widest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), document->defaultFont());
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::ManualWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::numeric_limits<int>::max() / 4);
            widest = qMax(widest, line.naturalTextWidth());
        }
        layout.endLayout();
    }
    const QTextFrameFormat frame = document->rootFrame()->frameFormat();
    const QMargins margins = label->contentsMargins();
    const qreal readable = QFontMetricsF(document->defaultFont()).averageCharWidth() * kReadableLine;
    // A pixel more than the text, for the rounding of layouts.
    return qCeil(qMin(widest, readable) + frame.leftMargin() + frame.rightMargin()) + 1 + margins.left()
        + margins.right() + 2 * label->margin();
}

void WordWrapLayout::draw(QPainter* painter, const PaintContext& context)
{
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const int start = block.position();
        const int end = start + block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& selection : context.selections) {
            const int from = qMax(selection.cursor.selectionStart(), start);
            const int to = qMin(selection.cursor.selectionEnd(), end);
            if (to <= from)
                continue;
            QTextLayout::FormatRange range;
            range.start = from - start;
            range.length = to - from;
            range.format = selection.format;
            selections.append(range);
        }
        layout->draw(painter, QPointF(), selections, context.clip);
        if (context.cursorPosition >= start && context.cursorPosition < end)
            layout->drawCursor(painter, QPointF(), context.cursorPosition - start);
    }
    painter->restore();
}

int WordWrapLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    // The line at the point's height; above the text the first, below it
    // the last.
    QTextBlock hitBlock;
    QTextLine hitLine;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (!hitLine.isValid() || point.y() >= layout->position().y() + line.y()) {
                hitBlock = block;
                hitLine = line;
            }
        }
    }
    if (!hitLine.isValid())
        return -1;
    const QPointF inLayout = point - hitBlock.layout()->position();
    if (accuracy == Qt::ExactHit && !hitLine.naturalTextRect().contains(inLayout))
        return -1;
    return hitBlock.position() + hitLine.xToCursor(inLayout.x());
}

int WordWrapLayout::pageCount() const
{
    return 1;
}

QSizeF WordWrapLayout::documentSize() const
{
    return size;
}

QRectF WordWrapLayout::frameBoundingRect(QTextFrame*) const
{
    return QRectF(QPointF(), size);
}

QRectF WordWrapLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (!block.isValid())
        return QRectF();
    const QTextLayout* layout = block.layout();
    return QRectF(layout->position(), layout->boundingRect().size());
}

void WordWrapLayout::documentChanged(int, int, int)
{
    const QSizeF old = size;
    layOut();
    if (size != old)
        emit documentSizeChanged(size);
    emit update(QRectF(0, 0, 1e9, 1e9));
}

void WordWrapLayout::layOut()
{
    QTextDocument* doc = document();
    const QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    const qreal textWidth = doc->textWidth();
    const QTextOption::WrapMode mode = doc->defaultTextOption().wrapMode();
    const bool wrap = textWidth >= 0 && mode != QTextOption::NoWrap && mode != QTextOption::ManualWrap;
    const qreal horizontal = frame.leftMargin() + frame.rightMargin();
    const auto widestLine = [doc] {
        qreal widest = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (int i = 0; i < block.layout()->lineCount(); ++i)
                widest = qMax(widest, block.layout()->lineAt(i).naturalTextWidth());
        }
        return widest;
    };

    // The widest word, each on a line of its own: the document claims that
    // width (up to a bound), so that a label asks for room for its words
    // and a word breaks only where the label cannot have that room.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        layOutBlock(block, 0, 0, QTextOption::WordWrap);
    const qreal wholeWords = qMin(widestLine(), QFontMetricsF(doc->defaultFont()).averageCharWidth() * kWholeWord);

    // Unwrapped, the lines are as wide as the widest of them (alignment
    // needs a width).
    qreal width = qMax<qreal>(0, textWidth - horizontal);
    if (!wrap) {
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            layOutBlock(block, 0, std::numeric_limits<int>::max() / 4, QTextOption::ManualWrap);
        width = widestLine();
    }

    qreal top = frame.topMargin();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        top += block.blockFormat().topMargin();
        top += layOutBlock(block, top, width,
                           wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
        top += block.blockFormat().bottomMargin();
    }
    size = QSizeF(qMax(widestLine(), wholeWords) + horizontal, top + frame.bottomMargin());
}

qreal WordWrapLayout::layOutBlock(const QTextBlock& block, qreal top, qreal width, QTextOption::WrapMode mode)
{
    QTextDocument* doc = document();
    const QTextBlockFormat format = block.blockFormat();
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(mode);
    option.setTextDirection(block.textDirection());
    Qt::Alignment alignment = option.alignment();
    if (format.hasProperty(QTextFormat::BlockAlignment))
        alignment = format.alignment();
    option.setAlignment(QStyle::visualAlignment(block.textDirection(), alignment));

    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    const qreal left = doc->rootFrame()->frameFormat().leftMargin() + format.leftMargin();
    const qreal lineWidth = qMax<qreal>(0, width - format.leftMargin() - format.rightMargin());
    // Only a text that breaks inside words needs to know where its
    // characters end.
    std::optional<CharacterBoundaries> boundaries;
    if (mode == QTextOption::WrapAtWordBoundaryOrAnywhere || mode == QTextOption::WrapAnywhere)
        boundaries.emplace(block.text());
    const int textLength = int(block.text().size());
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        qreal x = 0;
        if (boundaries) {
            // A line that ends earlier is aligned within the width the
            // others have.
            const qreal laidOut = keepCharactersWhole(line, lineWidth, *boundaries, textLength);
            if (laidOut < lineWidth) {
                if (option.alignment() & Qt::AlignRight)
                    x = lineWidth - laidOut;
                else if (option.alignment() & Qt::AlignHCenter)
                    x = (lineWidth - laidOut) / 2;
            }
        }
        line.setPosition(QPointF(x, height));
        height += line.height();
    }
    layout->endLayout();
    layout->setPosition(QPointF(left, top));
    return height;
}
