#include "desktop/window_record.h"

namespace brova::desktop {

WindowRecord main_window_record() {
  WindowRecord record;
  record.label = "main";
  record.title = "Brova";
  record.page = "index.html";
  record.width = 1080;
  record.height = 720;
  record.min_width = 760;
  record.min_height = 560;
  record.visible = false;  // start-up shows it once its setup step is done
  return record;
}

}  // namespace brova::desktop
