// The text of the application's default error display for an error that
// escaped a command: the message, with "." added when it is not empty and
// its last byte has a code above that of "." (letters, digits, the bytes of
// a Chinese character); a message ending in ".", a space or another low
// character is shown unchanged.
#pragma once

#include <string>

namespace batchping {

inline std::string ErrorDisplayText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + '.';
  }
  return message;
}

}  // namespace batchping
