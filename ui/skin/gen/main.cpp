// orvo_skin_gen <image-root> <icon-file>: draws every picture of the skin package under
// <image-root> (img/...) and writes the executable's icon to <icon-file>. The output
// depends on nothing but this program, so the package is reproducible.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "art.h"
#include "icon_file.h"

namespace {

using skingen::ButtonState;
using skingen::Canvas;

// Path is relative to the image root; the canvas is made at width by height before draw runs on
// it.
struct Picture {
  const char* path;
  int width;
  int height;
  std::function<void(const Canvas&)> draw;
};

// Truncates any existing file. An open or write failure sets the stream state, so the flushed
// stream converts to false.
bool WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

// Exits 2 on wrong usage, 1 at the first failure, and 0 once every picture and the icon are
// written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <image-root> <icon-file>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path iconFile = argv[2];

  // Each size must match what its drawing function assumes: the check box and info icon hard-code
  // 13x13 and 16x16 coordinates, and the background uses 462x312.
  const Picture pictures[] = {
      {"img/bkg/default/bkg1.png", 462, 312, [](const Canvas& c) { skingen::DrawBackground(c, 1); }},
      {"img/bkg/default/bkg2.png", 462, 312, [](const Canvas& c) { skingen::DrawBackground(c, 2); }},
      {"img/bkg/default/bkg3.png", 462, 312, [](const Canvas& c) { skingen::DrawBackground(c, 3); }},
      {"img/x-normal.png", 9, 9, [](const Canvas& c) { skingen::DrawCloseCross(c, ButtonState::Normal); }},
      {"img/x-hover.png", 9, 9, [](const Canvas& c) { skingen::DrawCloseCross(c, ButtonState::Hover); }},
      {"img/x-down.png", 9, 9, [](const Canvas& c) { skingen::DrawCloseCross(c, ButtonState::Down); }},
      {"img/-normal.png", 11, 1, [](const Canvas& c) { skingen::DrawMinimiseStroke(c, ButtonState::Normal); }},
      {"img/-hover.png", 11, 1, [](const Canvas& c) { skingen::DrawMinimiseStroke(c, ButtonState::Hover); }},
      {"img/-down.png", 11, 1, [](const Canvas& c) { skingen::DrawMinimiseStroke(c, ButtonState::Down); }},
      {"img/opt-normal.png", 13, 13, [](const Canvas& c) { skingen::DrawCheckBox(c, false, false); }},
      {"img/opt-hover.png", 13, 13, [](const Canvas& c) { skingen::DrawCheckBox(c, false, true); }},
      {"img/opt-selected-normal.png", 13, 13, [](const Canvas& c) { skingen::DrawCheckBox(c, true, false); }},
      {"img/opt-selected-hover.png", 13, 13, [](const Canvas& c) { skingen::DrawCheckBox(c, true, true); }},
      {"img/process_light.png", 40, 12, [](const Canvas& c) { skingen::DrawProgressLight(c); }},
      {"img/msgbox_info.png", 16, 16, [](const Canvas& c) { skingen::DrawInfoIcon(c); }},
      {"img/logo.png", 16, 16, [](const Canvas& c) { skingen::DrawProductMark(c.cr(), 0, 0, 16); }},
  };

  for (const Picture& picture : pictures) {
    const std::filesystem::path file = root / picture.path;
    std::error_code ec;
    // The error_code overload does not throw, and an existing directory is not an error.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", file.parent_path().c_str(), ec.message().c_str());
      // Stops at the first failure; pictures already written stay on disk.
      return 1;
    }
    // A fresh, fully transparent canvas for each picture, so no drawing state carries over.
    Canvas canvas(picture.width, picture.height);
    picture.draw(canvas);
    std::string error;
    if (!canvas.WritePng(file, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  Canvas icon(skingen::kIconSize, skingen::kIconSize);
  // A 2 px margin on each side makes the tile 44 px, spanning 2 to 46.
  skingen::DrawProductMark(icon.cr(), 2, 2, skingen::kIconSize - 4);
  const std::vector<std::uint8_t> ico = skingen::EncodeIcon(icon);
  // The size must equal 6 + 16 + 40 + 9216 + 384 = 9662. On a mismatch WriteFile is skipped, so no
  // icon file is written.
  if (ico.size() != skingen::kIconFileSize || !WriteFile(iconFile, ico)) {
    std::fprintf(stderr, "%s: cannot write the icon\n", iconFile.c_str());
    return 1;
  }
  return 0;
}
