#pragma once
// What all windows of the process share: the skin archive, the resource folder, the text
// table and language, decoded images, the graphics stack and the choice of backend.
//
// Threads: set up (archive, locale, backend factory) before the first window is made; after
// that read on window threads. The image cache and graphics stack lock internally.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uiengine/backend.h"
#include "uiengine/painter.h"
#include "uiengine/text_table.h"

namespace uiengine {

class Resources {
 public:
  // The bytes are not copied and must outlive the archive. False, with no archive left and
  // `error` set, when they are not a readable zip.
  static bool SetArchive(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
  static void ClearArchive();
  static bool HasArchive();
  static bool Contains(std::string_view entry);
  // nullopt with `error` set when there is no archive or the entry cannot be read.
  static std::optional<std::vector<std::uint8_t>> Read(std::string_view entry, std::string* error = nullptr);

  // Only stored, for the windows that want it.
  static void SetResourceFolder(const std::wstring& folder);
  static std::wstring ResourceFolder();

  // The process text table: load a locale into it before or after the windows exist;
  // resourcetext controls look their ids up when they paint.
  static TextTable& Texts();
  static std::wstring Lookup(std::wstring_view id);

  // The locale id ("zh_CN", "th"...) texts are shaped for.
  static void SetLanguage(std::string localeId);
  static std::string Language();

  // Makes the process system-DPI-aware (Windows: SetProcessDPIAware, which the manifest has
  // asked for already): Windows then stops scaling its bitmaps, and windows draw themselves
  // at the screen's scale (Backend::Scale). Nothing to do on X11, where every program is.
  // Defined by the platform's backend.
  static void SetProcessDpiAware();

  static Graphics& GetGraphics();
  // The decoded image at `path` in the archive, decoded once; nullptr when it is missing or
  // not a picture (also remembered).
  static std::shared_ptr<Image> GetImage(std::string_view path);

  // The backend for a new message loop: on Linux headless when ORVO_UI_BACKEND=headless
  // (the Windows build reads no such variable), else what the factory makes (the
  // application registers CreatePlatformBackend), else headless when there is no factory or
  // it returns nullptr (no display).
  using BackendFactory = std::function<std::unique_ptr<Backend>()>;
  // ORVO_UI_BACKEND=headless: every loop gets the headless backend, display or not.
  static bool HeadlessRequested();
  static void SetBackendFactory(BackendFactory factory);
  static std::unique_ptr<Backend> CreateBackend();

  // Back to the start state (tests): no archive, empty texts, no images, no factory.
  static void Reset();
};

}  // namespace uiengine
