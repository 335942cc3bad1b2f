#pragma once

namespace vorn {
// Makes the bundled assets (images, layouts, grid files) reachable under
// ":/assets/". Safe to call any number of times.
void initResources();
} // namespace vorn
