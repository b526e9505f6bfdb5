// The installer's main window up to its first frame, the way the installer shows it: the
// skin package linked into the executable, the English texts, the headless backend, the
// "start" page shown, the first frame painted. The frame is written as PNG and the program
// exits, so that a run from start to exit times the first frame.
// Usage: orvo_bench_ui_first_frame OUT.png
#include <cstdio>
#include <string>

#include "platform/resources.h"
#include "ui/skin_package.h"
#include "uiengine/headless/headless_backend.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace {

class MainWindow final : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "orvodownloader.xml"; }
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "ui_first_frame: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const auto package = platform::FindResource(kSkinResourceType, kSkinResourceId);
  std::string error;
  if (!LoadSkinPackage(package, L"en", &error)) return Fail(error);
  uiengine::Resources::SetBackendFactory([] { return uiengine::CreateHeadlessBackend(); });

  MainWindow window;
  if (!window.Create(nullptr, L"OrvoDownloader")) return Fail(window.LastError());
  uiengine::Control* start = window.FindControl("start");
  if (!start) return Fail("the layout has no \"start\" page");
  start->SetVisible(true);
  window.CenterWindow();
  window.ShowWindow(true);
  // The frame the loop's first turn would paint and present, on a surface of our own, so
  // that it is written by the same PNG encoder as the anchor's.
  auto frame = uiengine::Resources::GetGraphics().CreateSurface(window.DeviceSize());
  if (!frame) return Fail("no frame surface could be made");
  window.RenderTo(*frame);
  if (!frame->SavePng(argv[1])) return Fail(std::string("cannot write ") + argv[1]);
  return 0;
}
