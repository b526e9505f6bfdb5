// The log layer uses the platform layer: this compiles and links.
#include "log/logger.h"
#include "platform/text.h"

int OrvoLayerProbe() { return static_cast<int>(platform::Utf8ToWide("probe").size()); }
