// KMNU1: asks the user to confirm the uninstallation and deletes the request
// batch file "$173.BAT" when the answer is U or u.
#pragma once

namespace korv::menu {

// One run in the current (working) folder; returns the exit status: 0 for
// its own stops, nonzero at the end of the keyboard input or when "$173.BAT"
// cannot be found or deleted on confirmation.
int kmnu1_run();

}  // namespace korv::menu
