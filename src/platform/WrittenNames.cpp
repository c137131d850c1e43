/*
 * Records the first name written under each folder-and-name key, and reports a later, different
 * name that the host takes as the same.
 */
#include "platform/HostNames.h"
#include "platform/Utf16.h"

namespace sorvel {

std::u16string WrittenNames::key(std::u16string_view folder, std::u16string_view name) {
  std::u16string key = hostNameKey(folder);
  key += u'\\';
  key += hostNameKey(name);
  return key;
}

std::optional<std::string> WrittenNames::collision(std::u16string_view folder, std::u16string_view name) const {
  const auto found = names_.find(key(folder, name));
  // An identical name is no collision: only a different spelling that the host equates counts.
  if (found == names_.end() || found->second == name || !hostSameName(found->second, name)) return std::nullopt;
  return "same name as " + toUtf8Lossy(found->second);
}

void WrittenNames::note(std::u16string_view folder, std::u16string_view name) {
  names_.try_emplace(key(folder, name), name);
}

}  // namespace sorvel
