#pragma once
// The checkout and the build folder the tests were built from. Every test file is compiled
// with ORVO_SOURCE_DIR and ORVO_BINARY_DIR standing for these calls, and the programs and
// files the build makes for a test (ORVO_DISTSERVER_EXE and the like) for BuiltFile calls;
// a file that uses one of them includes this header.
// Only build_paths.cpp holds the paths themselves: no other object names the checkout, so a
// compiler cache serves the same objects to every clone wherever it lies.
namespace orvo::test {

const char* SourceDir();
const char* BinaryDir();

// BinaryDir()/relative; the text lives as long as the process.
const char* BuiltFile(const char* relative);

}  // namespace orvo::test
