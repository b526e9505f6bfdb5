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
# Warnings are errors in our own code only: a new compiler's view of another project's
# sources must not break the build.
target_compile_options(pugixml PRIVATE -Wno-error)

# GoogleTest for the test programs that run under Wine, from Debian's googletest sources.
set(ORVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
enable_language(RC)

# Delay-import libraries for the system DLLs that are not KnownDLLs and that the code calls
# directly (WinHTTP, BCrypt, GDI+): each DLL is loaded on the first call, through
# platform/win32/system_library.cpp, from System32 only. The executable's import table then
# names KnownDLLs only (tests/windows/dll_imports.sh checks it). Other such DLLs (DbgHelp,
# IP Helper) are not linked at all: LoadSystemLibrary and GetProcAddress.
# orvo_delay::<name> is made at configure time from mingw-w64's import library lib<name>.a.
#
# Only for headers that do not declare their functions dllimport: ld drops the jump stub of
# an import-library member whose function is called only through __imp_, and in a
# delay-import member that stub is the loader the IAT slot points to, so such a call jumps to
# address 0. cmake/check-delay-stubs.sh fails the link of OrvoDownloader when that happens.
set(ORVO_DELAY_DLLS winhttp bcrypt gdiplus)
set(delay_dir "${CMAKE_BINARY_DIR}/delay-import")
file(MAKE_DIRECTORY "${delay_dir}")
foreach(dll IN LISTS ORVO_DELAY_DLLS)
  find_library(ORVO_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED NO_CACHE)
  set(delay_lib "${delay_dir}/lib${dll}_delay.a")
  if("${ORVO_IMPORT_LIB_${dll}}" IS_NEWER_THAN "${delay_lib}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${delay_lib}")
    execute_process(COMMAND "${CMAKE_NM}" "${ORVO_IMPORT_LIB_${dll}}" OUTPUT_VARIABLE symbols
      COMMAND_ERROR_IS_FATAL ANY)
    # A function has its code thunk "_Name@N" besides "__imp__Name@N"; data exports, which
    # cannot be delay-loaded, have only the latter and are left out.
    string(REGEX MATCHALL "[^\n]* T _[^\n]*" code "${symbols}")
    set(def "LIBRARY ${dll}.dll\nEXPORTS\n")
    foreach(line IN LISTS code)
      string(REGEX REPLACE ".* T _" "" name "${line}")
      if(NOT name MATCHES "^_" AND symbols MATCHES "I __imp__${name}\n")
        string(APPEND def "${name}\n")
      endif()
    endforeach()
    file(WRITE "${delay_dir}/${dll}.def" "${def}")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" --kill-at --input-def "${delay_dir}/${dll}.def"
      --dllname ${dll}.dll --output-delaylib "${delay_lib}" COMMAND_ERROR_IS_FATAL ANY)
    # Some import libraries also hold plain objects (GDI+'s cached generic fonts and
    # formats): copied as they are.
    execute_process(COMMAND "${CMAKE_NM}" -A -g --defined-only "${ORVO_IMPORT_LIB_${dll}}"
      OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]*:[0-9a-f]+ [BDR] [^\n]*" data "${defined}")
    set(members "")
    foreach(line IN LISTS data)
      string(REGEX REPLACE "^.*\\.a:([^:]+):.*$" "\\1" member "${line}")
      list(APPEND members "${member}")
    endforeach()
    list(REMOVE_DUPLICATES members)
    foreach(member IN LISTS members)
      execute_process(COMMAND "${CMAKE_AR}" x "${ORVO_IMPORT_LIB_${dll}}" "${member}"
        WORKING_DIRECTORY "${delay_dir}" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND "${CMAKE_AR}" rs "${delay_lib}" "${delay_dir}/${member}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
  add_library(orvo_delay::${dll} STATIC IMPORTED)
  set_target_properties(orvo_delay::${dll} PROPERTIES IMPORTED_LOCATION "${delay_lib}")
  list(APPEND ORVO_DELAY_LIBS "${delay_lib}")
endforeach()
