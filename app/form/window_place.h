// Where the main window opens: its designed place, moved into the monitor's
// work area when it would not fit there. Plain geometry, no window system.
#pragma once

struct ScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const ScreenRect&) const = default;
};

// Window (its frame at the designed place) moved as little as it takes to lie
// inside Area, keeping its size. A window larger than Area keeps its top-left
// corner in it, so its caption and menu stay reachable.
ScreenRect FitIntoArea(const ScreenRect& Window, const ScreenRect& Area);
