// Into the log layer's own folder, then up out of it.
#include "log/../ui/main_wnd.h"
