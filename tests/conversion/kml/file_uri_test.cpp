#include "conversion/kml/file_uri.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace fotokml {
namespace {

struct UriCase {
    // Becomes the last part of the test's name, as in Encoding/FileUriTest.EncodesPath/space, so
    // it must be unique within its group and consist of letters, digits or underscores.
    const char* name;
    // A std::string rather than a C string because the nulByte case carries a zero byte: it passes
    // the length 10 explicitly, where a C string would stop after "/a/b".
    std::string path;
    const char* uri;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of UriCase.
// Printing the name alone keeps the raw bytes of some paths out of the parameter's printed form.
void PrintTo(const UriCase& c, std::ostream* out) {
    *out << c.name;
}

class FileUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(FileUriTest, EncodesPath) {
    EXPECT_EQ(fileUri(GetParam().path), GetParam().uri);
}

// Each piece between two "/" is percent-encoded except for the path-segment characters of
// RFC 3986, 3.3; the bytes are encoded as they stand.
INSTANTIATE_TEST_SUITE_P(
    Encoding, FileUriTest,
    testing::Values(
        UriCase{"plain", "/home/anna/IMG_0001.JPG", "file:///home/anna/IMG_0001.JPG"},
        UriCase{"root", "/IMG_0001.jpg", "file:///IMG_0001.jpg"},
        UriCase{"pathSegmentCharactersKept", "/a/-._~!$&'()*+,;=:@.jpg",
                "file:///a/-._~!$&'()*+,;=:@.jpg"},
        UriCase{"space", "/Urlaub 2023/a b.jpg", "file:///Urlaub%202023/a%20b.jpg"},
        UriCase{"percent", "/a/100%.jpg", "file:///a/100%25.jpg"},
        UriCase{"reservedOutsideSegments", "/a/[x]?#\"<>\\^`{|}.jpg",
                "file:///a/%5Bx%5D%3F%23%22%3C%3E%5C%5E%60%7B%7C%7D.jpg"},
        UriCase{"umlaut", "/M\xC3\xBCnchen/\xC3\xBC.jpg", "file:///M%C3%BCnchen/%C3%BC.jpg"},
        UriCase{"invalidUtf8Bytes", "/a/\xFF\x80.jpg", "file:///a/%FF%80.jpg"},
        UriCase{"controlCharacters", std::string("/a/\x01\n\x7F.jpg"), "file:///a/%01%0A%7F.jpg"},
        UriCase{"nulByte", std::string("/a/b\0c.jpg", 10), "file:///a/b%00c.jpg"},
        UriCase{"emptyPieceKept", "/a//b.jpg", "file:///a//b.jpg"},
        UriCase{"trailingSlash", "/a/b/", "file:///a/b/"}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

// "." and ".." pieces go as RFC 3986, 5.2.4 (remove_dot_segments) prescribes: a ".." takes the
// piece before it but never the root, and a trailing dot piece leaves the folder's "/". A batch
// run over "../x" lists such paths.
INSTANTIATE_TEST_SUITE_P(
    DotSegments, FileUriTest,
    testing::Values(
        UriCase{"dotInside", "/a/./b.jpg", "file:///a/b.jpg"},
        UriCase{"dotDotInside", "/a/b/../c.jpg", "file:///a/c.jpg"},
        UriCase{"batchOverParentFolder", "/home/anna/../x/IMG.jpg", "file:///home/x/IMG.jpg"},
        UriCase{"twoDotDots", "/a/b/c/../../d.jpg", "file:///a/d.jpg"},
        UriCase{"dotDotThenDot", "/a/b/.././c.jpg", "file:///a/c.jpg"},
        UriCase{"dotDotAtRoot", "/../a.jpg", "file:///a.jpg"},
        UriCase{"moreDotDotsThanFolders", "/a/../../../b.jpg", "file:///b.jpg"},
        UriCase{"onlyDotDot", "/..", "file:///"}, UriCase{"trailingDot", "/a/b/.", "file:///a/b/"},
        UriCase{"trailingDotDot", "/a/b/..", "file:///a/"},
        UriCase{"trailingDotDotToRoot", "/a/..", "file:///"},
        UriCase{"dotDotTakesEmptyPiece", "/a//../b.jpg", "file:///a/b.jpg"},
        UriCase{"dotsInNamesKept", "/a/..b/c../.../.d.jpg", "file:///a/..b/c../.../.d.jpg"},
        UriCase{"encodedAfterResolving", "/a b/../c d/./e.jpg", "file:///c%20d/e.jpg"}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fotokml
