/*
 * Builds the run handle on the already constructed list and queue.
 */
#include "conversion/run/conversion_run.h"

namespace fotokml {

ConversionRun::ConversionRun(RunObserver& observer) : handle_(files_, observer, queue_) {}

}  // namespace fotokml
