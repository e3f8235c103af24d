#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fotokml {

// Memory that the photos under way at once may take together, beyond what each needs anyway: a
// photo whose Exif block must be read into memory of its own (a HEIF item, a PNG or WebP chunk,
// the directories of a TIFF file) reserves it here first, and waits while the photos before it
// hold too much. Limits per photo bound one photo; this bounds the threads of a run together.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t bytes) : capacity_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held until it goes.
    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation() { release(); }

      private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release();

        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Reserves `bytes`, waiting until they are free. A request larger than the whole budget waits
    // until nothing else is held, and then holds it all. A holder never asks for more while it
    // holds, so every wait ends once the photos under way have finished their reading.
    Reservation reserve(std::uint64_t bytes);

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const std::uint64_t capacity_;
    std::uint64_t held_ = 0;
};

// The budget of the Exif reading of this process, shared by every run.
MemoryBudget& exifMemoryBudget();

}  // namespace fotokml
