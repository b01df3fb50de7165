// KMNU: the main menu.  Shows the date and time, the title box and the menu,
// reads answers until one is valid, and writes the request batch file of the
// chosen program ("$004.BAT") for the launcher.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace korv::menu {

// The date and time line for a broken-down local time:
// "Date: 2015-01-17   Time: 07:06:29".
std::string date_time_line(const std::tm& t);

// Writes the date and time line of the current local time.
void WTIME();

// 1 for "Q" or "q" (trailing blanks ignored); for "?" shows the user's
// manual and returns 1; 0 for anything else.
int MANUAL(std::string_view ANS);

// "$" + the program number in three digits + ".BAT".
std::string request_file_name(int IPGM);

// One run of the menu in the current (working) folder; returns the exit
// status: 0 for its own stops, nonzero at the end of the keyboard input or
// when the request batch file cannot be written.
int kmnu_run();

}  // namespace korv::menu
