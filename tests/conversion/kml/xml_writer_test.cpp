/*
 * Checks the XML writer from its text helpers up to a whole document. The helpers are tried alone
 * first: one tidies white space, two escape strings for element text and for attribute values. The
 * last test then builds a small tree and compares its full layout, where element text comes out
 * trimmed while CDATA keeps its spaces and markup.
 */
#include "conversion/kml/xml_writer.h"

#include <gtest/gtest.h>

namespace fotokml {
namespace {

struct TextCase {
    const char* input;
    const char* normalized;
};

TEST(XmlText, NormalizesWhiteSpace) {
    // Literals are split after hex escapes because an escape swallows the hex digits that follow:
    // "\x01b" would be one character, not two. Inner runs of white space shrink to one space and
    // those at the ends go, so blank text ends up empty.
    const TextCase cases[] = {
        {"Wald  und Wiese ", "Wald und Wiese"},
        {"Wald und Wiese ", "Wald und Wiese"},
        {"   ", ""},
        {"", ""},
        {"\t a \n\r b \xE3\x80\x80", "a b"},
        // U+0085 is trimmed at the ends but is no \s inside a text.
        {"\xC2\x85"
         "a\xC2\x85"
         "b\xC2\x85",
         "a\xC2\x85"
         "b"},
        {"a\xC2\xA0\xE2\x80\x83"
         "b",
         "a b"},
        {"\xEF\xBB\xBF"
         "bom",
         "bom"},
        {"a\x0B\x0C"
         "b",
         "a b"},
        // Not white space: U+001C..U+001F and U+200B stay.
        {"a\x1C"
         "b\xE2\x80\x8B"
         "c",
         "a\x1C"
         "b\xE2\x80\x8B"
         "c"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(detail::normalizeText(c.input), c.normalized) << c.input;
    }
}

TEST(XmlText, EscapesText) {
    // Here normalized holds the escaped text. A cut-off sequence such as E2 82 gives one U+FFFD,
    // but ED A0 80 gives three: A0 cannot follow ED in UTF-8, so each byte is a piece of its own.
    const TextCase cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c > d"},
        {"x]]>y", "x]]&gt;y"},
        {"]]]>", "]]]&gt;"},
        {"\"quotes\" 'kept'", "\"quotes\" 'kept'"},
        {"\x7F\xC2\x80\xC2\x84\xC2\x85\xC2\x86\xC2\x9F", "&#x7F;&#x80;&#x84;\xC2\x85&#x86;&#x9F;"},
        // Forbidden in XML 1.0 even as references: replaced.
        {"a\x01"
         "b\x08"
         "c\x1F"
         "d",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"
         "d"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Not UTF-8: each ill-formed piece becomes U+FFFD.
        {"a\xFF"
         "b\xC3"
         "c\xE2\x82",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"B\xC3\xA4ume \xF0\x9F\x93\xB7", "B\xC3\xA4ume \xF0\x9F\x93\xB7"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(detail::escapeText(c.input), c.normalized) << c.input;
    }
}

TEST(XmlText, EscapesAttributeValues) {
    EXPECT_EQ(detail::escapeAttribute("a\"b&c<d>e'f"), "a&quot;b&amp;c&lt;d>e'f");
    // An XML parser turns raw line ends and tabs in an attribute into spaces; written as
    // references they survive.
    EXPECT_EQ(detail::escapeAttribute("\n\r\t"), "&#xA;&#xD;&#x9;");
    EXPECT_EQ(detail::escapeAttribute("\xC2\x85]]>"), "&#x85;]]>");
    EXPECT_EQ(detail::escapeAttribute("\x01"), "\xEF\xBF\xBD");
}

TEST(XmlWriter, LaysOutTree) {
    XmlElement root("root");
    XmlElement mixed("mixed");
    // The blank middle piece adds nothing, not even a second space: the three calls give "one
    // two".
    mixed.text(" one ").text("   ").text("two");
    XmlElement data("data");
    data.cdata(" kept <as> is ");
    root.attribute("a", "1 & 2")
        .element(XmlElement("empty"))
        .element(std::move(mixed))
        .element(std::move(data));
    EXPECT_EQ(root.document(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root a=\"1 &amp; 2\">\n"
              "  <empty/>\n"
              "  <mixed>one two</mixed>\n"
              "  <data>\n"
              "    <![CDATA[ kept <as> is ]]>\n"
              "  </data>\n"
              "</root>");
}

}  // namespace
}  // namespace fotokml
