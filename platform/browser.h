#pragma once
#include <QUrl>

// The external browser.
namespace vorn::browser {
// Hands the address to the desktop's browser; false when the desktop refused
// it (nobody has to read the result).
bool open(const QUrl &url);
} // namespace vorn::browser
