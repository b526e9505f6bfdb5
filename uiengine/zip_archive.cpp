/*
 * Parses a zip archive held in a caller's buffer without copying it. Open searches backward for
 * the end record and rejects zip64 and multi-disk layouts. It then walks the central directory
 * into Entry records and builds byName_, a name-sorted index that keeps one entry per name. Find
 * binary-searches that index, and Contains, Names and Read build on it. Read reaches an entry's
 * data through its local header, copies or inflates it, and checks the CRC-32; failures return
 * nullopt with a reason in the optional error string.
 */
#include "uiengine/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace uiengine {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Fixed lengths of each record before its variable name, extra and comment fields.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The archive comment length is a 16-bit field, which bounds how far back the end record can sit.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// In the zip format, an all-ones 32-bit field means the real value lives in zip64 extra data.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Deflate cannot expand data by more than this factor, so a true stream never needs more.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Callers check the bounds first.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  // Little-endian, as every zip field is stored.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// Whether [offset, offset + length) lies inside `size` bytes; no sum that could wrap.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Example: offset 10, length 5, size 14 gives 5 <= 4, false; the subtraction only runs once
  // offset <= size, so it cannot wrap.
  return offset <= size && length <= size - offset;
}

template <typename T>
std::optional<T> Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

// Owns a raw-inflate stream.
class Inflater {
 public:
  // Negative window bits select raw deflate with no zlib header, which is how zip stores entries;
  // ok_ makes the destructor end only a stream that really started.
  Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  // Copies are deleted because two owners of one z_stream would both call inflateEnd on it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool Ok() const { return ok_; }
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Inflates `in` into exactly `size` bytes. Output stops at size + 1 bytes, and the buffer only
// grows as output arrives, so a lying size costs no more memory than the data really holds.
std::optional<std::vector<std::uint8_t>> Inflate(std::span<const std::uint8_t> in, std::uint32_t size,
                                                 const std::string& name, std::string* error) {
  using Bytes = std::vector<std::uint8_t>;
  Inflater inflater;
  if (!inflater.Ok()) return Fail<Bytes>(error, "cannot start inflating " + name);
  z_stream& z = inflater.Stream();
  z.next_in = const_cast<Bytef*>(in.data());  // zlib does not write through next_in
  z.avail_in = static_cast<uInt>(in.size());  // at most a 32-bit compressed size

  // One byte past the stated size, so a stream that overshoots is caught rather than silently cut.
  const std::uint64_t limit = std::uint64_t{size} + 1;
  const std::uint64_t plausible = std::uint64_t{in.size()} * kMaxDeflateRatio + 64;
  // The first buffer is the smallest of the limit, what the input could expand to, and 1 MiB; for
  // example 100 compressed bytes of a 10-byte entry start with 11 bytes.
  Bytes out(static_cast<std::size_t>(std::min({limit, plausible, std::uint64_t{1} << 20})));
  std::size_t produced = 0;
  bool ended = false;
  while (!ended) {
    // A full buffer doubles, capped at limit; once full at limit the loop stops with produced =
    // size + 1, which the check below rejects.
    if (produced == out.size()) {
      if (out.size() >= limit) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{out.size()} * 2)));
    }
    // avail_out is a uInt, so one call is given at most that much room.
    const std::size_t room = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc == Z_BUF_ERROR && z.avail_out != 0) {
      return Fail<Bytes>(error, "deflate data ends early in " + name);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail<Bytes>(error, "corrupt deflate data in " + name);
    }
  }
  if (produced > size) return Fail<Bytes>(error, "entry inflates past its size: " + name);
  if (produced < size) return Fail<Bytes>(error, "entry is shorter than its size: " + name);
  out.resize(produced);
  return out;
}

}  // namespace

std::optional<ZipArchive> ZipArchive::Open(std::span<const std::uint8_t> bytes, std::string* error) {
  const std::size_t total = bytes.size();
  if (total < kEndSize) return Fail<ZipArchive>(error, "archive too small");

  // The end record is the last thing in the archive but for its comment, whose length it states.
  std::optional<std::size_t> end;
  // Lowest start the end record can have when the comment is as long as allowed; 0 for archives
  // shorter than that.
  const std::size_t lowest = total - std::min(total, kMaxCommentSize + kEndSize);
  // Tests every start from total - 22 down to lowest inclusive; the post-decrement form avoids
  // unsigned wrap below zero.
  for (std::size_t at = total - kEndSize + 1; at-- > lowest;) {
    // The comment-length field must reach exactly to the end of the buffer; e.g. total 100 and a
    // record at 78 needs a length of 0, which rejects signature bytes found inside a comment.
    if (U32(bytes, at) == kEndSignature && U16(bytes, at + 20) == total - at - kEndSize) {
      end = at;
      break;
    }
  }
  if (!end) return Fail<ZipArchive>(error, "no end of central directory record");

  const std::uint16_t disk = U16(bytes, *end + 4);
  const std::uint16_t directoryDisk = U16(bytes, *end + 6);
  const std::uint16_t countOnDisk = U16(bytes, *end + 8);
  const std::uint16_t count = U16(bytes, *end + 10);
  const std::uint32_t directorySize = U32(bytes, *end + 12);
  const std::uint32_t directoryOffset = U32(bytes, *end + 16);
  // A zip64 locator sits immediately before the end record.
  if ((*end >= kEnd64LocatorSize && U32(bytes, *end - kEnd64LocatorSize) == kEnd64LocatorSignature) ||
      count == 0xFFFF || directorySize == kZip64Marker || directoryOffset == kZip64Marker) {
    return Fail<ZipArchive>(error, "zip64 archives are not supported");
  }
  if (disk != 0 || directoryDisk != 0 || countOnDisk != count) {
    return Fail<ZipArchive>(error, "multi-disk archives are not supported");
  }
  // The directory must end at or before the end record itself.
  if (!Within(directoryOffset, directorySize, *end)) return Fail<ZipArchive>(error, "bad central directory");

  ZipArchive archive;
  archive.bytes_ = bytes;
  // Bounded by what directorySize could hold, so a large stated count does not force a large
  // reservation.
  archive.entries_.reserve(std::min<std::size_t>(count, directorySize / kCentralSize));
  const auto directory = bytes.subspan(directoryOffset, directorySize);
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!Within(at, kCentralSize, directory.size()) || U32(directory, at) != kCentralSignature) {
      return Fail<ZipArchive>(error, "bad central directory");
    }
    const std::size_t nameLength = U16(directory, at + 28);
    // Summed in size_t from three 16-bit lengths, so it cannot overflow.
    const std::size_t recordSize = kCentralSize + nameLength + U16(directory, at + 30) + U16(directory, at + 32);
    if (!Within(at, recordSize, directory.size())) return Fail<ZipArchive>(error, "bad central directory");
    Entry entry;
    entry.flags = U16(directory, at + 8);
    entry.method = U16(directory, at + 10);
    entry.crc = U32(directory, at + 16);
    entry.compressedSize = U32(directory, at + 20);
    entry.size = U32(directory, at + 24);
    entry.localHeaderOffset = U32(directory, at + 42);
    // Name bytes are kept exactly as stored; lookups compare them byte for byte.
    entry.name.assign(reinterpret_cast<const char*>(directory.data() + at + kCentralSize), nameLength);
    archive.entries_.push_back(std::move(entry));
    at += recordSize;
  }
  // A directory size that disagrees with its records means one of the two lies.
  if (at != directory.size()) return Fail<ZipArchive>(error, "bad central directory");

  auto& index = archive.byName_;
  const auto& entries = archive.entries_;
  index.resize(entries.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
  // Stable sorting keeps equal names in directory order; e.g. names a, b, a at 0, 1, 2 sort to 0,
  // 2, 1 and unique leaves 0, 1.
  std::stable_sort(index.begin(), index.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].name < entries[b].name; });
  index.erase(std::unique(index.begin(), index.end(),
                          [&](std::size_t a, std::size_t b) { return entries[a].name == entries[b].name; }),
              index.end());
  return archive;
}

const ZipArchive::Entry* ZipArchive::Find(std::string_view name) const {
  // Valid only because byName_ is sorted by name and holds no duplicates.
  const auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                                   [&](std::size_t i, std::string_view n) { return entries_[i].name < n; });
  if (it == byName_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

bool ZipArchive::Contains(std::string_view name) const { return Find(name) != nullptr; }

std::vector<std::string> ZipArchive::Names() const {
  std::vector<std::string> names;
  names.reserve(byName_.size());
  for (const Entry& entry : entries_) {
    // Keeps an entry only if it is the one Find resolves to, dropping later duplicates while
    // staying in directory order.
    if (Find(entry.name) == &entry) names.push_back(entry.name);
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> ZipArchive::Read(std::string_view name, std::string* error) const {
  using Bytes = std::vector<std::uint8_t>;
  const Entry* entry = Find(name);
  if (!entry) return Fail<Bytes>(error, "entry not found: " + std::string(name));
  const std::string& n = entry->name;
  // Names ending in a slash are directories and read as empty without further checks.
  if (n.ends_with('/')) return Bytes{};
  if (entry->flags & kFlagEncrypted) return Fail<Bytes>(error, "encrypted entry: " + n);
  if (entry->method != kMethodStored && entry->method != kMethodDeflated) {
    return Fail<Bytes>(error, "unsupported compression method " + std::to_string(entry->method) + " in " + n);
  }
  if (entry->compressedSize == kZip64Marker || entry->size == kZip64Marker ||
      entry->localHeaderOffset == kZip64Marker) {
    return Fail<Bytes>(error, "zip64 entries are not supported: " + n);
  }

  // The local header repeats the name and may carry a different extra field; only its lengths
  // matter, to find where the data starts. Sizes come from the central directory, so data
  // descriptors need no reading.
  const std::size_t local = entry->localHeaderOffset;
  if (!Within(local, kLocalSize, bytes_.size())) return Fail<Bytes>(error, "local header outside the archive: " + n);
  if (U32(bytes_, local) != kLocalSignature) return Fail<Bytes>(error, "bad local header: " + n);
  // Data starts after the local header's own name and extra lengths, summed in 64 bits so it
  // cannot wrap.
  const std::uint64_t dataStart = std::uint64_t{local} + kLocalSize + U16(bytes_, local + 26) + U16(bytes_, local + 28);
  if (!Within(dataStart, entry->compressedSize, bytes_.size())) {
    return Fail<Bytes>(error, "entry data outside the archive: " + n);
  }
  const auto data = bytes_.subspan(static_cast<std::size_t>(dataStart), entry->compressedSize);

  std::optional<Bytes> out;
  if (entry->method == kMethodStored) {
    // Stored data has no compression, so differing sizes mean the directory is inconsistent.
    if (entry->compressedSize != entry->size) return Fail<Bytes>(error, "stored entry sizes disagree: " + n);
    out.emplace(data.begin(), data.end());
  } else {
    // Inflate fills in error itself on failure.
    out = Inflate(data, entry->size, n, error);
    if (!out) return out;
  }
  // crc32 takes a uInt length; feed it in pieces so no size is truncated.
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t done = 0; done < out->size();) {
    // Pieces of 1 GiB fit in uInt on any platform zlib supports.
    const std::size_t piece = std::min<std::size_t>(out->size() - done, 1u << 30);
    crc = crc32(crc, out->data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  // Checked after full decoding, so corrupt data is refused even when its length is right.
  if (crc != entry->crc) return Fail<Bytes>(error, "crc mismatch in " + n);
  return out;
}

}  // namespace uiengine
