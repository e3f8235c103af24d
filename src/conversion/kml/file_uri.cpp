#include "conversion/kml/file_uri.h"

#include <vector>

namespace fotokml {

namespace {

bool isPathSegmentCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
    return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string fileUri(std::string_view path) {
    // Split into pieces, resolving "." and ".." as RFC 3986 removes dot segments.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view piece = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool last = end == std::string_view::npos;
        if (piece == ".") {
            if (last) {
                pieces.emplace_back();
            }
        } else if (piece == "..") {
            // The first piece is never removed, so "/../b" stays at the root and gives "/b".
            if (pieces.size() > 1) {
                pieces.pop_back();
            }
            if (last) {
                pieces.emplace_back();
            }
        } else {
            pieces.push_back(piece);
        }
        if (last) {
            break;
        }
        start = end + 1;
    }

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + path.size() * 3);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            uri += '/';
        }
        for (const char ch : pieces[i]) {
            // Without the cast a byte from 0x80 up could be negative and index outside kHex; 0xE9
            // gives "%E9".
            const auto byte = static_cast<unsigned char>(ch);
            if (isPathSegmentCharacter(byte)) {
                uri += ch;
            } else {
                uri += '%';
                uri += kHex[byte >> 4];
                uri += kHex[byte & 0xF];
            }
        }
    }
    return uri;
}

}  // namespace fotokml
