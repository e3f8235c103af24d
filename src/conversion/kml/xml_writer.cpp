/*
 * Holds XML elements as a tree of names, attributes and children and writes it as indented text.
 * The builder methods append in call order, store their strings unchanged and return the element
 * itself for chaining; document() writes the declaration, and appendTo() walks the tree
 * recursively. Normalising and escaping happen only in that walk: texts pass through normalizeText
 * and then escapeText, attribute values through escapeAttribute, CDATA content through neither.
 */
#include "conversion/kml/xml_writer.h"

#include "conversion/utf8.h"

namespace fotokml {

namespace detail {

namespace {

// ECMAScript's \s (WhiteSpace and LineTerminator): the same set without U+0085.
bool isCollapsedWhiteSpace(char32_t c) {
    return c != 0x85 && isWhiteSpace(c);
}

// XML 1.0, 2.2 Char: everything but these may stand in a document, literally or as a reference.
bool isForbiddenInXml(char32_t c) {
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

// An XML parser turns a literal tab, line feed or carriage return in an attribute into a space; a
// reference preserves it. Text needs none for these, since appendTo has already collapsed them.
bool isReferencedControl(char32_t c, bool inAttribute) {
    if (c >= 0x7F && c <= 0x9F) {
        return c != 0x85 || inAttribute;
    }
    return inAttribute && (c == 0x09 || c == 0x0A || c == 0x0D);
}

void appendReference(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "&#x";
    std::string digits;
    // Takes the lowest four bits first and puts each digit in front of the earlier ones, so 0x9F
    // gives "&#x9F;". The loop runs at least once, so even 0 would get a digit.
    do {
        digits.insert(digits.begin(), kHex[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    out += digits;
    out += ';';
}

// Printable ASCII that every escaping writes as it is.
bool isPlainAscii(unsigned char byte) {
    // ']' ends a run because "]]>" may start there; '>' alone is written as it is.
    return byte >= 0x20 && byte < 0x7F && byte != '&' && byte != '<' && byte != '"' && byte != ']';
}

std::string escape(std::string_view text, bool inAttribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of plain ASCII, most of every document, are copied without decoding.
        std::size_t plainEnd = pos;
        while (plainEnd < text.size() && isPlainAscii(static_cast<unsigned char>(text[plainEnd]))) {
            ++plainEnd;
        }
        if (plainEnd > pos) {
            out.append(text, pos, plainEnd - pos);
            pos = plainEnd;
            continue;
        }
        // XML forbids a literal "]]>" in text. The three characters are matched together before
        // ']' is decoded singly; a ']' that starts no such sequence goes through unchanged.
        if (!inAttribute && text.substr(pos, 3) == "]]>") {
            out += "]]&gt;";
            pos += 3;
            continue;
        }
        // The loop relies on decodeUtf8 to move pos past what it reads.
        const char32_t c = decodeUtf8(text, pos);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '"' && inAttribute) {
            out += "&quot;";
        } else if (isForbiddenInXml(c)) {
            appendUtf8(out, kReplacementCharacter);
        } else if (isReferencedControl(c, inAttribute)) {
            appendReference(out, c);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::string normalizeText(std::string_view text) {
    // Printable ASCII with single inner spaces is its own normal form (the common case).
    bool normal = !text.empty() && text.front() != ' ' && text.back() != ' ';
    for (std::size_t i = 0; normal && i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // text[i - 1] is read only at a space, and the first byte is not one, so i is at least 1
        // there.
        normal = byte >= 0x20 && byte < 0x7F && !(byte == ' ' && text[i - 1] == ' ');
    }
    if (normal) {
        return std::string(text);
    }
    // The outer white space is gone after this, so each run of white space left stands between
    // other characters: "a", tab, line feed, "b" becomes "a b".
    const std::u32string chars = decodeTrimmed(text);
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char32_t c : chars) {
        if (isCollapsedWhiteSpace(c)) {
            if (!inRun) {
                out += ' ';
            }
            inRun = true;
        } else {
            appendUtf8(out, c);
            inRun = false;
        }
    }
    return out;
}

std::string escapeText(std::string_view text) {
    return escape(text, false);
}

std::string escapeAttribute(std::string_view value) {
    return escape(value, true);
}

}  // namespace detail

XmlElement& XmlElement::attribute(std::string name, std::string value) {
    attributes_.emplace_back(std::move(name), std::move(value));
    return *this;
}

XmlElement& XmlElement::text(std::string text) {
    children_.push_back({Kind::Text, std::move(text), {}});
    return *this;
}

// The content is written as it stands, so it must not contain "]]>", which would end the section
// early.
XmlElement& XmlElement::cdata(std::string content) {
    children_.push_back({Kind::CData, std::move(content), {}});
    return *this;
}

XmlElement& XmlElement::element(XmlElement child) {
    // Not `{std::move(child)}`: a braced list would copy the whole subtree, at every level.
    Child entry{Kind::Element, {}, {}};
    entry.element.push_back(std::move(child));
    children_.push_back(std::move(entry));
    return *this;
}

std::string XmlElement::document() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendTo(out, 0);
    return out;
}

void XmlElement::appendTo(std::string& out, int depth) const {
    out += '<';
    out += name_;
    for (const auto& [name, value] : attributes_) {
        out += ' ';
        out += name;
        out += "=\"";
        out += detail::escapeAttribute(value);
        out += '"';
    }
    // What counts is the number of children, not their content: an element with one empty text is
    // written as "<name></name>".
    if (children_.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // A single element or CDATA child is enough to put all children on lines of their own.
    bool onlyTexts = true;
    for (const Child& child : children_) {
        onlyTexts = onlyTexts && child.kind == Kind::Text;
    }
    if (onlyTexts) {
        // Adjacent texts are joined with one space; texts that normalise to nothing are dropped.
        std::string joined;
        for (const Child& child : children_) {
            std::string normalized = detail::normalizeText(child.content);
            if (normalized.empty()) {
                continue;
            }
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += normalized;
        }
        // Escaping comes last, so that collapsing and joining see the characters themselves and
        // not their references.
        out += detail::escapeText(joined);
    } else {
        // At depth 1 the children are indented by four spaces and the end tag by two.
        const std::string childIndent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
        for (const Child& child : children_) {
            out += '\n';
            out += childIndent;
            switch (child.kind) {
                case Kind::Element:
                    child.element.front().appendTo(out, depth + 1);
                    break;
                case Kind::CData:
                    out += "<![CDATA[";
                    out += child.content;
                    out += "]]>";
                    break;
                case Kind::Text:
                    // Beside other kinds of children a text is not joined to its neighbours; one
                    // that normalises to nothing leaves a line of indentation only.
                    out += detail::escapeText(detail::normalizeText(child.content));
                    break;
            }
        }
        out += '\n';
        out.append(static_cast<std::size_t>(2 * depth), ' ');
    }
    out += "</";
    out += name_;
    out += '>';
}

}  // namespace fotokml
