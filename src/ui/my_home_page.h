#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace fotokml {

class MyHomePageState;
struct PlatformServices;

// The application's one screen. It holds its fixed configuration, the title shown in its header
// bar; its data and the handlers of its controls live in its state. The name is fixed on purpose,
// as MyApp's is.
class MyHomePage : public QWidget {
    Q_OBJECT

  public:
    // `services` must outlive the page. A service may be missing (null) when it failed to become
    // ready at start-up; the features that need it then do nothing.
    MyHomePage(QString title, const PlatformServices& services, QWidget* parent = nullptr);
    ~MyHomePage() override;

    const QString& title() const { return title_; }
    MyHomePageState& state() { return *state_; }

  private:
    QString title_;
    // Destroyed before the child widgets, which its handlers and the running run refer to.
    std::unique_ptr<MyHomePageState> state_;
};

}  // namespace fotokml
