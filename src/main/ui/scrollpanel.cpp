#include "ui/scrollpanel.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>

ScrollPanel::ScrollPanel(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel keeps the look of the window around it.
    viewport()->setAutoFillBackground(false);
}

ScrollPanel* ScrollPanel::wrap(QWidget* panel)
{
    QWidget* parent = panel->parentWidget();
    auto* scrollPanel = new ScrollPanel(parent);
    scrollPanel->setSizePolicy(panel->sizePolicy());
    if (parent && parent->layout())
        delete parent->layout()->replaceWidget(panel, scrollPanel);
    scrollPanel->setWidget(panel);
    return scrollPanel;
}

void ScrollPanel::updateAll(QWidget* window)
{
    const auto panels = window->findChildren<ScrollPanel*>();
    for (ScrollPanel* panel : panels)
        panel->updateGeometry();
}

void ScrollPanel::setShrinkable(QWidget* window, bool shrinkable)
{
    const auto panels = window->findChildren<ScrollPanel*>();
    for (ScrollPanel* panel : panels) {
        if (panel->shrinkable != shrinkable) {
            panel->shrinkable = shrinkable;
            // With its whole height the panel has nothing to scroll down to.
            // (A scroll bar shown once would narrow the content, which would
            // then be taller and keep the bar for good.)
            panel->setVerticalScrollBarPolicy(shrinkable ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            panel->updateGeometry();
        }
    }
}

QSize ScrollPanel::sizeHint() const
{
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
}

QSize ScrollPanel::minimumSizeHint() const
{
    // Room for the scroll bars and a little of the content.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return QSize(4 * bar, 4 * bar).boundedTo(sizeHint());
}

bool ScrollPanel::hasHeightForWidth() const
{
    return widget() != nullptr && !shrinkable;
}

int ScrollPanel::heightForWidth(int width) const
{
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::heightForWidth(width);
    // Narrower than the content can go: it scrolls sideways, below it the
    // scroll bar.
    const int minimumWidth = content->minimumSizeHint().width();
    const int contentWidth = qMax(width, minimumWidth);
    int height = content->hasHeightForWidth() ? content->heightForWidth(contentWidth) : content->sizeHint().height();
    if (height < 0)
        height = content->sizeHint().height();
    if (minimumWidth > width)
        height += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return height;
}

bool ScrollPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}
