// Test pictures written as PNG files (the splash window's image).
#pragma once

#include <string>

namespace mnsupport {

struct Rgb {
  int r, g, b;
};

// Writes a w x h PNG at 72 dpi (so its size in points is w x h): the top half
// in `top`, the bottom half in `bottom`.
bool WritePng(const std::string &path, int w, int h, Rgb top, Rgb bottom);

}  // namespace mnsupport
