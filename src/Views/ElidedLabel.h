#pragma once

#include <QLabel>

// A one-line label whose text may be of any length: it never asks for more width than it is
// given, draws the text shortened in the middle and shows the whole of it as a tooltip.
// text() and what assistive tools read stay the whole text; "Copiar" in its context menu
// copies the whole text too, never the shortened one.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ElidedLabel)

    void setText(const QString &text);
    // What is drawn at the present width.
    QString shownText() const;
    // Puts the whole text on the clipboard.
    void copy() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
