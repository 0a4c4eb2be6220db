// Titles of the console's program and main window.
#pragma once

inline constexpr const char* kAppTitle = "VexlonART";
inline constexpr const char* kMainCaption = "VexlonART Programmer Wizard";
