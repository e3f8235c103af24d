/*
 * Sets the page's title and then creates the state that works on the page.
 */
#include "ui/my_home_page.h"

#include "ui/my_home_page_state.h"

namespace fotokml {

MyHomePage::MyHomePage(QString title, const PlatformServices& services, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    setWindowTitle(title_);
    state_ = std::make_unique<MyHomePageState>(*this, services);
}

// Defined here, where MyHomePageState is complete, as unique_ptr needs that to delete it.
MyHomePage::~MyHomePage() = default;

}  // namespace fotokml
