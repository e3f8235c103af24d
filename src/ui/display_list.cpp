#include "ui/display_list.h"

#include <algorithm>
#include <string_view>

#include "conversion/utf8.h"

namespace fotokml {

std::vector<std::uint32_t> displayOrder(const std::vector<ProcessedFile>& files) {
    // One pass over the records, which are many times the size of a position: the positions
    // without success from the front, the others from the back, which then end up reversed.
    std::vector<std::uint32_t> order(files.size());
    auto front = order.begin();
    auto back = order.end();
    for (std::size_t i = 0; i < files.size(); ++i) {
        *(files[i].success ? --back : front++) = static_cast<std::uint32_t>(i);
    }
    std::reverse(back, order.end());
    return order;
}

QString displayLine(const ProcessedFile& file) {
    if (file.success) {
        std::string_view name = file.file;
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
        }
        return QString::fromStdString(printableText(name)) + QLatin1Char(' ') + file.message;
    }
    return file.message + QLatin1Char(' ') + QString::fromStdString(printableText(file.file));
}

}  // namespace fotokml
