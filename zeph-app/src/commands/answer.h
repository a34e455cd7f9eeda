// Turning a command's result into its one reply:
//   std::expected<T, std::string>  the value of T, or a rejection with the text unchanged;
//   std::expected<void, std::string>, Null (std::monostate)  null, or the rejection;
//   T (a record, list, text, number, optional)  its JSON form (null when absent);
//   JsonText  written as it stands.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/reply.h"
#include "json/codec.h"

namespace zeph_app::commands {

// The reply of a command without a result.
using Null = std::monostate;

// A reply already in JSON form.
struct JsonText {
  std::string text;
};

template <typename T>
inline constexpr bool kIsExpected = false;
template <typename T, typename E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;

// The JSON text of a successful result.
template <typename T>
std::string reply_json(const T& value) {
  if constexpr (std::is_same_v<T, Null>) {
    return "null";
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return value.text;
  } else {
    return zeph_core::json::to_json(value);
  }
}

template <typename R>
void answer_with(ReplyHandle& reply, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (kIsExpected<T>) {
    if (!result) {
      reply.reject(std::string(std::forward<R>(result).error()));
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      reply.resolve("null");
    } else {
      answer_with(reply, std::move(*result));
    }
  } else if constexpr (std::is_same_v<T, JsonText> && !std::is_lvalue_reference_v<R>) {
    reply.resolve(std::move(result.text));  // a big reply is not copied
  } else {
    std::string text;
    try {
      text = reply_json(result);
    } catch (const std::exception& e) {
      reply.reject(e.what());
      return;
    }
    reply.resolve(std::move(text));
  }
}

}  // namespace zeph_app::commands
