/*
 * Converts between UTF-8 bytes and code points, and builds validation, trimming and display text
 * on top of that. decodeUtf8 is the one decoder: the functions that read text loop over it until
 * `pos` reaches the end, so they agree on what counts as ill-formed. Bad input cannot stall such a
 * loop, because a call moves `pos` on by at least one byte.
 */
#include "conversion/utf8.h"

namespace fotokml {

// `pos` must be less than text.size(): the lead byte is read before any bounds check.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byteAt = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t c = 0;
    // The range allowed for the next continuation byte. Some leads narrow it for the second byte:
    // E0 80..9F would be an overlong form of a value below U+0800, and ED A0..BF would be a
    // surrogate.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        ++pos;
        return kReplacementCharacter;
    }
    ++pos;
    for (int i = 1; i < length; ++i) {
        if (pos >= text.size()) {
            return kReplacementCharacter;
        }
        const unsigned char next = byteAt(pos);
        // The offending byte is not consumed, so the next call starts with it: C3 41 gives U+FFFD
        // and then 'A'.
        if (next < low || next > high) {
            return kReplacementCharacter;
        }
        low = 0x80;
        high = 0xBF;
        // Six payload bits per continuation byte: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
        c = (c << 6) | (next & 0x3F);
        ++pos;
    }
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // A U+FFFD that really stands in the text is valid; its own three bytes tell it from a
        // decoding error.
        if (decodeUtf8(text, pos) == kReplacementCharacter &&
            text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::u32string decodeTrimmed(std::string_view text) {
    std::u32string chars;
    // The byte count is an upper bound, as a code point takes at least one byte.
    chars.reserve(text.size());
    forEachCodePoint(text, [&chars](char32_t c) { chars.push_back(c); });
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && isWhiteSpace(chars[begin])) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(chars[end - 1])) {
        --end;
    }
    return chars.substr(begin, end - begin);
}

std::string printableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    forEachCodePoint(text, [&shown](char32_t c) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        appendUtf8(shown, control ? kReplacementCharacter : c);
    });
    return shown;
}

}  // namespace fotokml
