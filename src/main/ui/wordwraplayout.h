#pragma once

#include <QAbstractTextDocumentLayout>
#include <QList>
#include <QSizeF>
#include <QTextOption>

class QLabel;
class QTextBlock;
class QTextDocument;

// Lays out a plain-text document as a label shows it, but wraps lines at word
// boundaries and breaks a word inside only where it does not fit a line on
// its own (an address, a path, a digest), between whole characters as the
// text engine finds them. The text itself stays as it is: nothing is put
// into it, so that what the user selects and copies is the text.
//
// The size it gives the document is as wide as its widest line, and at
// least as wide as its widest word up to about 20 average characters: a
// label measured with it asks for room for its words, and gets narrower
// than a long word (an address) only where its window has no more room.
//
// A label that wraps its text lays it out in a document of its own once
// the user can select its text; install() gives that document this layout
// (see LayoutKeeper in the source for where the label keeps it).
class WordWrapLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT

public:
    explicit WordWrapLayout(QTextDocument* document);

    // Makes the label lay out its text with a WordWrapLayout, now and
    // whenever it builds its document again. The label shows plain text,
    // wraps it, and lets the user select it with the mouse at least (that is
    // what gives it its document).
    static void install(QLabel* label);

    // The width that the label would like for its text: that of its longest
    // line as the text itself breaks it, up to about 80 average characters
    // (where QLabel starts a text that wraps without a document), with the
    // label's margins; -1 for a label that does not lay its text out with a
    // WordWrapLayout. (A label's own size hint for a document that wraps is
    // about as wide as the text is tall, however wide its window may be.)
    static int preferredWidth(const QLabel* label);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    void layOut();
    // Lays the block's lines out `width` wide, wrapped as `mode` says, with
    // the block's top at `top`; returns the block's height.
    qreal layOutBlock(const QTextBlock& block, qreal top, qreal width, QTextOption::WrapMode mode);

    QSizeF size;
};
