// The password an archive is opened with, and what it comes to as key material.
#include <utility>

#include "app/PasswordEntry.h"
#include "app/PasswordSource.h"
#include "lib/LibraryParts.h"
#include "platform/Utf16.h"

namespace sorvel::api {

Password::Password() : impl_(std::make_unique<Impl>()) {}
Password::~Password() = default;
// The moved-from Password gets a fresh Impl of kind None, so impl_ is never null and the
// moved-from object counts as no password.
Password::Password(Password&& other) noexcept : impl_(std::exchange(other.impl_, std::make_unique<Impl>())) {}
Password& Password::operator=(Password&& other) noexcept {
  // The target's old Impl passes to `other` and is wiped when `other` is destroyed.
  std::swap(impl_, other.impl_);
  return *this;
}

// Text and byte passwords do not outlive their Impl in memory.
Password::Impl::~Impl() { secureWipe(bytes); }

Password Password::text(std::string_view utf8) {
  Password password;
  password.impl_->kind = Impl::Kind::Text;
  password.impl_->bytes.assign(utf8.begin(), utf8.end());
  return password;
}

Password Password::bytes(const void* data, std::size_t size) {
  Password password;
  password.impl_->kind = Impl::Kind::Bytes;
  const auto* first = static_cast<const std::uint8_t*>(data);
  // With size 0 nothing is read from `data`, and the bytes stay empty.
  if (size > 0) password.impl_->bytes.assign(first, first + size);
  return password;
}

Password Password::file(std::string path) {
  Password password;
  password.impl_->kind = Impl::Kind::File;
  password.impl_->file = std::move(path);
  return password;
}

Password Password::ask(std::function<Password()> callback) {
  Password password;
  password.impl_->kind = Impl::Kind::Ask;
  password.impl_->ask = std::move(callback);
  return password;
}

Password Password::unusable(std::string reason) {
  Password password;
  password.impl_->kind = Impl::Kind::Unusable;
  // Unusable reuses the `file` field to carry its reason.
  password.impl_->file = std::move(reason);
  return password;
}

}  // namespace sorvel::api

namespace sorvel::lib {

std::optional<Bytes> keyMaterial(const api::Password::Impl& password, api::Status& failure, bool& given) {
  using Kind = api::Password::Impl::Kind;
  // None and Ask count as not given. For Ask, the recursive call sets `given` again from the kind
  // of the answer.
  given = password.kind != Kind::None && password.kind != Kind::Ask;
  switch (password.kind) {
    case Kind::None:
      return Bytes{};
    case Kind::Bytes:
      return password.bytes;
    case Kind::Text: {
      // The UTF-8 text is widened to UTF-16 and normalised. The UTF-16 copy is wiped whether or
      // not normalisation succeeds.
      std::u16string typed =
          toUtf16(std::string_view(reinterpret_cast<const char*>(password.bytes.data()), password.bytes.size()));
      std::string problem;
      Bytes bytes = normalizePassword(typed, problem);
      wipePassword(typed);
      if (!problem.empty()) {
        failure = failed(api::ErrorKind::PasswordUnusable, {}, "can not normalise the password: " + problem);
        return std::nullopt;
      }
      return bytes;
    }
    case Kind::File: {
      std::string problem;
      std::optional<Bytes> bytes = obtainPassword(PasswordChoice{password.file, std::nullopt}, problem);
      if (!bytes) failure = failed(api::ErrorKind::PasswordUnusable, {}, problem);
      return bytes;
    }
    case Kind::Unusable:
      failure = failed(api::ErrorKind::PasswordUnusable, {}, password.file);
      return std::nullopt;
    case Kind::Ask: {
      // With no callback, or an answer that is itself Ask, the key is empty and `given` stays
      // false. unlock then reports PasswordRequired, not WrongPassword.
      if (!password.ask) return Bytes{};
      const api::Password answer = password.ask();
      if (answer.impl().kind == Kind::Ask) return Bytes{};  // a question answered by a question: none
      return keyMaterial(answer.impl(), failure, given);
    }
  }
  return Bytes{};
}

// The source is read only when keyMaterial calls this callback, which admitHeader does only for an
// archive whose header has a password. A failure becomes an Unusable password carrying the reason.
// On success the fetched bytes are copied and then wiped.
api::Password passwordFrom(PasswordChoice choice) {
  return api::Password::ask([choice = std::move(choice)] {
    std::string why;
    std::optional<Bytes> given = obtainPassword(choice, why);
    if (!given) return api::Password::unusable(why);
    api::Password password = api::Password::bytes(given->data(), given->size());
    secureWipe(*given);
    return password;
  });
}

}  // namespace sorvel::lib
