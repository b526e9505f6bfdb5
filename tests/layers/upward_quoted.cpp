// The log layer may not use the component layer.
#include "component/manifest.h"
