#pragma once

#include <QPushButton>

namespace fotokml {

// The screen's main action, drawn in the manner of Material Design 3's filled button: a raised
// pill in the scheme's primary colour with its label in the colour on primary, lighter and raised
// higher under the mouse, darker and flat while pressed, and ringed in the primary colour when it
// has the keyboard focus. Return and Enter press it when it has the focus.
class PrimaryButton : public QPushButton {
    Q_OBJECT

  public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace fotokml
