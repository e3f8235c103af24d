#include "conversion/overview/overview_module.h"

#include <exception>

extern "C" void fotokml_write_overview(fotokml::OverviewCall* call) {
    // No exception leaves the module: the program that loaded it may not share its type
    // information.
    try {
        call->result = fotokml::writeOverview(*call->request, *call->records, call->stop);
    } catch (const std::exception& error) {
        call->failed = true;
        call->failure = error.what();
    } catch (...) {
        call->failed = true;
        call->failure = fotokml::kUnknownFailureReason;
    }
}
