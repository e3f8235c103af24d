#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fotokml {

// A small XML element tree and the one text layout that fotokml writes: the declaration on its own
// line, then one element per line, indented by two spaces per level; an element whose children are
// all texts stays on one line; an element without children is closed with "/>".
class XmlElement {
  public:
    explicit XmlElement(std::string name) : name_(std::move(name)) {}

    XmlElement& attribute(std::string name, std::string value);
    XmlElement& text(std::string text);
    XmlElement& cdata(std::string content);
    XmlElement& element(XmlElement child);

    // The document: `<?xml version="1.0" encoding="UTF-8"?>`, a line feed and this element as the
    // root. No line feed follows the root's end tag.
    std::string document() const;

    // Appends this element to `out` as written at nesting level `depth` (the root is at 0): from
    // its start tag to its end tag; the line break and indentation before it are the caller's. A
    // document too large to be held as one tree is written child by child this way.
    void appendTo(std::string& out, int depth) const;

  private:
    enum class Kind { Element, Text, CData };
    struct Child {
        Kind kind;
        std::string content;              // text or CDATA content
        std::vector<XmlElement> element;  // exactly one element for Kind::Element
    };

    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<Child> children_;
};

namespace detail {

// Text content before escaping: trims Unicode white space and turns every inner run of white
// space (ECMAScript \s: the same set without U+0085) into one space.
std::string normalizeText(std::string_view text);

// Escaping for text content ("&", "<", "]]>") and for attribute values (quote, "&", "<", line
// feed, carriage return, tab). Control characters U+007F..U+009F (but U+0085 in text) are written
// as character references. Characters that XML 1.0 does not allow at all (U+0001..U+001F but for
// tab, line feed and carriage return, U+FFFE, U+FFFF) and bytes that are not valid UTF-8 become
// U+FFFD, so that every file stays well-formed.
std::string escapeText(std::string_view text);
std::string escapeAttribute(std::string_view value);

}  // namespace detail

}  // namespace fotokml
