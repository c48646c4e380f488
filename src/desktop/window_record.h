#pragma once
// The configuration record of a window: what the shell creates it from, and
// re-creates it from after it was closed.
#include <string>

namespace brova::desktop {

struct WindowRecord {
  std::string label;
  std::string title;
  std::string page;  // a file of the embedded page table ("index.html")
  int width = 800;   // logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;  // at creation
  bool resizable = true;
  bool file_drops = true;  // dropped files reach the page as drag-and-drop events
};

// The program's one window: "main", "Brova", 1080×720, at least 760×560,
// created hidden, showing "index.html".
WindowRecord main_window_record();

}  // namespace brova::desktop
