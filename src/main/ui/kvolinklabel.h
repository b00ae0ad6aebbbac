#pragma once

#include <QLabel>
#include <QList>
#include <QRectF>

// A label of rich text with links in it (a sentence that links documents).
// Each link is a stop of the keyboard focus of its own, and the label is no
// stop besides them: Tab reaches the first link, Backtab the last. The link
// that has the focus shows the launcher's focus frame; Return or Space
// activates it (linkActivated). Links also work with the mouse.
class KvoLinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit KvoLinkLabel(QWidget* parent = nullptr);

    // The link that has the focus (its index among the label's links), -1
    // for none.
    int focusedLink() const { return m_focused; }

protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Link
    {
        QString href;
        QList<QRectF> rects; // one for each line it takes, in the label's coordinates
    };
    QList<Link> links() const;
    // Puts the keyboard on the link `index` (none for -1). The label keeps
    // that link itself and never moves QLabel's own keyboard link: QLabel
    // moves that one step by step, and a step past its last link moves the
    // focus on to the next widget, out of the label while it takes the
    // focus.
    void selectLink(int index);

    int m_focused = -1;
};
