#include "window_place.h"

#include <algorithm>

ScreenRect FitIntoArea(const ScreenRect& Window, const ScreenRect& Area) {
  // Pulled back over the right and bottom edges first, then never past the
  // left and top ones.
  const int Left = std::max(Area.Left, std::min(Window.Left, Area.Right - Window.Width()));
  const int Top = std::max(Area.Top, std::min(Window.Top, Area.Bottom - Window.Height()));
  return {Left, Top, Left + Window.Width(), Top + Window.Height()};
}
