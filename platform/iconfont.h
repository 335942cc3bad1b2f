#pragma once
#include <QFont>
#include <QString>

// The FontAwesome 4.7 icon font, drawn by code point.
namespace vorn::iconfont {
// Loads the font once (from the system's fonts-font-awesome); true when usable.
bool load();
QString family();
QFont font(int pointSize);
// The glyph of a code point, e.g. glyph(0xF090).
QString glyph(char32_t codePoint);
} // namespace vorn::iconfont
