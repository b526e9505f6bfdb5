/*
 * Implements the skinned modal dialog. Show builds a box, Prepare creates the window and fills in
 * whichever of the controls found by InitWindow exist, and the modal result is reduced to 1 for
 * Yes and 0 for anything else. Notify closes with 1 on the yes button and 0 on the no or close
 * button.
 */
#include "ui/message_box.h"

#include <memory>

#include "log/logger.h"
#include "uiengine/resources.h"

namespace {
constexpr const char* kModule = "MessageBox";
}  // namespace

CMessageBox::CMessageBox() { uiengine::Resources::SetProcessDpiAware(); }

CMessageBox::~CMessageBox() = default;

void CMessageBox::InitWindow() {
  title_ = FindControl("title_label");
  content_ = FindControl("content_label");
  yes_ = FindControl("yes_btn");
  no_ = FindControl("no_btn");
}

bool CMessageBox::Prepare(uiengine::Window* owner, const std::wstring& content, const std::wstring& title,
                          const std::wstring& yes, const std::wstring& no) {
  if (!Create(owner, L"MessageBox")) return false;
  // A layout that lacks a control leaves that part of the dialog out rather than failing it.
  if (title_) title_->SetText(title);
  if (content_) content_->SetText(content);
  if (yes_) {
    yes_->SetVisible(!yes.empty());
    if (!yes.empty()) {
      yes_->SetText(yes);
      // Focus goes to Yes when it is shown, otherwise to No.
      SetFocus(yes_);
    }
  }
  if (no_) {
    no_->SetVisible(!no.empty());
    if (!no.empty()) {
      no_->SetText(no);
      if (yes.empty()) SetFocus(no_);
    }
  }
  // Escape answers No, or OK when that is the only button.
  uiengine::Control* shownYes = yes_ && !yes.empty() ? yes_ : nullptr;
  uiengine::Control* shownNo = no_ && !no.empty() ? no_ : nullptr;
  // With only an OK button, Enter and Escape both press it; with both buttons, Enter means Yes and
  // Escape means No.
  SetDefaultButton(shownYes ? shownYes : shownNo);
  SetCancelButton(shownNo ? shownNo : shownYes);
  CenterWindow();
  return true;
}

int CMessageBox::Show(uiengine::Window* owner, const std::wstring& content, const std::wstring& title,
                      const std::wstring& yes, const std::wstring& no) {
  auto box = std::make_unique<CMessageBox>();
  if (!box->Prepare(owner, content, title, yes, no)) {
    LOG_ERROR(kModule) << "The message box could not be created: " << box->LastError();
    // A failed creation returns 0, the same answer as No.
    return 0;
  }
  // Any modal result other than 1, including a window-manager close, comes out as 0.
  return box->ShowModal() == 1 ? 1 : 0;
}

void CMessageBox::Notify(const uiengine::Notification& notification) {
  if (notification.type == "click") {
    if (notification.senderName == "yes_btn") {
      Close(1);
    } else if (notification.senderName == "no_btn" || notification.senderName == "close_btn") {
      Close(0);
    }
  }
  uiengine::Window::Notify(notification);
}
