#pragma once
// Log lines of the pipeline carry the source and function names of the installer's main
// window, whose operations these are, whatever the C++ file is.
#include "log/logger.h"

#define COMPONENT_LOG(level, module, file, function) ::LogLine((level), (module), (file), (function), __LINE__)
