/*
 * Makes Ctrl+Shift+Space a system-wide shortcut and emits pressed once per press, through a native
 * event filter on the application. On Windows a hot key delivers WM_HOTKEY messages. On X11 every
 * Space keycode is grabbed on every root window for each Caps Lock and Num Lock combination, and
 * key events are tracked to tell repeats from new presses. install must run before
 * register_shortcut, because on X11 it collects the connection, the roots and the keycodes.
 * unregister undoes the registration, and the destructor calls it and then removes the filter.
 */
#include "core/app/host/global_shortcut.h"

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

namespace tandor::host {

GlobalShortcut::GlobalShortcut(QObject* parent) : QObject(parent) {}

// The filter is removed only if install added it.
GlobalShortcut::~GlobalShortcut() {
  unregister();
  if (installed_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

#ifdef _WIN32

namespace {
constexpr int kHotKeyId = 0x5444;  // any id unique within the program
}

// On Windows install only adds the filter and cannot fail.
Result<void> GlobalShortcut::install() {
  QCoreApplication::instance()->installNativeEventFilter(this);
  installed_ = true;
  return {};
}

Result<void> GlobalShortcut::register_shortcut() {
  // On failure the answer is the system's text for the error, trimmed of its line end, or the bare
  // error number when no text is found; FormatMessageW allocates the buffer, which LocalFree
  // releases.
  if (!RegisterHotKey(nullptr, kHotKeyId, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_SPACE)) {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString description =
        text != nullptr ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    if (text != nullptr) LocalFree(text);
    return fail(description.toStdString());
  }
  registered_ = true;
  return {};
}

void GlobalShortcut::unregister() {
  // The flag keeps a second call, or a call after a failed registration, from unregistering
  // anything.
  if (registered_) UnregisterHotKey(nullptr, kHotKeyId);
  registered_ = false;
}

bool GlobalShortcut::nativeEventFilter(const QByteArray& event_type, void* message,
                                       qintptr* /*result*/) {
  // Only messages for this hot key id are consumed (true); every other message passes on to Qt.
  if (event_type != "windows_generic_MSG") return false;
  const auto* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_HOTKEY || msg->wParam != kHotKeyId) return false;
  emit pressed();  // MOD_NOREPEAT: one message per press
  return true;
}

#else

namespace {

// A press must hold Control and Shift; kRelevantModifiers below decides which other bits spoil the
// match.
constexpr std::uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock change the modifier state; the combination must work with either on.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The bits compared on a press: with Mod1 or Mod4 also held, the press is ignored, while lock bits
// fall outside the mask.
constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint32_t kSpaceKeysym = 0x20;  // XK_space

// Any other X error is reported by its number.
std::string x_error_text(int code) {
  switch (code) {
    case 10:
      return "máy chủ X từ chối (BadAccess): tổ hợp phím đã có chương trình khác giữ";
    default:
      return "máy chủ X báo lỗi " + std::to_string(code);
  }
}

}  // namespace

Result<void> GlobalShortcut::install() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Only an X11 connection can grab keys, so on any other platform install fails with a text
  // naming that platform.
  if (x11 == nullptr || x11->connection() == nullptr) {
    return fail("hệ thống cửa sổ " + QGuiApplication::platformName().toStdString() +
                " không hỗ trợ phím tắt toàn cục");
  }
  auto* connection = x11->connection();
  connection_ = connection;
  // There is one root window per screen, and the grabs go on every one of them.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
       xcb_screen_next(&it)) {
    roots_.push_back(it.data->root);
  }
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
  if (!symbols) return fail("không đọc được bảng phím của máy chủ X");
  // Several keycodes can map to the Space keysym; the returned list ends at XCB_NO_SYMBOL.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), kSpaceKeysym);
  for (xcb_keycode_t* code = codes; code != nullptr && *code != XCB_NO_SYMBOL; ++code)
    keycodes_.push_back(*code);
  std::free(codes);  // NOLINT(cppcoreguidelines-no-malloc): allocated by xcb
  QCoreApplication::instance()->installNativeEventFilter(this);
  installed_ = true;
  return {};
}

Result<void> GlobalShortcut::register_shortcut() {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  // If install was never called or failed early, the list is empty, so this fails before the null
  // connection is used.
  if (keycodes_.empty()) return fail("bàn phím không có phím Space");
  // A full registration makes 4 lock variants × roots × keycodes grabs, e.g. 1 screen and 1
  // keycode give 4. A variant is recorded once all its grabs succeed. On a failure the current
  // variant is recorded too, so unregister releases its partial grabs along with the earlier
  // variants.
  for (std::uint16_t variant : kLockVariants) {
    const std::uint16_t modifiers = kModifiers | variant;
    for (std::uint32_t root : roots_) {
      for (std::uint8_t keycode : keycodes_) {
        // owner_events off: the keys always arrive at the root window, never as typing in the page.
        auto cookie = xcb_grab_key_checked(connection, 0, root, modifiers, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // xcb_request_check waits for the server's answer, so each grab's error is known before
        // the next grab is made.
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
          const int code = error->error_code;
          std::free(error);  // NOLINT(cppcoreguidelines-no-malloc): allocated by xcb
          grabbed_modifiers_.push_back(modifiers);
          unregister();
          return fail(x_error_text(code));
        }
      }
    }
    grabbed_modifiers_.push_back(modifiers);
  }
  return {};
}

void GlobalShortcut::unregister() {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  if (connection == nullptr || grabbed_modifiers_.empty()) return;
  for (std::uint16_t modifiers : grabbed_modifiers_) {
    for (std::uint32_t root : roots_) {
      for (std::uint8_t keycode : keycodes_) xcb_ungrab_key(connection, keycode, root, modifiers);
    }
  }
  grabbed_modifiers_.clear();
  // The flush sends the queued ungrab requests to the server at once, since no reply is awaited
  // that would push them out.
  xcb_flush(connection);
}

bool GlobalShortcut::nativeEventFilter(const QByteArray& event_type, void* message,
                                       qintptr* /*result*/) {
  // Nothing is examined until a grab is in place.
  if (event_type != "xcb_generic_event_t" || grabbed_modifiers_.empty()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit of response_type marks events sent by another client; masking it off makes those
  // count like real ones.
  const int type = event->response_type & ~0x80;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  if (std::find(keycodes_.begin(), keycodes_.end(), key->detail) == keycodes_.end()) return false;
  if (type == XCB_KEY_RELEASE) {
    // The modifiers may have been let go first: the release ends the press whatever their state.
    if (!down_) return false;
    down_ = false;
    last_release_time_ = key->time;
    return false;
  }
  // Exact match on the relevant bits: only Ctrl+Shift, whatever the lock keys.
  if ((key->state & kRelevantModifiers) != kModifiers) return false;
  // Key repeat while held: either presses without releases, or release/press pairs with one time.
  const bool repeat = down_ || (last_release_time_ != 0 && key->time == last_release_time_);
  down_ = true;
  if (!repeat) emit pressed();
  // Not consumed: the toolkit takes the event's time, which activating the window must carry for
  // the X server to accept the focus change. The event itself reaches no window of ours.
  return false;
}

#endif

}  // namespace tandor::host
