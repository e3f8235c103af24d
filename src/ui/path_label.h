#pragma once

#include <QLabel>

class QFontMetrics;

namespace fotokml {

// `path` shortened to `width` pixels so that its end stays whole: the first folder, "…" and as
// many of the last names as fit ("/Users/…/Urlaub 2023/Tag 3"); only a last name that does not
// fit alone is cut, in its middle. A text that fits is returned as it is.
QString elidePath(const QString& path, const QFontMetrics& metrics, int width);

// A label that shows its text, a path, on one line shortened by elidePath to the label's width;
// text() and the accessible name keep the whole path.
class PathLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace fotokml
