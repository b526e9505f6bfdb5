#include "tests/support/build_paths.h"

namespace orvo::test {

const char* SourceDir() { return ORVO_TEST_SOURCE_DIR; }
const char* BinaryDir() { return ORVO_TEST_BINARY_DIR; }

}  // namespace orvo::test
