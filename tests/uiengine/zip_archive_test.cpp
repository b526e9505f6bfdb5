#include "uiengine/zip_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tests/support/host_file.h"

// The largest single allocation since the last reset, so a test can show that a lying entry
// never made the reader reserve what it claims. Every form the sanitizer runtime would
// otherwise provide is replaced, so memory is always freed by the family that allocated it.
namespace {
std::atomic<std::size_t> gLargestAllocation{0};
void* Allocate(std::size_t size) {
  std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return std::malloc(size ? size : 1);
}
}  // namespace
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// GCC, seeing operator new's malloc inlined, would take the matching free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using testing::HasSubstr;
using uiengine::ZipArchive;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A folder of its own for the files an archive is made from; removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo_zip_XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << path;
}

Bytes ReadFile(const fs::path& path) {
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  return orvo::test::ReadHostFile<Bytes>(path);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic bytes that deflate cannot shrink.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Runs `command` with Info-ZIP inside `dir` and returns the archive it wrote to out.zip.
Bytes MakeArchive(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.Path().string() + "' && " + command;
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return ReadFile(dir.Path() / "out.zip");
}

std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return Get16(b, at) | (std::uint32_t{Get16(b, at + 2)} << 16); }
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// Where the structures of an archive without comment are, found by walking it plainly.
std::size_t End(const Bytes& b) { return b.size() - 22; }
std::size_t Central(const Bytes& b, const std::string& name) {
  std::size_t at = Get32(b, End(b) + 16);
  for (int i = 0; i < Get16(b, End(b) + 10); ++i) {
    const std::size_t nameLength = Get16(b, at + 28);
    if (std::string(b.begin() + at + 46, b.begin() + at + 46 + nameLength) == name) return at;
    at += 46 + nameLength + Get16(b, at + 30) + Get16(b, at + 32);
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}
std::size_t Local(const Bytes& b, const std::string& name) { return Get32(b, Central(b, name) + 42); }
std::size_t Data(const Bytes& b, const std::string& name) {
  const std::size_t local = Local(b, name);
  return local + 30 + Get16(b, local + 26) + Get16(b, local + 28);
}

// ---------------------------------------------------------------------------------------------
// Archives as Info-ZIP writes them.

struct Made {
  const char* name;
  const char* command;
  std::uint16_t firstMethod;  // of readme.txt, the first entry
  bool firstHasDescriptor;
};

class InfoZipArchive : public testing::TestWithParam<Made> {};

TEST_P(InfoZipArchive, ReadsEveryEntryBack) {
  TempDir dir;
  std::string readme;
  for (int i = 0; i < 200; ++i) readme += "line " + std::to_string(i) + " of the skin readme\n";
  const std::map<std::string, Bytes> files = {
      {"readme.txt", Text(readme)},
      {"img/bkg.png", Noise(100000, 1)},
      {"layout/main.xml", Text(std::string(3000, ' ') + "<Window size=\"462,312\"/>")},
      {"empty.txt", {}},
  };
  for (const auto& [name, bytes] : files) WriteFile(dir.Path() / name, bytes);
  const Bytes zip = MakeArchive(dir, GetParam().command);

  ASSERT_EQ(Get32(zip, 0), 0x04034b50u);
  EXPECT_EQ(Get16(zip, 8), GetParam().firstMethod);
  EXPECT_EQ((Get16(zip, 6) & 8) != 0, GetParam().firstHasDescriptor);

  std::string error;
  const auto archive = ZipArchive::Open(zip, &error);
  ASSERT_TRUE(archive) << error;
  // zip writes the command line's order; each folder holds one file, so nothing depends on
  // the order the file system lists them.
  EXPECT_EQ(archive->Names(), (std::vector<std::string>{"readme.txt", "img/", "img/bkg.png", "layout/",
                                                        "layout/main.xml", "empty.txt"}));
  for (const auto& [name, bytes] : files) {
    const auto read = archive->Read(name, &error);
    ASSERT_TRUE(read) << name << ": " << error;
    EXPECT_TRUE(*read == bytes) << name;
  }
  const auto folder = archive->Read("img/", &error);
  ASSERT_TRUE(folder) << error;
  EXPECT_TRUE(folder->empty());

  EXPECT_TRUE(archive->Contains("layout/main.xml"));
  EXPECT_FALSE(archive->Contains("Layout/main.xml"));
  EXPECT_FALSE(archive->Contains("layout\\main.xml"));
  EXPECT_FALSE(archive->Contains("main.xml"));
  EXPECT_FALSE(archive->Read("layout/Main.xml", &error));
  EXPECT_EQ(error, "entry not found: layout/Main.xml");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, InfoZipArchive,
    testing::Values(Made{"Stored", "zip -q -r -0 out.zip readme.txt img layout empty.txt", 0, false},
                    Made{"BestCompression", "zip -q -r -9 out.zip readme.txt img layout empty.txt", 8, false},
                    // Writing to a pipe, zip cannot go back to fill in sizes and appends
                    // data descriptors instead.
                    Made{"Streamed", "zip -q -r -9 - readme.txt img layout empty.txt | cat > out.zip", 8, true},
                    Made{"WithComment",
                         "zip -q -r -9 out.zip readme.txt img layout empty.txt && "
                         "echo 'skin package PK' | zip -q -z out.zip",
                         8, false}),
    [](const testing::TestParamInfo<Made>& info) { return std::string(info.param.name); });

TEST(ZipArchive, FirstOfDuplicateNamesWins) {
  TempDir dir;
  WriteFile(dir.Path() / "a.txt", Text("first"));
  WriteFile(dir.Path() / "b.txt", Text("second"));
  Bytes zip = MakeArchive(dir, "zip -q -0 out.zip a.txt b.txt");
  // Rename b.txt to a.txt in its local and central headers.
  for (const std::size_t at : {Local(zip, "b.txt") + 30, Central(zip, "b.txt") + 46}) zip.at(at) = 'a';

  std::string error;
  const auto archive = ZipArchive::Open(zip, &error);
  ASSERT_TRUE(archive) << error;
  EXPECT_EQ(archive->Names(), std::vector<std::string>{"a.txt"});
  const auto read = archive->Read("a.txt", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, Text("first"));
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile archives: each mutation of a sound archive is refused with its reason,
// when opening or when reading `entry`.

struct Damage {
  const char* name;
  std::function<void(Bytes&)> mutate;
  const char* entry;
  const char* reason;
};

// data.txt is deflated, raw.bin stored.
Bytes SoundArchive(const TempDir& dir) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + ": skin text\n";
  WriteFile(dir.Path() / "data.txt", Text(text));
  WriteFile(dir.Path() / "raw.bin", Noise(1000, 2));
  return MakeArchive(dir, "zip -q -9 out.zip data.txt && zip -q -0 out.zip raw.bin");
}

class DamagedArchive : public testing::TestWithParam<Damage> {};

TEST_P(DamagedArchive, IsRefusedWithItsReason) {
  TempDir dir;
  Bytes zip = SoundArchive(dir);
  ASSERT_EQ(Get16(zip, Central(zip, "data.txt") + 10), 8);
  ASSERT_EQ(Get16(zip, Central(zip, "raw.bin") + 10), 0);
  {
    const auto sound = ZipArchive::Open(zip);
    ASSERT_TRUE(sound && sound->Read("data.txt") && sound->Read("raw.bin"));
  }

  GetParam().mutate(zip);
  std::string error;
  const auto archive = ZipArchive::Open(zip, &error);
  if (archive) {
    EXPECT_FALSE(archive->Read(GetParam().entry, &error));
  }
  EXPECT_THAT(error, HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, DamagedArchive,
    testing::Values(
        Damage{"Empty", [](Bytes& b) { b.clear(); }, "", "archive too small"},
        Damage{"RandomBytes", [](Bytes& b) { b = Noise(4096, 3); }, "", "no end of central directory"},
        Damage{"TruncatedToHalf", [](Bytes& b) { b.resize(b.size() / 2); }, "", "no end of central directory"},
        Damage{"OnlyTheEndRecord", [](Bytes& b) { b.erase(b.begin(), b.end() - 22); }, "", "bad central directory"},
        Damage{"CommentLengthLies", [](Bytes& b) { Put16(b, End(b) + 20, 1); }, "", "no end of central directory"},
        Damage{"DirectoryOffsetOutside", [](Bytes& b) { Put32(b, End(b) + 16, static_cast<std::uint32_t>(b.size())); },
               "", "bad central directory"},
        Damage{"DirectoryOffsetHuge", [](Bytes& b) { Put32(b, End(b) + 16, 0xFFFFFFF0); }, "", "bad central directory"},
        Damage{"DirectoryOffsetOffByOne", [](Bytes& b) { Put32(b, End(b) + 16, Get32(b, End(b) + 16) + 1); }, "",
               "bad central directory"},
        Damage{"DirectorySizeTooLarge", [](Bytes& b) { Put32(b, End(b) + 12, Get32(b, End(b) + 12) + 1); }, "",
               "bad central directory"},
        Damage{"DirectorySizeTooSmall", [](Bytes& b) { Put32(b, End(b) + 12, Get32(b, End(b) + 12) - 1); }, "",
               "bad central directory"},
        Damage{"DirectorySizeHuge", [](Bytes& b) { Put32(b, End(b) + 12, 0xFFFFFFF0); }, "", "bad central directory"},
        Damage{"EntryCountTooLarge",
               [](Bytes& b) {
                 Put16(b, End(b) + 8, 3);
                 Put16(b, End(b) + 10, 3);
               },
               "", "bad central directory"},
        Damage{"NameRunsPastDirectory", [](Bytes& b) { Put16(b, Central(b, "raw.bin") + 28, 0xFFFF); }, "",
               "bad central directory"},
        Damage{"Zip64EndLocator",
               [](Bytes& b) {
                 Bytes locator(20, 0);
                 Put32(locator, 0, 0x07064b50);
                 b.insert(b.end() - 22, locator.begin(), locator.end());
               },
               "", "zip64"},
        Damage{"Zip64EntryCount",
               [](Bytes& b) {
                 Put16(b, End(b) + 8, 0xFFFF);
                 Put16(b, End(b) + 10, 0xFFFF);
               },
               "", "zip64"},
        Damage{"MultiDisk", [](Bytes& b) { Put16(b, End(b) + 4, 1); }, "", "multi-disk"},
        Damage{"LocalHeaderOutside",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 42, static_cast<std::uint32_t>(b.size() - 10)); },
               "data.txt", "local header outside the archive: data.txt"},
        Damage{"LocalHeaderOffsetWrong", [](Bytes& b) { Put32(b, Central(b, "raw.bin") + 42, 1); }, "raw.bin",
               "bad local header: raw.bin"},
        Damage{"LocalExtraRunsPastEnd", [](Bytes& b) { Put16(b, Local(b, "raw.bin") + 28, 0xFFFF); }, "raw.bin",
               "entry data outside the archive: raw.bin"},
        Damage{"CompressedSizePastEnd",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 20, static_cast<std::uint32_t>(b.size())); },
               "data.txt", "entry data outside the archive: data.txt"},
        Damage{"CompressedSizeHuge", [](Bytes& b) { Put32(b, Central(b, "data.txt") + 20, 0xFFFFFFF0); }, "data.txt",
               "entry data outside the archive: data.txt"},
        Damage{"DeclaredSizeTooSmall",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 24, Get32(b, Central(b, "data.txt") + 24) - 1); },
               "data.txt", "entry inflates past its size: data.txt"},
        Damage{"DeclaredSizeZero", [](Bytes& b) { Put32(b, Central(b, "data.txt") + 24, 0); }, "data.txt",
               "entry inflates past its size: data.txt"},
        Damage{"DeclaredSizeTooLarge",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 24, Get32(b, Central(b, "data.txt") + 24) + 1); },
               "data.txt", "entry is shorter than its size: data.txt"},
        // 0b111: a final block of the reserved type 3.
        Damage{"CorruptDeflateStream", [](Bytes& b) { b.at(Data(b, "data.txt")) = 0x07; }, "data.txt",
               "corrupt deflate data in data.txt"},
        Damage{"DeflateStreamCutShort",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 20, Get32(b, Central(b, "data.txt") + 20) / 2); },
               "data.txt", "deflate data ends early in data.txt"},
        Damage{"CrcMismatchDeflated",
               [](Bytes& b) { Put32(b, Central(b, "data.txt") + 16, Get32(b, Central(b, "data.txt") + 16) ^ 1); },
               "data.txt", "crc mismatch in data.txt"},
        Damage{"CrcMismatchStored", [](Bytes& b) { b.at(Data(b, "raw.bin") + 500) ^= 0x40; }, "raw.bin",
               "crc mismatch in raw.bin"},
        Damage{"StoredSizesDisagree",
               [](Bytes& b) { Put32(b, Central(b, "raw.bin") + 24, Get32(b, Central(b, "raw.bin") + 24) - 1); },
               "raw.bin", "stored entry sizes disagree: raw.bin"},
        Damage{"Encrypted", [](Bytes& b) { b.at(Central(b, "data.txt") + 8) |= 1; }, "data.txt",
               "encrypted entry: data.txt"},
        Damage{"UnknownMethod", [](Bytes& b) { Put16(b, Central(b, "data.txt") + 10, 12); }, "data.txt",
               "unsupported compression method 12 in data.txt"},
        Damage{"Zip64EntrySize", [](Bytes& b) { Put32(b, Central(b, "raw.bin") + 20, 0xFFFFFFFF); }, "raw.bin",
               "zip64 entries are not supported: raw.bin"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// An entry that claims to be small and inflates to 50 MB, and one that claims 4 GB and holds
// a few kilobytes: both are refused without the reader ever allocating what they would need.
TEST(ZipArchive, LyingSizesCostNoMemory) {
  TempDir dir;
  WriteFile(dir.Path() / "zeros.bin", {});
  fs::resize_file(dir.Path() / "zeros.bin", 50u << 20);  // sparse: no 50 MB written to disk
  WriteFile(dir.Path() / "small.txt", Text(std::string(4000, 'x')));
  Bytes zip = MakeArchive(dir, "zip -q -9 out.zip zeros.bin small.txt");
  ASSERT_EQ(Get16(zip, Central(zip, "zeros.bin") + 10), 8);
  ASSERT_EQ(Get32(zip, Central(zip, "zeros.bin") + 24), 50u << 20);
  ASSERT_LT(zip.size(), 1u << 20);
  Put32(zip, Central(zip, "zeros.bin") + 24, 1000);
  Put32(zip, Central(zip, "small.txt") + 24, 0xFFFFFFF0);

  std::string error;
  const auto archive = ZipArchive::Open(zip, &error);
  ASSERT_TRUE(archive) << error;
  for (const char* name : {"zeros.bin", "small.txt"}) {
    gLargestAllocation = 0;
    EXPECT_FALSE(archive->Read(name, &error));
    EXPECT_LT(gLargestAllocation.load(), 1u << 20) << name;
    EXPECT_THAT(error, HasSubstr(name));
  }
}

}  // namespace
