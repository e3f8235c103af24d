#pragma once

#include <string>
#include <string_view>

namespace fotokml {

// "file://" and the path with every piece between two "/" percent-encoded (RFC 3986, 3.3: the
// unreserved characters, the sub-delims, ":" and "@" stay; every other byte becomes %XX). The
// bytes of the path are encoded as they are, so a name that is not valid UTF-8 still names the
// right file. "." and ".." pieces are removed as RFC 3986, 5.2.4 prescribes.
std::string fileUri(std::string_view path);

}  // namespace fotokml
