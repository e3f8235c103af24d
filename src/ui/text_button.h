#pragma once

#include <QPushButton>

namespace fotokml {

// A secondary action drawn in the manner of Material Design 3's text button: its label in the
// scheme's primary colour with no fill, a faint pill of that colour under the mouse and while
// pressed, and ringed in the primary colour when it has the keyboard focus (Fusion draws no focus
// on a flat button). Return and Enter press it when it has the focus.
class TextButton : public QPushButton {
    Q_OBJECT

  public:
    explicit TextButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace fotokml
