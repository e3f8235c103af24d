#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace fotokml {

// The store cannot be opened, read or written; the text says which and where.
class PreferenceStoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user's persistent key-value preferences.
class PreferenceStore {
  public:
    virtual ~PreferenceStore() = default;

    // The text stored under `key`, or nothing when there is none. Throws PreferenceStoreError
    // when the store cannot be opened or the value under `key` is no text.
    virtual std::optional<QString> readText(const QString& key) = 0;

    // Stores `text` under `key` and returns once the store has taken it. Throws
    // PreferenceStoreError when the store cannot be opened or written; nothing is stored then.
    virtual void writeText(const QString& key, const QString& text) = 0;
};

}  // namespace fotokml
