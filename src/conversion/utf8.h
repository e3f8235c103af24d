#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fotokml {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point of UTF-8 from `text` at `pos` and advances `pos`. A byte sequence that is
// not well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) gives
// U+FFFD for each maximal ill-formed subpart, as Unicode 15 §3.9 recommends.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

void appendUtf8(std::string& out, char32_t c);

bool isValidUtf8(std::string_view text);

template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        visit(decodeUtf8(text, pos));
    }
}

}  // namespace fotokml
