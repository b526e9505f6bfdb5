/*
 * Generate gathers three factors (the adapter address as hex, the disk serial, model and firmware,
 * and the CPU brand) and fingerprints each with MD5. It then opens or creates the profile and lets
 * CheckProfile decide whether the stored id may be reused. Otherwise the id is the MD5 of the
 * adapter and disk texts, plus the brand only when CheckProfile asks for an upgrade.
 * RewriteProfile then replaces the profile with that id and the current fingerprints; ProfileFile
 * owns the open handle throughout.
 */
#include "report/seq_id_generator.h"

#include <optional>

#include "platform/cpu_brand.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/hex.h"
#include "platform/known_folders.h"
#include "platform/md5.h"
#include "platform/text.h"
#include "report/hdd_fetcher.h"
#include "report/mac_fetcher.h"
#include "report/private_profile.h"

namespace KDMacID {

namespace {

constexpr std::uint64_t kProfileReadLimit = 64 * 1024;
// The value is read as into a 33-byte buffer: 32 hex digits plus the terminating zero. A longer
// config1 is therefore cut to 32 characters and still passes the length check.
constexpr std::size_t kValueBuffer = 33;

// The print fields hold MD5 text; diskPrint and brandPrint stay empty when their factor is
// missing, and that empty text is what gets stored.
struct Factors {
  std::string adapterText;
  bool hasDisk = false;
  std::string diskText;
  bool hasBrand = false;
  std::string brand;
  std::string adapterPrint, diskPrint, brandPrint;
};

std::string Md5Text(const std::string& text) { return platform::HexMd5(text.data(), text.size()); }

// "%2x" on two characters: leading blanks skipped, then one or two hex digits.
std::optional<unsigned> ParsePair(char first, char second) {
  const char pair[2] = {first, second};
  std::size_t at = 0;
  while (at < 2 && (pair[at] == ' ' || pair[at] == '\t')) ++at;
  unsigned value = 0;
  bool any = false;
  for (; at < 2 && platform::HexDigitValue(pair[at]) >= 0; ++at) {
    value = value * 16 + static_cast<unsigned>(platform::HexDigitValue(pair[at]));
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

struct ProfileFile {
  std::wstring path;
  std::optional<platform::File> file;
  bool existed = false;
};

// A folder that already exists counts as ready, and so does an access-denied error; the later file
// open decides whether the profile is usable.
bool FolderReady(const std::wstring& path) {
  if (platform::CreateDirectory(path)) return true;
  const auto error = platform::GetLastError();
  return error == platform::win::kErrorAlreadyExists || error == platform::win::kErrorAccessDenied;
}

// Only a file-not-found error leads to creating the file. Any other failure leaves no file, so the
// id is computed but not stored. The existed flag separates a profile to check from a newly
// created empty one.
ProfileFile OpenProfile() {
  ProfileFile profile;
  std::wstring folder = platform::GetKnownFolder(platform::KnownFolder::RoamingAppData);
  if (folder.empty()) return profile;
  if (folder.back() != L'\\') folder += L'\\';
  folder += L"Vormak";
  if (!FolderReady(folder)) return profile;
  folder += L"\\Pronsync";
  if (!FolderReady(folder)) return profile;
  profile.path = folder + L"\\GlobalMgr.db";
  using platform::File;
  profile.file = File::Open(profile.path, File::Access::ReadWrite, File::Disposition::OpenExisting);
  if (profile.file) {
    profile.existed = true;
  } else if (platform::GetLastError() == platform::win::kErrorFileNotFound) {
    profile.file = File::Open(profile.path, File::Access::ReadWrite, File::Disposition::CreateAlways);
  }
  return profile;
}

std::string ReadProfileText(platform::File& file) {
  std::uint64_t size = 0;
  // An oversized or unreadable profile reads as empty text, which has no config1, so the check
  // fails and the profile is rewritten.
  if (!file.Size(&size) || size > kProfileReadLimit) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  std::uint32_t read = 0;
  if (!file.ReadAt(0, text.data(), static_cast<std::uint32_t>(size), &read)) return {};
  text.resize(read);
  return text;
}

struct Check {
  bool accepted = false;
  bool upgrade = false;
  std::array<std::uint8_t, 16> id{};
};

Check CheckProfile(const std::string& text, const Factors& now) {
  const PrivateProfile profile(text);
  const std::string config1 = profile.GetString("Profile", "config1", "", kValueBuffer);
  const std::string config2 = profile.GetString("Profile", "config2", "", kValueBuffer);
  const std::string config3 = profile.GetString("Profile", "config3", "", kValueBuffer);
  const std::string config4 = profile.GetString("Profile", "config4", "", kValueBuffer);
  const int config5 = profile.GetInt("Profile", "config5", 0);

  Check check;
  using platform::EqualsNoCase;
  // When no brand is available now and none is stored, both fingerprints are empty and compare
  // equal.
  const bool matched = EqualsNoCase(config4, now.brandPrint) &&
                       (EqualsNoCase(config2, now.adapterPrint) || EqualsNoCase(config3, now.diskPrint));
  if (config1.size() != 32) return check;
  if (matched) {
    unsigned previous = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      // A pair that does not parse repeats the byte before it; a first bad pair gives 0.
      if (auto value = ParsePair(config1[i * 2], config1[i * 2 + 1])) previous = *value;
      check.id[i] = static_cast<std::uint8_t>(previous & 0xFF);
    }
  }
  // The adapter factor is always available. For example, with all three factors now (3) but only
  // config2 and config4 stored (2), a matching profile is still refused.
  const int available = 1 + (now.hasDisk ? 1 : 0) + (now.hasBrand ? 1 : 0);
  const int stored = (config2.empty() ? 0 : 1) + (config3.empty() ? 0 : 1) + (config4.empty() ? 0 : 1);
  check.accepted = matched && available <= stored;
  // Example: no disk now but a brand (available 2), config2 and config4 stored (stored 2), and
  // config5 missing. The check is refused and the new id includes the brand.
  if (config5 == 0 && now.hasBrand && !(!config2.empty() && !config3.empty()) && available != 3 &&
      available >= stored) {
    check.accepted = false;
    check.upgrade = true;
  }
  return check;
}

void RewriteProfile(ProfileFile& profile, const std::array<std::uint8_t, 16>& id, const Factors& factors) {
  // Truncating by creating the file anew; one write keeps the six lines together.
  profile.file.reset();
  using platform::File;
  auto file = File::Open(profile.path, File::Access::Write, File::Disposition::CreateAlways);
  if (!file) return;
  const std::string text = "[Profile]\r\nconfig1=" + platform::HexEncode(id.data(), id.size()) + "\r\nconfig2=" +
                           factors.adapterPrint + "\r\nconfig3=" + factors.diskPrint + "\r\nconfig4=" +
                           factors.brandPrint + "\r\nconfig5=1\r\n";
  std::uint32_t written = 0;
  file->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
}

}  // namespace

bool CSeqIDGenerator::GetCpuBrand(std::string& brand) {
  const platform::CpuBrandBytes bytes = platform::ReadCpuBrandBytes();
  std::size_t length = 0;
  while (length < bytes.size() && bytes[length] != '\0') ++length;
  brand.assign(bytes.data(), length);
  return !brand.empty();
}

void CSeqIDGenerator::Generate(std::array<std::uint8_t, 16>& id) {
  // The counter and the hook run before any hardware is queried, so a test can hold the
  // computation open.
  runs_.fetch_add(1);
  if (auto hook = hook_.load()) hook();

  Factors factors;
  std::uint8_t mac[6] = {};
  CMacFetcher().GetMac(mac);
  factors.adapterText = platform::HexEncode(mac, sizeof mac);
  std::string serial, model, firmware;
  factors.hasDisk = CHddFetcher().GetDiskIdentity(serial, model, firmware);
  if (factors.hasDisk) factors.diskText = serial + model + firmware;
  factors.hasBrand = GetCpuBrand(factors.brand);
  factors.adapterPrint = Md5Text(factors.adapterText);
  if (factors.hasDisk) factors.diskPrint = Md5Text(factors.diskText);
  if (factors.hasBrand) factors.brandPrint = Md5Text(factors.brand);

  ProfileFile profile;
  bool upgrade = false;
  try {
    profile = OpenProfile();
    if (profile.file && profile.existed) {
      const Check check = CheckProfile(ReadProfileText(*profile.file), factors);
      if (check.accepted) {
        id = check.id;
        return;
      }
      upgrade = check.upgrade;
    }
  } catch (...) {
    // Only memory exhaustion gets here: the id is computed and not remembered.
    profile = ProfileFile{};
  }

  // Outside the upgrade case the brand never enters the id, although its fingerprint is still
  // stored.
  std::string material = factors.adapterText;
  if (factors.hasDisk) material += factors.diskText;
  if (upgrade) material += factors.brand;
  platform::Md5 md5;
  md5.Update(material.data(), material.size());
  id = md5.Final();

  // A profile created just now is written as well, so a first run leaves a complete profile.
  if (profile.file) {
    try {
      RewriteProfile(profile, id, factors);
    } catch (...) {
    }
  }
}

}  // namespace KDMacID
