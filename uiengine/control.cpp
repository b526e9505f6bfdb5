/*
 * Holds the attributes and state of each kind of control, and paints each one through a Painter.
 * Attributes arrive as name and value strings through SetAttribute, which parses them into fields
 * without repainting; the Set… methods change state and then mark either the control's area
 * (Invalidate) or the window's layout (InvalidateLayout) as stale. Paint clips to the control's
 * place and runs fixed steps (background, status image, text, children, border), which subclasses
 * override one by one. Containers place their visible children along one axis in SetPos, giving
 * fixed sizes first and splitting what is left among the children with no size.
 */
#include "uiengine/control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace uiengine {
namespace {

// Sizes and margins are never negative.
std::optional<Rect> ParseMargins(std::string_view text) {
  // A value with any negative edge is rejected whole, so the attribute reports Invalid and the
  // field keeps its old margins.
  auto rect = ParseRect(text);
  if (!rect || rect->left < 0 || rect->top < 0 || rect->right < 0 || rect->bottom < 0) return std::nullopt;
  return rect;
}

// When parsing failed, the setter is never called, so a bad value leaves the field as it was and
// reports Invalid.
template <class T, class Set>
AttributeResult Apply(const std::optional<T>& parsed, Set&& set) {
  if (!parsed) return AttributeResult::Invalid;
  set(*parsed);
  return AttributeResult::Applied;
}

// The whole ImageRef is replaced, so any key missing from the new value goes back to its default.
AttributeResult ApplyImage(std::string_view value, ImageRef& image) {
  return Apply(ImageRef::Parse(value), [&](const ImageRef& parsed) { image = parsed; });
}

// Fills an optional colour; once it has been set, no attribute value can make it empty again.
AttributeResult ApplyColor(std::string_view value, std::optional<Color>& color) {
  return Apply(ParseColor(value), [&](Color parsed) { color = parsed; });
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) { return platform::utf8::ToWide(text); }

// A value without any '=' is taken whole as the file name. Otherwise it is read as quoted pairs,
// and one malformed pair rejects the whole value.
std::optional<ImageRef> ImageRef::Parse(std::string_view text) {
  ImageRef image;
  if (text.find('=') == std::string_view::npos) {
    image.file = std::string(text);
    return image;
  }
  // key='value' pairs separated by blanks; keys this engine does not draw are skipped.
  std::size_t i = 0;
  // Each round skips blanks, then needs key, '=', an opening quote and the same quote closing it.
  // Because only blanks are skipped, two pairs need no blank between them: "file='a'dest='b'"
  // reads as two pairs.
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::size_t eq = text.find('=', i);
    // An '=' at the very end has no quote after it.
    if (eq == std::string_view::npos || eq + 1 >= text.size()) return std::nullopt;
    char quote = text[eq + 1];
    if (quote != '\'' && quote != '"') return std::nullopt;
    // The value ends at the same quote it opened with, so a value in double quotes may hold single
    // quotes.
    std::size_t close = text.find(quote, eq + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view key = text.substr(i, eq - i);
    std::string_view value = text.substr(eq + 2, close - eq - 2);
    if (key == "file") {
      image.file = std::string(value);
    } else if (key == "dest" || key == "source") {
      // A dest or source that is not a rectangle fails the whole value; any other key only has to
      // be quoted correctly.
      auto rect = ParseRect(value);
      if (!rect) return std::nullopt;
      (key == "dest" ? image.dest : image.source) = rect;
    }
    i = close + 1;
  }
  return image;
}

// --- Control ---

void Control::SetText(const std::wstring& text) {
  // Unchanged text returns before any repaint.
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

// With resourceText_ on, text_ is used as a key and looked up again on every call.
std::wstring Control::GetText() const { return resourceText_ ? Resources::Lookup(text_) : text_; }

// This repaints even when the flag does not change.
void Control::SetResourceText(bool on) {
  resourceText_ = on;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Hiding clears hot and pushed, so showing the control again does not paint it as hovered or
  // held.
  if (!visible) {
    hot_ = false;
    pushed_ = false;
  }
  // Visibility changes how a container splits its room, so the whole layout is redone, not only
  // this area.
  InvalidateLayout();
}

void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
}

bool Control::SetBkImage(std::string_view image) {
  auto parsed = ImageRef::Parse(image);
  if (!parsed) return false;
  bkImage_ = *parsed;
  Invalidate();
  return true;
}

void Control::SetBkColor(Color color) {
  bkColor_ = color;
  Invalidate();
}

void Control::SetTextColor(Color color) {
  textColor_ = color;
  Invalidate();
}

// Negative widths become 0, and 0 is what Container::SetPos treats as flexible.
void Control::SetFixedWidth(int width) {
  fixedWidth_ = std::max(0, width);
  InvalidateLayout();
}

void Control::SetFixedHeight(int height) {
  fixedHeight_ = std::max(0, height);
  InvalidateLayout();
}

// Fields are written here without Invalidate. Unknown is returned for names this class does not
// know, so subclasses check their own names first and then fall through to this method. "name" and
// "text" are always Applied.
AttributeResult Control::SetAttribute(std::string_view name, std::string_view value) {
  using R = AttributeResult;
  if (name == "name") {
    name_ = std::string(value);
    return R::Applied;
  }
  if (name == "text") {
    text_ = WideFromUtf8(value);
    return R::Applied;
  }
  if (name == "resourcetext") return Apply(ParseBool(value), [&](bool v) { resourceText_ = v; });
  if (name == "visible") return Apply(ParseBool(value), [&](bool v) { visible_ = v; });
  if (name == "enabled") return Apply(ParseBool(value), [&](bool v) { enabled_ = v; });
  if (name == "width") return Apply(ParseInt(value), [&](int v) { fixedWidth_ = std::max(0, v); });
  if (name == "height") return Apply(ParseInt(value), [&](int v) { fixedHeight_ = std::max(0, v); });
  if (name == "padding") return Apply(ParseMargins(value), [&](Rect r) { padding_ = r; });
  if (name == "textpadding") return Apply(ParseMargins(value), [&](Rect r) { textPadding_ = r; });
  if (name == "bkcolor") return Apply(ParseColor(value), [&](Color c) { bkColor_ = c; });
  if (name == "bkimage") return ApplyImage(value, bkImage_);
  if (name == "bordercolor") return Apply(ParseColor(value), [&](Color c) { borderColor_ = c; });
  if (name == "bordersize") return Apply(ParseInt(value), [&](int v) { borderSize_ = std::max(0, v); });
  // The number is an index that GetTextStyle later hands to Window::Font.
  if (name == "font") return Apply(ParseInt(value), [&](int v) { font_ = v; });
  if (name == "textcolor") return Apply(ParseColor(value), [&](Color c) { textColor_ = c; });
  if (name == "disabledtextcolor") return ApplyColor(value, disabledTextColor_);
  if (name == "endellipsis") return Apply(ParseBool(value), [&](bool v) { endEllipsis_ = v; });
  if (name == "wordwrap") return Apply(ParseBool(value), [&](bool v) { wordWrap_ = v; });
  // Only the exact lowercase words match; anything else reports Invalid and leaves the alignment
  // as it was.
  if (name == "align") {
    if (value == "left") align_ = HAlign::Left;
    else if (value == "center") align_ = HAlign::Center;
    else if (value == "right") align_ = HAlign::Right;
    else return R::Invalid;
    return R::Applied;
  }
  // "vcenter" is accepted as another spelling of "center".
  if (name == "valign") {
    if (value == "top") valign_ = VAlign::Top;
    else if (value == "center" || value == "vcenter") valign_ = VAlign::Center;
    else if (value == "bottom") valign_ = VAlign::Bottom;
    else return R::Invalid;
    return R::Applied;
  }
  return R::Unknown;
}

// Walks the whole subtree, so every descendant gets this window, and each child's parent is the
// control that attached it.
void Control::AttachWindow(Window* window, Control* parent) {
  window_ = window;
  parent_ = parent;
  if (auto* children = Children()) {
    for (auto& child : *children) child->AttachWindow(window, this);
  }
}

void Control::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (pushed == pushed_) return;
  pushed_ = pushed;
  Invalidate();
}

void Control::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  Invalidate();
}

// Nothing is marked while the control is outside a window.
void Control::Invalidate() const {
  // Its place and the focus ring around it: what it paints is clipped to its place.
  constexpr int m = Window::kFocusRingMargin;
  if (window_) window_->Invalidate(Rect{pos_.left - m, pos_.top - m, pos_.right + m, pos_.bottom + m});
}

void Control::InvalidateLayout() const {
  if (window_) window_->InvalidateLayout();
}

// The disabled colour is checked first, then the hot colour. A disabled control with no disabled
// colour that is still hot and has a hot colour therefore gets the hot colour.
Color Control::CurrentTextColor() const {
  if (!enabled_ && disabledTextColor_) return *disabledTextColor_;
  if (hot_ && hotTextColor_) return *hotTextColor_;
  return textColor_;
}

// Without a window, the font stays as TextStyle default-constructs it. startEllipsis is never set
// here.
TextStyle Control::GetTextStyle() const {
  TextStyle style;
  if (window_) style.font = window_->Font(font_);
  style.color = CurrentTextColor();
  style.align = align_;
  style.valign = valign_;
  style.wrap = wordWrap_;
  style.endEllipsis = endEllipsis_;
  return style;
}

Rect Control::TextBox() const {
  return Rect{pos_.left + textPadding_.left, pos_.top + textPadding_.top, pos_.right - textPadding_.right,
              pos_.bottom - textPadding_.bottom};
}

// dest is relative to the control's top-left corner: a dest with left 4 on a control at left 100
// draws from 104. Without dest, the image fills pos_; without source, the whole picture is used. A
// file that cannot be found draws nothing.
void Control::DrawImage(Painter& painter, const ImageRef& image) const {
  if (image.Empty()) return;
  auto picture = Resources::GetImage(image.file);
  if (!picture) return;
  Size size = picture->GetSize();
  Rect source = image.source.value_or(Rect{0, 0, size.width, size.height});
  Rect dest = pos_;
  if (image.dest) {
    dest = Rect{pos_.left + image.dest->left, pos_.top + image.dest->top, pos_.left + image.dest->right,
                pos_.top + image.dest->bottom};
  }
  painter.DrawImage(*picture, source, dest);
}

// A hidden control, or one with an empty place, paints nothing, its children included. The border
// is drawn last so it covers the children, and the clip pair keeps every step inside pos_.
void Control::Paint(Painter& painter) {
  if (!visible_ || pos_.Empty()) return;
  painter.PushClip(pos_);
  PaintBackground(painter);
  PaintStatus(painter);
  PaintText(painter);
  PaintChildren(painter);
  // The border is drawn only when both its size is positive and its colour is not transparent.
  if (borderSize_ > 0 && !borderColor_.Transparent()) painter.StrokeRect(pos_, borderColor_, borderSize_);
  painter.PopClip();
}

void Control::PaintBackground(Painter& painter) {
  if (!bkColor_.Transparent()) painter.FillRect(pos_, bkColor_);
  DrawImage(painter, bkImage_);
}

void Control::PaintText(Painter& painter) {
  std::wstring text = GetText();
  if (text.empty()) return;
  painter.DrawText(text, TextBox(), GetTextStyle());
}

// --- Label ---

AttributeResult Label::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "for") {
    for_ = std::string(value);
    return AttributeResult::Applied;
  }
  return Control::SetAttribute(name, value);
}

// With "for" set, the click goes to the control with that name in the window. The result is null
// when there is no window or no such control; an empty "for" targets the label itself.
Control* Label::ClickTarget() {
  if (for_.empty()) return this;
  const Window* window = GetWindow();
  return window ? window->FindControl(for_) : nullptr;
}

// --- Button ---

Button::Button() { align_ = HAlign::Center; }

AttributeResult Button::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") return ApplyImage(value, normalImage_);
  if (name == "hotimage") return ApplyImage(value, hotImage_);
  if (name == "pushedimage") return ApplyImage(value, pushedImage_);
  if (name == "disabledimage") return ApplyImage(value, disabledImage_);
  if (name == "hotbkcolor") return ApplyColor(value, hotBkColor_);
  if (name == "pushedbkcolor") return ApplyColor(value, pushedBkColor_);
  if (name == "hottextcolor") return ApplyColor(value, hotTextColor_);
  return Control::SetAttribute(name, value);
}

// The pushed colour wins over the hot colour. A disabled button uses bkColor_ even when it is hot
// or pushed.
void Button::PaintBackground(Painter& painter) {
  Color color = bkColor_;
  if (IsEnabled() && IsPushed() && pushedBkColor_) {
    color = *pushedBkColor_;
  } else if (IsEnabled() && IsHot() && hotBkColor_) {
    color = *hotBkColor_;
  }
  if (!color.Transparent()) painter.FillRect(GetPos(), color);
  DrawImage(painter, bkImage_);
}

// A disabled button falls back to the normal image when it has no disabled image. A pushed button
// with no pushed image uses the hot image, and with neither it uses the normal one.
void Button::PaintStatus(Painter& painter) {
  const ImageRef* image = &normalImage_;
  if (!IsEnabled()) {
    if (!disabledImage_.Empty()) image = &disabledImage_;
  } else if (IsPushed() && !pushedImage_.Empty()) {
    image = &pushedImage_;
  } else if ((IsHot() || IsPushed()) && !hotImage_.Empty()) {
    image = &hotImage_;
  }
  DrawImage(painter, *image);
}


// --- Option ---

AttributeResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") return Apply(ParseBool(value), [&](bool v) { selected_ = v; });
  if (name == "selectedimage") return ApplyImage(value, selectedImage_);
  if (name == "selectedhotimage") return ApplyImage(value, selectedHotImage_);
  return Button::SetAttribute(name, value);
}

void Option::Selected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  Invalidate();
}

// Each activation toggles the flag, so a second one deselects; only this option's flag changes
// here.
bool Option::Activate() {
  if (!IsEnabled()) return false;
  Selected(!selected_);
  return true;
}

// Selected images are used only while enabled, so a disabled option paints like a disabled Button
// even when it is selected.
void Option::PaintStatus(Painter& painter) {
  if (selected_ && IsEnabled()) {
    if ((IsHot() || IsPushed()) && !selectedHotImage_.Empty()) return DrawImage(painter, selectedHotImage_);
    if (!selectedImage_.Empty()) return DrawImage(painter, selectedImage_);
  }
  Button::PaintStatus(painter);
}

// --- Edit ---

Edit::Edit() { valign_ = VAlign::Center; }

// After the base class takes "text", the caret is moved to its end.
AttributeResult Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") return Apply(ParseBool(value), [&](bool v) { readOnly_ = v; });
  auto result = Control::SetAttribute(name, value);
  if (name == "text") caret_ = GetRawText().size();
  return result;
}

void Edit::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  Invalidate();
}

// The caret moves to the end even when the text was unchanged and nothing repainted.
void Edit::SetText(const std::wstring& text) {
  Control::SetText(text);
  caret_ = GetRawText().size();
}

// The caret is clamped first, because the text can be shorter than when the caret was last set.
// Moving keys also work when read-only, keys not listed return false, and editing keys are always
// reported as handled.
bool Edit::OnKey(Key key) {
  std::wstring text = GetRawText();
  caret_ = std::min(caret_, text.size());
  switch (key) {
    case Key::Left:
      if (caret_ > 0) --caret_;
      break;
    case Key::Right:
      if (caret_ < text.size()) ++caret_;
      break;
    case Key::Home:
      caret_ = 0;
      break;
    case Key::End:
      caret_ = text.size();
      break;
    case Key::Backspace:
      // The key counts as handled but changes nothing, not even a repaint.
      if (readOnly_ || caret_ == 0) return true;
      text.erase(caret_ - 1, 1);
      --caret_;
      // This calls the base SetText, not Edit::SetText, so the caret keeps the place computed here
      // instead of jumping to the end.
      Control::SetText(std::move(text));
      break;
    case Key::Delete:
      if (readOnly_ || caret_ >= text.size()) return true;
      text.erase(caret_, 1);
      Control::SetText(std::move(text));
      break;
    default:
      return false;
  }
  // Needed for caret moves, which change no text; an edit has already repainted through SetText.
  Invalidate();
  return true;
}

// Characters below 0x20 and DEL are dropped: typing "a\tb" inserts "ab" and moves the caret by 2.
// Read-only input is swallowed.
bool Edit::OnText(std::wstring_view typed) {
  if (readOnly_) return true;
  std::wstring text = GetRawText();
  caret_ = std::min(caret_, text.size());
  std::wstring insert;
  for (wchar_t c : typed) {
    if (c >= 0x20 && c != 0x7F) insert.push_back(c);  // one line: no control characters
  }
  text.insert(caret_, insert);
  caret_ += insert.size();
  Control::SetText(std::move(text));
  return true;
}

// Read-only text is drawn cut at its start, so its end stays visible. Editable text is drawn as
// one left-aligned line in a very wide box, moved left to follow the caret.
void Edit::PaintText(Painter& painter) {
  const std::wstring& text = GetRawText();
  Rect box = TextBox();
  TextStyle style = GetTextStyle();
  style.wrap = false;
  style.endEllipsis = false;
  style.align = HAlign::Left;
  if (readOnly_) {
    style.startEllipsis = true;
    if (!text.empty()) painter.DrawText(text, box, style);
    return;
  }
  // The box is 2^20 pixels wide, so measuring the text before the caret never wraps or cuts it.
  Rect wide{box.left, box.top, box.left + (1 << 20), box.bottom};
  int caretX = 0;
  if (IsFocused()) {
    std::size_t caret = std::min(caret_, text.size());
    caretX = caret == 0 ? 0 : painter.MeasureText(std::wstring_view(text).substr(0, caret), wide, style).extent.width;
  }
  // Scroll so that the caret stays inside the box.
  int shift = std::max(0, caretX - (box.Width() - 2));
  Rect shifted{box.left - shift, box.top, box.left - shift + (1 << 20), box.bottom};
  painter.PushClip(box);
  if (!text.empty()) painter.DrawText(text, shifted, style);
  if (IsFocused()) {
    // The caret is the font size plus 4 high, at most the box height, and centred vertically.
    int height = std::min(box.Height(), style.font.pixelSize + 4);
    int top = box.top + (box.Height() - height) / 2;
    painter.FillRect(Rect{box.left - shift + caretX, top, box.left - shift + caretX + 1, top + height}, style.color);
  }
  painter.PopClip();
}

// --- Progress ---

AttributeResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") return Apply(ParseInt(value), [&](int v) { min_ = v; });
  if (name == "max") return Apply(ParseInt(value), [&](int v) { max_ = v; });
  if (name == "value") return Apply(ParseInt(value), [&](int v) { value_ = v; });
  if (name == "foreimage") return ApplyImage(value, foreImage_);
  if (name == "forecolor") return ApplyColor(value, foreColor_);
  return Control::SetAttribute(name, value);
}

void Progress::SetValue(int value) {
  // The bounds are ordered first, so with min 10 and max 0 the value is clamped into 0..10.
  value = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void Progress::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  // The current value is clamped into the new range, and the control always repaints.
  value_ = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
  Invalidate();
}

void Progress::PaintStatus(Painter& painter) {
  // An empty or reversed range draws no bar. SetAttribute stores value unclamped, so the fraction
  // is clamped as well.
  if (max_ <= min_) return;
  // With min 0, max 200 and value 50, fraction is 0.25; a bar 120 wide then fills 30 pixels.
  double fraction = std::clamp(static_cast<double>(value_ - min_) / (max_ - min_), 0.0, 1.0);
  const Rect& pos = GetPos();
  int filled = static_cast<int>(std::lround(pos.Width() * fraction));
  if (filled <= 0) return;
  if (foreColor_ && !foreColor_->Transparent()) {
    painter.FillRect(Rect{pos.left, pos.top, pos.left + filled, pos.bottom}, *foreColor_);
  }
  if (foreImage_.Empty()) return;
  auto picture = Resources::GetImage(foreImage_.file);
  if (!picture) return;
  Size size = picture->GetSize();
  // The filled part shows the same part of the image: the bar is uncovered, not squeezed.
  Rect source = foreImage_.source.value_or(Rect{0, 0, size.width, size.height});
  Rect dest = pos;
  if (foreImage_.dest) {
    dest = Rect{pos.left + foreImage_.dest->left, pos.top + foreImage_.dest->top, pos.left + foreImage_.dest->right,
                pos.top + foreImage_.dest->bottom};
  }
  // Source and dest are cut by the same fraction, so the image keeps the scale of the full bar.
  // With an image 80 wide, a dest 120 wide and fraction 0.25, 20 source pixels are drawn into 30.
  int destFilled = static_cast<int>(std::lround(dest.Width() * fraction));
  int sourceFilled = static_cast<int>(std::lround(source.Width() * fraction));
  if (destFilled <= 0 || sourceFilled <= 0) return;
  dest.right = dest.left + destFilled;
  source.right = source.left + sourceFilled;
  painter.DrawImage(*picture, source, dest);
}

// --- RichEdit ---

RichEdit::RichEdit() {
  wordWrap_ = true;
  valign_ = VAlign::Top;
}

// These three names are checked as booleans but not stored anywhere.
AttributeResult RichEdit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "multiline" || name == "vscrollbar" || name == "readonly") {
    return ParseBool(value) ? AttributeResult::Applied : AttributeResult::Invalid;
  }
  return Control::SetAttribute(name, value);
}

// --- Containers ---

void Container::Add(std::shared_ptr<Control> child) {
  child->AttachWindow(GetWindow(), this);
  children_.push_back(std::move(child));
  InvalidateLayout();
}

AttributeResult Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") return Apply(ParseMargins(value), [&](Rect r) { inset_ = r; });
  if (name == "childpadding") return Apply(ParseInt(value), [&](int v) { childPadding_ = std::max(0, v); });
  return Control::SetAttribute(name, value);
}

namespace {

// The edges a container hands its children stay within this, far beyond any screen. The sums
// below run in 64 bits, so many large children cannot overflow them, and the clamp keeps the
// edge arithmetic of nested containers, painting and hit testing (pos + inset, right - left)
// within int.
constexpr std::int64_t kEdgeLimit = std::int64_t{1} << 28;
// Clamps to plus or minus 2^28 before narrowing to int.
int Edge(std::int64_t value) { return static_cast<int>(std::clamp(value, -kEdgeLimit, kEdgeLimit)); }

}  // namespace

// Example, horizontal: inner width 301, childPadding 10, children with widths 100, 0 and 0 and no
// padding. taken = 100 + 2*10 = 120, room 181, share 90, leftOver 1, so the children get 100, 90
// and 91 pixels.
void Container::SetPos(const Rect& pos) {
  Control::SetPos(pos);
  const bool vertical = Vertical();
  using Wide = std::int64_t;
  const Wide innerLeft = Wide{pos.left} + inset_.left, innerTop = Wide{pos.top} + inset_.top;
  const Wide innerRight = Wide{pos.right} - inset_.right, innerBottom = Wide{pos.bottom} - inset_.bottom;
  auto along = [&](const Control& c) -> Wide { return vertical ? c.FixedHeight() : c.FixedWidth(); };
  auto across = [&](const Control& c) -> Wide { return vertical ? c.FixedWidth() : c.FixedHeight(); };

  std::vector<Control*> shown;
  for (auto& child : children_) {
    if (child->IsVisible()) shown.push_back(child.get());
  }
  Wide taken = 0;
  Wide flexible = 0;
  for (Control* child : shown) {
    const Rect& pad = child->Padding();
    taken += along(*child) + (vertical ? Wide{pad.top} + pad.bottom : Wide{pad.left} + pad.right);
    if (along(*child) == 0) ++flexible;
  }
  if (!shown.empty()) taken += Wide{childPadding_} * static_cast<Wide>(shown.size() - 1);
  // Room never goes below zero: when the fixed sizes exceed the space, flexible children get 0 and
  // the fixed ones run past the inner edge.
  const Wide room = std::max<Wide>(0, (vertical ? innerBottom - innerTop : innerRight - innerLeft) - taken);
  // With no flexible child, nothing is divided, which also avoids dividing by zero.
  const Wide share = flexible ? room / flexible : 0;
  // The last flexible child takes the pixels an equal split leaves over.
  const Wide leftOver = flexible ? room % flexible : 0;

  Wide cursor = vertical ? innerTop : innerLeft;
  Wide flexSeen = 0;
  for (Control* child : shown) {
    const Rect& pad = child->Padding();
    Wide size = along(*child);
    if (size == 0) size = share + (++flexSeen == flexible ? leftOver : 0);
    const Wide bandStart = vertical ? innerLeft + pad.left : innerTop + pad.top;
    // The band across the axis never inverts; padding that is too large leaves it empty.
    const Wide bandEnd = std::max(bandStart, vertical ? innerRight - pad.right : innerBottom - pad.bottom);
    Wide start = bandStart;
    Wide end = bandEnd;
    // A fixed size across the axis is centred in the band: a band from 0 to 100 with fixed 40
    // gives 30 to 70. A size larger than the band starts before it.
    if (const Wide fixed = across(*child); fixed > 0) {
      start = bandStart + (bandEnd - bandStart - fixed) / 2;
      end = start + fixed;
    }
    cursor += vertical ? pad.top : pad.left;
    child->SetPos(vertical ? Rect{Edge(start), Edge(cursor), Edge(end), Edge(cursor + size)}
                           : Rect{Edge(cursor), Edge(start), Edge(cursor + size), Edge(end)});
    // Hidden children were left out of shown, so they take no room and add no childPadding.
    cursor += size + (vertical ? pad.bottom : pad.right) + childPadding_;
  }
}

// Children are painted in list order, so later ones cover earlier ones; hidden children return
// from their own Paint.
void Container::PaintChildren(Painter& painter) {
  for (auto& child : children_) child->Paint(painter);
}

// An unknown kind returns null.
std::shared_ptr<Control> CreateControl(std::string_view kind) {
  if (kind == "Control") return std::make_shared<Control>();
  if (kind == "Label") return std::make_shared<Label>();
  if (kind == "Button") return std::make_shared<Button>();
  if (kind == "Option") return std::make_shared<Option>();
  if (kind == "Edit") return std::make_shared<Edit>();
  if (kind == "Progress") return std::make_shared<Progress>();
  if (kind == "RichEdit") return std::make_shared<RichEdit>();
  if (kind == "VerticalLayout") return std::make_shared<VerticalLayout>();
  if (kind == "HorizontalLayout") return std::make_shared<HorizontalLayout>();
  return nullptr;
}

}  // namespace uiengine
