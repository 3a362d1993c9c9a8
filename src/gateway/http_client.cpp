#include "gateway/http_client.hpp"

#include "core/text.hpp"

namespace mibu {

struct HttpClient::Impl {
  std::uint64_t timeout_seconds;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> found;
  std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted) {
      found = value;
    }
  }
  return found;
}

HttpOutcome HttpClient::send(const HttpRequest&) {
  HttpOutcome outcome;
  outcome.failure = HttpFailure{HttpFailure::Stage::Send, "HTTP client not available", {}};
  return outcome;
}

std::uint64_t HttpClient::timeout_seconds() const {
  return impl_->timeout_seconds;
}

bool init_http_runtime() {
  return true;
}

std::uint64_t effective_timeout(std::uint64_t timeout_seconds) {
  return timeout_seconds < 5 ? 5 : timeout_seconds;
}

Result<HttpClient> build_http_client(std::uint64_t timeout_seconds) {
  return HttpClient(std::make_unique<HttpClient::Impl>(HttpClient::Impl{timeout_seconds}));
}

}  // namespace mibu
