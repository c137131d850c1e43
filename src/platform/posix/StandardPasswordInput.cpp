/*
 * Chooses how a password is read from standard input: keys from a terminal when standard input is
 * one, otherwise bytes from a pipe or file. With a terminal, a console writing to /dev/tty is also
 * made.
 */
#include "platform/StandardPasswordInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/PipeKeySource.h"
#include "platform/posix/DescriptorStream.h"
#include "platform/posix/TerminalKeySource.h"

namespace sorvel {

StandardPasswordInput::StandardPasswordInput() {
  termios mode{};
  // tcgetattr must succeed too, since raw mode needs the terminal's attributes.
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0) {
    keys_ = std::make_unique<PipeKeySource>(STDIN_FILENO);
    return;
  }
  keys_ = std::make_unique<TerminalKeySource>(STDIN_FILENO);
  const int terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // Without /dev/tty the keys still come from the terminal; only the terminal console stays unset.
  if (terminal < 0) return;
  terminal_ = std::make_unique<DescriptorStream>(terminal);
  terminalConsole_ = std::make_unique<Console>(*terminal_, *terminal_);
}

}  // namespace sorvel
