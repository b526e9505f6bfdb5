#pragma once
// The installer's skinned message dialog: a title, an information icon, a text and up to
// two buttons, run modally. Texts arrive already looked up in the locale table.
//
// Threads: the window thread only. While the dialog runs, its modal loop keeps serving
// every window of the thread (timers, posted messages, repaints).
#include <string>

#include "uiengine/window.h"

class CMessageBox : public uiengine::Window {
 public:
  CMessageBox();
  ~CMessageBox() override;

  // 1 when the user pressed the yes button, 0 otherwise (no button, close button, the
  // window manager's close, or no dialog at all because the skin could not be loaded).
  // An empty button text hides that button. `owner` may be null; it takes no input while
  // the dialog runs.
  static int Show(uiengine::Window* owner, const std::wstring& content, const std::wstring& title,
                  const std::wstring& yes, const std::wstring& no);

  // What Show does before the modal run: creates the window, fills in the texts and buttons,
  // focuses the default button and centres the window. False, with LastError set, when the
  // window could not be created.
  bool Prepare(uiengine::Window* owner, const std::wstring& content, const std::wstring& title,
               const std::wstring& yes, const std::wstring& no);

  std::string LayoutName() const override { return "messagebox.xml"; }
  void InitWindow() override;
  void Notify(const uiengine::Notification& notification) override;

 private:
  uiengine::Control* title_ = nullptr;
  uiengine::Control* content_ = nullptr;
  uiengine::Control* yes_ = nullptr;
  uiengine::Control* no_ = nullptr;
};
