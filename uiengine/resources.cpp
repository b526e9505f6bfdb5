/*
 * Keeps the state shared by all windows in one function-local static reached through S(), and
 * implements the static Resources calls on it. The archive, the image cache and the graphics stack
 * are read and changed under one mutex, while the folder, text, language and factory setters do
 * not take it. Any change of archive empties the image cache, so a path never returns a picture
 * decoded from an earlier archive. GetImage makes the graphics stack first, then decodes under the
 * lock and remembers misses as nullptr.
 */
#include "uiengine/resources.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "uiengine/zip_archive.h"

namespace uiengine {
namespace {

struct State {
  std::mutex mutex;  // guards images, graphics and the archive pointer
  std::optional<ZipArchive> archive;
  std::wstring folder;
  TextTable texts;
  std::string language;
  std::unique_ptr<Graphics> graphics;
  // std::less<> lets find take the string_view path without building a std::string.
  std::map<std::string, std::shared_ptr<Image>, std::less<>> images;
  Resources::BackendFactory factory;
};

// Made on the first call; the language makes that initialisation thread-safe.
State& S() {
  static State state;
  return state;
}

}  // namespace

bool Resources::SetArchive(std::span<const std::uint8_t> bytes, std::string* error) {
  // Open runs before the lock is taken; a failed open still replaces the archive with an empty
  // optional, so the previous archive is dropped too.
  auto archive = ZipArchive::Open(bytes, error);
  std::lock_guard lock(S().mutex);
  // Cached images came from the archive being replaced.
  S().images.clear();
  S().archive = std::move(archive);
  return S().archive.has_value();
}

void Resources::ClearArchive() {
  std::lock_guard lock(S().mutex);
  S().images.clear();
  S().archive.reset();
}

bool Resources::HasArchive() {
  std::lock_guard lock(S().mutex);
  return S().archive.has_value();
}

bool Resources::Contains(std::string_view entry) {
  std::lock_guard lock(S().mutex);
  return S().archive && S().archive->Contains(entry);
}

std::optional<std::vector<std::uint8_t>> Resources::Read(std::string_view entry, std::string* error) {
  std::lock_guard lock(S().mutex);
  if (!S().archive) {
    if (error) *error = "no resource archive is set";
    return std::nullopt;
  }
  return S().archive->Read(entry, error);
}

void Resources::SetResourceFolder(const std::wstring& folder) { S().folder = folder; }
std::wstring Resources::ResourceFolder() { return S().folder; }

TextTable& Resources::Texts() { return S().texts; }
std::wstring Resources::Lookup(std::wstring_view id) { return S().texts.Lookup(id); }

void Resources::SetLanguage(std::string localeId) { S().language = std::move(localeId); }
std::string Resources::Language() { return S().language; }

Graphics& Resources::GetGraphics() {
  std::lock_guard lock(S().mutex);
  if (!S().graphics) S().graphics = CreatePlatformGraphics();
  return *S().graphics;
}

std::shared_ptr<Image> Resources::GetImage(std::string_view path) {
  // Fetched before locking because GetGraphics locks the same std::mutex, which is not recursive.
  Graphics& graphics = GetGraphics();
  std::lock_guard lock(S().mutex);
  if (auto it = S().images.find(path); it != S().images.end()) return it->second;
  std::shared_ptr<Image> image;
  if (S().archive) {
    // A missing entry or bytes the stack cannot decode leave `image` null.
    if (auto bytes = S().archive->Read(path)) image = graphics.DecodeImage(*bytes);
  }
  // The null result is stored as well, so a missing picture is not read again on every call.
  S().images.emplace(std::string(path), image);
  return image;
}

void Resources::SetBackendFactory(BackendFactory factory) { S().factory = std::move(factory); }

bool Resources::HeadlessRequested() {
#ifndef _WIN32
  // A Linux test seam. The Windows installer runs elevated, and a variable anyone can set
  // must not make it an invisible window that never ends.
  const char* chosen = std::getenv("ORVO_UI_BACKEND");
  return chosen && std::string_view(chosen) == "headless";
#else
  return false;
#endif
}

std::unique_ptr<Backend> Resources::CreateBackend() {
  // The variable wins over any registered factory.
  if (HeadlessRequested()) return CreateHeadlessBackend();
  if (S().factory) {
    if (auto backend = S().factory()) return backend;
  }
  // Reached with no factory, or when the factory returned nullptr.
  return CreateHeadlessBackend();
}

void Resources::Reset() {
  // The graphics stack is not reset and stays for later calls.
  std::lock_guard lock(S().mutex);
  S().archive.reset();
  S().folder.clear();
  S().texts.Clear();
  S().language.clear();
  S().images.clear();
  S().factory = nullptr;
}

}  // namespace uiengine
