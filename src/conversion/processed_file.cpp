/*
 * Writes a photo's result into its record so that flag, status text, placemark and reason agree,
 * and derives the console line, the tallies and the German count texts from such data.
 */
#include "conversion/processed_file.h"

#include "conversion/utf8.h"

namespace fotokml {

void setOutcome(ProcessedFile& record, Outcome outcome, std::optional<Placemark> placemark,
                std::string failureReason) {
    record.outcome = outcome;
    record.success = outcome == Outcome::Written;
    // What does not belong to the outcome is cleared, so a record set a second time keeps no
    // placemark or reason from before.
    record.placemark = outcome == Outcome::Written ? std::move(placemark) : std::nullopt;
    record.failureReason = outcome == Outcome::Failed ? std::move(failureReason) : std::string();
    switch (outcome) {
        case Outcome::Written:
            record.message = kStatusSuccess;
            break;
        case Outcome::NoGeoData:
            record.message = kStatusNoGeoData;
            break;
        case Outcome::Failed:
            // Reads the record's reason, not the parameter, which has been moved from by now.
            record.message = kStatusFailurePrefix + QString::fromStdString(record.failureReason);
            break;
        case Outcome::Pending:
            record.message = kStatusPending;
            break;
    }
}

std::string failureLine(const ProcessedFile& record) {
    return "Fehler beim Verarbeiten von " + printableText(record.file) + ": " +
           record.failureReason;
}

OutcomeCounts countOutcomes(const std::vector<ProcessedFile>& files) {
    OutcomeCounts counts;
    for (const ProcessedFile& file : files) {
        switch (file.outcome) {
            case Outcome::Written:
                ++counts.written;
                break;
            case Outcome::NoGeoData:
                ++counts.noGeoData;
                break;
            case Outcome::Failed:
                ++counts.failed;
                break;
            case Outcome::Pending:
                ++counts.pending;
                break;
        }
    }
    return counts;
}

std::string countText(std::size_t n, const char* one, const char* many, bool grouped) {
    std::string digits = std::to_string(n);
    if (grouped) {
        // Works from the right, so that inserted dots do not shift the positions still to come:
        // 1234567 becomes 1234.567 at end 7, then 1.234.567 at end 4; end 1 stops the loop.
        for (std::size_t end = digits.size(); end > 3; end -= 3) {
            digits.insert(end - 3, 1, '.');
        }
    }
    return digits + ' ' + (n == 1 ? one : many);
}

}  // namespace fotokml
