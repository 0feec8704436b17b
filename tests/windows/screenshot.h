// Screenshots of windows for the Display* suites, kept in $MORVEX_ARTIFACTS.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Writes the window as it is on the screen as a 24-bit BMP. Returns the number of distinct
// colours seen (up to 16), so the caller can tell a blank capture.
size_t SaveScreenshot(HWND window, const std::string& path);

// `name` in the artifacts folder (the current folder when none is set).
std::string ArtifactPath(const char* name);
