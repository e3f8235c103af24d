#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace fotokml {

// A failure of one file operation. Its text names the step, the path and the operating system's
// reason in German, e.g. "Datei „/a/b.kml“ kann nicht geschrieben werden: Kein Speicherplatz auf
// dem Gerät"; the run shows that text to the user as it stands.
class FileError : public std::runtime_error {
  public:
    FileError(std::string_view what, std::string_view path, std::string_view reason);

    // The reason part alone (for tests and logs).
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// The steps that a FileError names; %1 stands for the path.
inline constexpr const char* kOpenStep = "Datei %1 kann nicht geöffnet werden";
inline constexpr const char* kReadStep = "Datei %1 kann nicht gelesen werden";
inline constexpr const char* kCreateStep = "Datei %1 kann nicht angelegt werden";
inline constexpr const char* kWriteStep = "Datei %1 kann nicht geschrieben werden";
inline constexpr const char* kReplaceStep = "Datei %1 kann nicht ersetzt werden";
inline constexpr const char* kRefuseStep = "Datei %1 wird nicht geschrieben";
inline constexpr const char* kModificationTimeStep =
    "Änderungszeit von %1 kann nicht gelesen werden";

// The operating system's reason for errno value `error`, in German where we know the wording.
std::string systemErrorText(int error);

}  // namespace fotokml
