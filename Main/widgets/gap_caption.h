#pragma once
// A caption with a box inside it, such as "超时值 [5] sec": the caption's run of spaces
// marks where the box sits. The full caption stays the label's text; the part before the
// spaces is drawn left of the gap and the rest right of it, whatever the font's space width.

#include <QLabel>

class TGapCaption : public QLabel {
    Q_OBJECT
public:
    TGapCaption(const QString& caption, int gapWidth, QWidget* parent = nullptr);
    // Where the box goes, in the parent's coordinates, once the caption is placed.
    QRect gapGeometry() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString before() const;
    QString after() const;
    int gapWidth_;
};
