#include "display_list.h"

#include <string_view>

#include "file_error.h"

namespace fotokml {

std::vector<std::uint32_t> displayOrder(const std::vector<ProcessedFile>& files) {
    std::vector<std::uint32_t> order;
    order.reserve(files.size());
    for (const bool success : {false, true}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].success == success) {
                order.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    return order;
}

QString displayLine(const ProcessedFile& file) {
    if (file.success) {
        std::string_view name = file.file;
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
        }
        return QString::fromStdString(displayPath(name)) + QLatin1Char(' ') + file.message;
    }
    return file.message + QLatin1Char(' ') + QString::fromStdString(displayPath(file.file));
}

}  // namespace fotokml
