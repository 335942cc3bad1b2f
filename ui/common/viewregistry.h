#pragma once

namespace vorn {
// Makes every view class that layouts may name known to the layout loader:
// the custom button and combo, and the web view. Safe to call repeatedly.
void registerAllViews();
} // namespace vorn
