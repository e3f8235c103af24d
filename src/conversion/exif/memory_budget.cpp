/*
 * Counts the bytes held by all live reservations under one mutex. reserve() blocks until a request
 * fits, and releasing a Reservation returns its bytes and wakes the waiters.
 */
#include "conversion/exif/memory_budget.h"

#include <algorithm>
#include <utility>

namespace fotokml {

namespace {

// Several times the largest Exif block of a real photo, and small beside any machine's memory.
constexpr std::uint64_t kExifMemoryBudgetBytes = 128ull * 1024 * 1024;

}  // namespace

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Gives back the bytes already held first; overwriting them would leave held_ too high for
        // good.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

void MemoryBudget::Reservation::release() {
    if (budget_ == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(budget_->mutex_);
        budget_->held_ -= bytes_;
    }
    // Waiters want different amounts, so all of them must recheck.
    budget_->freed_.notify_all();
    budget_ = nullptr;
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes) {
    // Without this cap, a request above capacity_ would wait forever.
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return held_ + bytes <= capacity_; });
    held_ += bytes;
    return Reservation(this, bytes);
}

MemoryBudget& exifMemoryBudget() {
    static MemoryBudget budget(kExifMemoryBudgetBytes);
    return budget;
}

}  // namespace fotokml
