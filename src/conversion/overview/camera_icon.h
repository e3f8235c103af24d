#pragma once

#include <string>

namespace fotokml {

// The overview's placemark icon as a PNG file: a camera on a round white ground with a pointer at
// its top, so that an icon turned to a photo's direction (IconStyle heading) shows where the
// camera looked. Drawn with QPainter into a QImage; no display is needed.
std::string cameraIconPng();

// Its edge in pixels (the icon is square).
inline constexpr int kCameraIconSize = 48;

}  // namespace fotokml
