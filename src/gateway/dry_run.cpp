/*
 * Registers the dry-run flag and renders a prepared request as one JSON document or a few lines of
 * text, built in full before it is printed.
 */
#include "gateway/dry_run.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"

namespace mibu {

namespace {

// Null stands for a write without a key; both output forms then leave the key out.
const char* key_name(const WriteKey& key) {
  switch (key.name) {
    case WriteKey::Name::UpstreamOrderNo:
      return "upstreamOrderNo";
    case WriteKey::Name::RequestId:
      return "requestId";
    case WriteKey::Name::None:
      break;
  }
  return nullptr;
}

}  // namespace

void bind_dry_run(OptionSink& b, bool& dry_run) {
  b.flag("--dry-run",
         "试运行：校验参数并确定幂等键后，输出将要发送的请求（方法、路径、请求体、幂等键），"
         "不登录、不联系网关",
         dry_run);
}

Status print_dry_run(const GatewayRequest& request, const WriteKey& key, Output& output) {
  const char* method = request.method == HttpMethod::Post ? "POST" : "GET";
  const char* name = key_name(key);
  if (output.structured()) {
    OrderedJson document = OrderedJson::object();
    document["dryRun"] = true;
    document["method"] = method;
    document["path"] = request.path;
    if (name != nullptr) {
      document[name] = key.value;
    }
    // Without a body the member is still present, as JSON null, whereas the text form drops its
    // line.
    document["body"] = request.body ? *request.body : OrderedJson();
    return print_json(document, output);
  }
  std::string text = concat({"试运行，未发送：", method, " ", request.path, "\n"});
  if (name != nullptr) {
    text += concat({name, "：", one_line_text(key.value), "\n"});
  }
  if (request.body) {
    // A body that cannot be serialised returns its error from here, before any text is printed.
    MIBU_TRY(std::string body, dump_json(*request.body, JsonLayout::Compact));
    text += concat({"请求体：", body, "\n"});
  }
  return print_text(text, output);
}

}  // namespace mibu
