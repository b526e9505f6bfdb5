# Libraries of the Windows build. Debian ships zlib for mingw-w64 (libz-mingw-w64-dev) and
# nlohmann-json as headers; pugixml has no mingw build, so its sources are compiled here
# from Debian's own source package (`apt-get source pugixml`, unpacked by ./run windows).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# Only the nlohmann folder of the build machine's headers: the whole of /usr/include would
# shadow the mingw headers.
set(ORVO_JSON_INCLUDE "${CMAKE_BINARY_DIR}/generated/json-include")
file(MAKE_DIRECTORY "${ORVO_JSON_INCLUDE}")
file(CREATE_LINK /usr/include/nlohmann "${ORVO_JSON_INCLUDE}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${ORVO_JSON_INCLUDE}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(ORVO_PUGIXML_SOURCE "" CACHE PATH "Unpacked Debian source package of pugixml")
if(NOT EXISTS "${ORVO_PUGIXML_SOURCE}/src/pugixml.cpp")
  message(FATAL_ERROR "Set ORVO_PUGIXML_SOURCE to the unpacked pugixml source package (./run windows does)")
endif()
add_library(pugixml STATIC "${ORVO_PUGIXML_SOURCE}/src/pugixml.cpp")
target_include_directories(pugixml SYSTEM PUBLIC "${ORVO_PUGIXML_SOURCE}/src")
add_library(pugixml::pugixml ALIAS pugixml)

# GoogleTest for the test programs that run under Wine, from Debian's googletest sources.
set(ORVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
enable_language(RC)
