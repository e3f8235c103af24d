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

// An ASCII letter in lower case; any other byte as it is.
inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Unicode's White_Space characters (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and U+FEFF.
bool isWhiteSpace(char32_t c);

// The code points of `text` without white space at either end.
std::u32string decodeTrimmed(std::string_view text);

template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        visit(decodeUtf8(text, pos));
    }
}

// A text (a path, a library's message) as it may be shown to a person or printed on the console:
// invalid UTF-8 sequences and control characters become U+FFFD, so that a hostile file name can
// neither break the UTF-8 of a message nor send control sequences to a terminal.
std::string printableText(std::string_view text);

}  // namespace fotokml
