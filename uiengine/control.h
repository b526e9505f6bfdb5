#pragma once
// The controls of a layout: a tree owned by its window, laid out by the containers and
// painted back to front. Attributes are set by name, as the layout loader reads them.
//
// Threads: a control belongs to its window's thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uiengine/backend.h"
#include "uiengine/geometry.h"
#include "uiengine/painter.h"

namespace uiengine {

class Window;

enum class AttributeResult { Applied, Unknown, Invalid };

// Attribute values are UTF-8; a malformed sequence becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

// An image attribute: an archive path drawn stretched over the control, or
// "file='p' dest='l,t,r,b' source='l,t,r,b'" (dest relative to the control, source in image
// pixels). An empty file draws nothing.
struct ImageRef {
  std::string file;
  std::optional<Rect> dest;
  std::optional<Rect> source;
  static std::optional<ImageRef> Parse(std::string_view text);
  bool Empty() const { return file.empty(); }
};

class Control : public std::enable_shared_from_this<Control> {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  // The layout element name ("Button"...).
  virtual std::string_view Kind() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // With resourcetext, GetText is the text table's text for the stored id, looked up now.
  virtual void SetText(const std::wstring& text);
  std::wstring GetText() const;
  const std::wstring& GetRawText() const { return text_; }
  void SetResourceText(bool on);
  bool IsResourceText() const { return resourceText_; }

  void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  // An archive path or the "file='...'" form; an unreadable or missing image draws nothing.
  bool SetBkImage(std::string_view image);
  void SetBkColor(Color color);
  void SetTextColor(Color color);
  // How the text is drawn now: font, colour for the current state, alignment.
  TextStyle GetTextStyle() const;
  // A font id declared by the layout; -1 is the window's default font.
  int FontId() const { return font_; }

  // Sets one layout attribute by name.
  virtual AttributeResult SetAttribute(std::string_view name, std::string_view value);

  // Layout: 0 is "no fixed size".
  int FixedWidth() const { return fixedWidth_; }
  int FixedHeight() const { return fixedHeight_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  const Rect& Padding() const { return padding_; }
  // The rectangle the layout gave this control, in client pixels.
  const Rect& GetPos() const { return pos_; }
  virtual void SetPos(const Rect& pos) { pos_ = pos; }

  Window* GetWindow() const { return window_; }
  Control* GetParent() const { return parent_; }
  virtual const std::vector<std::shared_ptr<Control>>* Children() const { return nullptr; }

  // Input: whether the pointer and the keyboard act on this control at all.
  virtual bool WantsMouse() const { return false; }
  virtual bool IsFocusable() const { return false; }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  bool IsFocused() const { return focused_; }

  // Paints this control and its children; a hidden control paints nothing.
  void Paint(Painter& painter);

  // Engine hooks, called by the window.
  void AttachWindow(Window* window, Control* parent);
  void SetHot(bool hot);
  void SetPushed(bool pushed);
  void SetFocused(bool focused);
  // The pointer was released over the pressed control (or Enter/Space on the focused one):
  // true when the window should notify "click".
  virtual bool Activate() { return false; }
  // The control that a click released over this one clicks: itself, unless it stands for
  // another (a label for a check box); nullptr when that one is missing.
  virtual Control* ClickTarget() { return this; }
  virtual bool OnKey(Key) { return false; }
  virtual bool OnText(std::wstring_view) { return false; }

 protected:
  void Invalidate() const;
  void InvalidateLayout() const;
  void DrawImage(Painter& painter, const ImageRef& image) const;
  // The text box: the control's rectangle less `textpadding`.
  Rect TextBox() const;
  virtual void PaintBackground(Painter& painter);
  virtual void PaintStatus(Painter&) {}
  virtual void PaintText(Painter& painter);
  virtual void PaintChildren(Painter&) {}
  Color CurrentTextColor() const;

  Color bkColor_;
  ImageRef bkImage_;
  bool wordWrap_ = false;
  bool endEllipsis_ = false;
  HAlign align_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Color textColor_{0xFF, 0, 0, 0};
  std::optional<Color> hotTextColor_;
  std::optional<Color> disabledTextColor_;

 private:
  std::string name_;
  std::wstring text_;
  bool resourceText_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool hot_ = false;
  bool pushed_ = false;
  bool focused_ = false;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  Rect padding_;
  Rect textPadding_;
  Rect pos_;
  Color borderColor_;
  int borderSize_ = 0;
  int font_ = -1;
  Window* window_ = nullptr;
  Control* parent_ = nullptr;
};

// Text. With `for` (a control's name) it is that control's caption: the pointer presses it as
// the control itself, as a check box's text is part of the box.
class Label : public Control {
 public:
  std::string_view Kind() const override { return "Label"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  bool WantsMouse() const override { return !for_.empty(); }
  Control* ClickTarget() override;

 private:
  std::string for_;
};

class Button : public Control {
 public:
  Button();
  std::string_view Kind() const override { return "Button"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  bool WantsMouse() const override { return true; }
  bool IsFocusable() const override { return true; }
  bool Activate() override { return IsEnabled(); }

 protected:
  void PaintBackground(Painter& painter) override;
  void PaintStatus(Painter& painter) override;
  // The focus mark is the window's (Window::PaintFocusRing), around the button.

  ImageRef normalImage_, hotImage_, pushedImage_, disabledImage_;
  std::optional<Color> hotBkColor_, pushedBkColor_;
};

// A check box: a click toggles it.
class Option : public Button {
 public:
  std::string_view Kind() const override { return "Option"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  void Selected(bool selected);
  bool Activate() override;

 protected:
  void PaintStatus(Painter& painter) override;

 private:
  bool selected_ = false;
  ImageRef selectedImage_, selectedHotImage_;
};

// One line of text the user types; the caret is an index into the text. A read-only edit only
// shows its text: it takes neither the focus nor the pointer, and a text too long for it
// shows its end after a leading ellipsis.
class Edit : public Control {
 public:
  Edit();
  std::string_view Kind() const override { return "Edit"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  void SetText(const std::wstring& text) override;
  bool WantsMouse() const override { return !readOnly_; }
  bool IsFocusable() const override { return !readOnly_; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  std::size_t Caret() const { return caret_; }
  bool OnKey(Key key) override;
  bool OnText(std::wstring_view text) override;

 protected:
  void PaintText(Painter& painter) override;

 private:
  bool readOnly_ = false;
  std::size_t caret_ = 0;
};

class Progress : public Control {
 public:
  std::string_view Kind() const override { return "Progress"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  // The value is kept within [min, max].
  void SetValue(int value);
  int GetValue() const { return value_; }
  void SetRange(int min, int max);
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }

 protected:
  void PaintStatus(Painter& painter) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  ImageRef foreImage_;
  std::optional<Color> foreColor_;
};

// Text wrapped over lines within its width, from the top; never a scroll bar.
class RichEdit : public Control {
 public:
  RichEdit();
  std::string_view Kind() const override { return "RichEdit"; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
};

// Children placed one after the other; see README.md for the rules.
class Container : public Control {
 public:
  void Add(std::shared_ptr<Control> child);
  const std::vector<std::shared_ptr<Control>>* Children() const override { return &children_; }
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  void SetPos(const Rect& pos) override;

 protected:
  virtual bool Vertical() const = 0;
  void PaintChildren(Painter& painter) override;

 private:
  std::vector<std::shared_ptr<Control>> children_;
  Rect inset_;
  int childPadding_ = 0;
};

class VerticalLayout : public Container {
 public:
  std::string_view Kind() const override { return "VerticalLayout"; }

 protected:
  bool Vertical() const override { return true; }
};

class HorizontalLayout : public Container {
 public:
  std::string_view Kind() const override { return "HorizontalLayout"; }

 protected:
  bool Vertical() const override { return false; }
};

// A new control for a layout element name; nullptr for a name that is not a control.
std::shared_ptr<Control> CreateControl(std::string_view kind);

// Calls `visit` for `root` and its descendants in document order, until it returns false.
// Hidden subtrees are included.
template <class F>
bool VisitControls(Control& root, F&& visit) {
  if (!visit(root)) return false;
  if (auto* children = root.Children()) {
    for (auto& child : *children) {
      if (!VisitControls(*child, visit)) return false;
    }
  }
  return true;
}

}  // namespace uiengine
