#include "conversion/processed_file.h"

namespace fotokml {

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

}  // namespace fotokml
