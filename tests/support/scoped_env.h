#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace fotokml::testing {

// Sets an environment variable for the life of the object and restores the old value (or its
// absence) afterwards, also when an assertion leaves the test early. A change of TZ takes effect
// at once (tzset).
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) {
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
        ::tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
        ::tzset();
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace fotokml::testing
