#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <vector>

#include "core/base/result.h"

namespace tandor::host {

// Ctrl+Shift+Space for the whole desktop: an X11 passive key grab on Linux, RegisterHotKey on
// Windows. `pressed` fires once per press; holding the keys down does not repeat it, and the
// release does nothing.
class GlobalShortcut final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit GlobalShortcut(QObject* parent = nullptr);
  ~GlobalShortcut() override;

  // Hooks into the window system's event stream. Fails when the window system offers no global
  // shortcuts at all.
  Result<void> install();
  // Asks the window system for the combination; the error is its description of the refusal
  // (typically: another program holds it).
  Result<void> register_shortcut();

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 signals:
  void pressed();

 private:
  void unregister();

  bool installed_ = false;
#ifdef _WIN32
  bool registered_ = false;
#else
  void* connection_ = nullptr;  // xcb_connection_t
  std::vector<std::uint32_t> roots_;
  std::vector<std::uint8_t> keycodes_;
  std::vector<std::uint16_t> grabbed_modifiers_;
  bool down_ = false;
  std::uint32_t last_release_time_ = 0;
#endif
};

}  // namespace tandor::host
