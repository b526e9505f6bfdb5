// orvo-stamp's reading of the file it is asked to stamp or list: the PE headers and the
// certificate table, the header checksum over the whole file, and the walk over the
// configuration blocks at its end in both modes. A damaged image is refused with
// stamp::Failure, which the command reports as one sentence: that is an outcome. The walk
// as the installer must accept exactly the blocks the installer's own reader returns, and
// judge each the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/payload.h"
#include "tests/fuzz/fuzz_files.h"
#include "tools/stamp/block_walk.h"
#include "tools/stamp/host_file.h"
#include "tools/stamp/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = orvo::fuzz::ScratchFolder() / "target.exe";
  orvo::fuzz::WriteHostFile(path, data, size);
  const stamp::HostFile file = stamp::HostFile::OpenForReading(path.string());

  try {
    if (const auto image = stamp::ReadPeImage(file)) {
      (void)stamp::ComputePeChecksum(file, image->checksumOffset);
      if (const auto& table = image->certificates) {
        if (table->end() > size || table->entriesEnd > table->end()) __builtin_trap();
      }
    }
  } catch (const stamp::Failure&) {
  }
  for (const auto mode : {stamp::WalkMode::AsInstaller, stamp::WalkMode::Structure}) {
    const stamp::BlockWalk walk = stamp::WalkBlocks(file, mode);
    if (walk.endOffset > size) __builtin_trap();
  }

  const stamp::BlockWalk walk = stamp::WalkBlocks(file, stamp::WalkMode::AsInstaller);
  bool sizeKnown = false;
  const auto documents = config::ReadExternDocuments(orvo::fuzz::WriteInPrefix(L"installer.exe", data, size), &sizeKnown);
  std::size_t next = 0;
  for (const stamp::FoundBlock& block : walk.blocks) {
    if (!block.accepted()) continue;
    if (next == documents.size()) __builtin_trap();
    const auto& document = documents[next++];
    if (block.document.type() != document.type() ||
        config::ExternDocumentProblem(block.document) != config::ExternDocumentProblem(document)) {
      __builtin_trap();
    }
  }
  if (next != documents.size()) __builtin_trap();
  return 0;
}
