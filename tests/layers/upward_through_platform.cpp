// Down to a layer the log layer may use, then up out of it.
#include "platform/../component/manifest.h"
