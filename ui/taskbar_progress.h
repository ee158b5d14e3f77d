#pragma once

#include <windows.h>
#include <shobjidl.h>

#include "base/unique_resource.h"

namespace corvane {

// The progress a window's taskbar button shows. Needs component services on the calling thread; where the shell
// offers no taskbar list, nothing shows and one Debug line says so.
class TaskbarProgress {
  public:
    // Shows done of total on the window's button.
    void Show(HWND window, int done, int total);
    // Takes the progress off the button.
    void Clear(HWND window);

  private:
    ITaskbarList3* List();

    UniqueCom<ITaskbarList3> list_;
    bool tried_ = false;
};

}  // namespace corvane
