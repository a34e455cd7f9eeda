// An HttpClient that records every request and answers what the test says (tests only).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/http.h"
#include "testing/record_list.h"

namespace zeph_testing {

// Each send stores its request first and then returns whatever the answer callable gives, so a
// test can script error replies and still inspect what was sent.
class FakeHttpClient final : public zeph_core::telemetry::HttpClient {
 public:
  using Reply = std::expected<zeph_core::telemetry::HttpResponse, std::string>;
  using Answer = std::function<Reply(const zeph_core::telemetry::HttpRequest&)>;

  // Answers every request with `status` and `body`.
  static Answer status(long code, std::string body = "") {
    // The body is captured by value because the callable outlives this call.
    return [code, body = std::move(body)](const zeph_core::telemetry::HttpRequest&) -> Reply {
      return zeph_core::telemetry::HttpResponse{code, body, false};
    };
  }

  explicit FakeHttpClient(Answer answer = status(200)) : answer_(std::move(answer)) {}

  Reply send(const zeph_core::telemetry::HttpRequest& request) override {
    // Recorded before answering, so a request seen through requests() may not have its reply yet,
    // and one whose answer throws is still kept.
    requests_.add(request);
    return answer_(request);
  }

  std::vector<zeph_core::telemetry::HttpRequest> requests() const { return requests_.all(); }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return requests_.wait_for(count, timeout);
  }

 private:
  // Called without a lock, so an answer with state of its own must guard it if sends overlap.
  Answer answer_;
  RecordList<zeph_core::telemetry::HttpRequest> requests_;
};

}  // namespace zeph_testing
