#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "conversion/overview/overview_writer.h"
#include "conversion/processed_file.h"

namespace fotokml {

// The overview as a module of its own, loaded by a program that must not load Qt Gui and libzip
// before an overview is asked for (the batch command): one C entry point that calls
// writeOverview.
struct OverviewCall {
    const OverviewRequest* request = nullptr;
    const std::vector<ProcessedFile>* records = nullptr;
    std::stop_token stop;
    // What came of it: Written or Stopped, or `failed` with the German text of the failure.
    OverviewResult result = OverviewResult::Stopped;
    bool failed = false;
    std::string failure;
};

// The module's file name (beside the program, or in the program's library folder) and the name
// of its entry point.
inline constexpr const char* kOverviewModuleFile = "fotokml-overview.so";
inline constexpr const char* kOverviewEntryName = "fotokml_write_overview";

using OverviewEntry = void (*)(OverviewCall* call);

}  // namespace fotokml

extern "C" void fotokml_write_overview(fotokml::OverviewCall* call);
