// How the shell hands the page's command calls to the application.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zeph_app::shell {

// One answer to one call: ok with the value as JSON text, or not ok with the error text (the
// page's promise rejects with that text as a plain string) and the name of the error's kind
// when the application named one ("cancelled", "busy"; else empty). Callable once, from any
// thread. An ok value may come in parts first: part() with each but the last, then the call
// with the last; the page reads them as one value. A reply made from a plain function keeps
// the parts and hands them on with the last.
class ReplyFn {
 public:
  using Whole = std::function<void(bool ok, std::string text, std::string_view kind)>;
  using Part = std::function<void(std::string text)>;

  ReplyFn() = default;
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, ReplyFn> &&
           std::is_invocable_v<F&, bool, std::string, std::string_view>) ReplyFn(F whole)
      : whole_(std::move(whole)) {}  // NOLINT(google-explicit-constructor)
  ReplyFn(Whole whole, Part part) : whole_(std::move(whole)), part_(std::move(part)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(whole_); }

  void operator()(bool ok, std::string text, std::string_view kind = {}) const {
    if (!part_ && !kept_.empty()) text = ok ? std::exchange(kept_, {}) + text : text;
    whole_(ok, std::move(text), kind);
  }
  void part(std::string text) const {
    if (part_) {
      part_(std::move(text));
    } else {
      kept_ += text;
    }
  }

 private:
  Whole whole_;
  Part part_;
  mutable std::string kept_;  // the parts, for a reply without a part function
};

// Called on the main thread for each application command of our own page: the command name,
// the argument object as JSON text, the calling window's label and the reply. Returns false
// for a name it does not know; the shell then rejects with "Command {name} not found".
using Dispatcher = std::function<bool(std::string_view name, std::string_view args_json,
                                      std::string_view window_label, ReplyFn reply)>;

}  // namespace zeph_app::shell
