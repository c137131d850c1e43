/*
 * Turns console input records into key events. next() reads one record at a time, skips records
 * that are not keys and those translate rejects, and gives Enter once reading fails, on that call
 * and on every later one.
 */
#include "platform/win32/ConsoleKeySource.h"

namespace sorvel::win32 {

std::optional<KeyEvent> ConsoleKeySource::translate(const KEY_EVENT_RECORD& key) {
  // Only presses count; the release record of the same key is dropped.
  if (!key.bKeyDown) return std::nullopt;
  if (key.wVirtualKeyCode == VK_RETURN) return KeyEvent::enter();
  if (key.wVirtualKeyCode == VK_BACK) return KeyEvent::backspace();
  const auto unit = static_cast<char16_t>(key.uChar.UnicodeChar);
  // A unit of 0 means the key types nothing, as shift or cursor keys do.
  if (unit == 0) return std::nullopt;
  return KeyEvent::character(unit);
}

KeyEvent ConsoleKeySource::next() {
  while (!ended_) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(console_, &record, 1, &read) || read == 0) {
      ended_ = true;
      break;
    }
    if (record.EventType != KEY_EVENT) continue;
    if (const std::optional<KeyEvent> event = translate(record.Event.KeyEvent)) return *event;
  }
  return KeyEvent::enter();
}

}  // namespace sorvel::win32
