// The log layer may not use the component layer, whatever the brackets.
#include <component/manifest.h>
