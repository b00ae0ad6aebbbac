#pragma once

#include <QColor>
#include <QLabel>

#include "kvowidget.h"

// A link drawn as HTML in a chosen colour. With a checked text it is a
// show/hide toggle: each activation flips it and swaps text and arrow.
class KvoHyperlinkButton : public QLabel, private KvoWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString checkedText READ checkedText WRITE setCheckedText NOTIFY checkedTextChanged)
    Q_PROPERTY(QString href READ href WRITE setHref NOTIFY hrefChanged)
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY toggled)

public:
    KvoHyperlinkButton(const QString& text, QWidget* parent = nullptr);
    explicit KvoHyperlinkButton(QWidget* parent = nullptr);

    // The plain text shown while unchecked; the label itself holds HTML.
    QString text() const;
    QString checkedText() const;
    void setCheckedText(const QString& checkedText);
    QString href() const;
    void setHref(const QString& href);
    bool isChecked() const;
    void setChecked(bool checked);
    void setColor(QColor color);

    // A disabled link is plain black text; only these two rebuild the HTML.
    void setEnabled(bool enabled);
    void setDisabled(bool disabled);

signals:
    void textChanged(QString newText);
    void checkedTextChanged(QString newCheckedText);
    void toggled(bool newValue);
    void hrefChanged(QString newHref);

public slots:
    void setText(const QString& text);
    void onLinkActivated(QString link);

protected:
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void updateHtml();

    QString text_;
    QString checkedText_;
    bool checked_ = false;
    QString href_;
    QColor color_{0, 101, 179, 255};
};
