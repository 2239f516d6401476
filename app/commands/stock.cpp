// Commands of stock media: the search through the cloud API, thumbnails and
// previews straight from the media hosts (raw bytes), and the download into
// the media library.
#include <optional>
#include <string>

#include "app/api/client.h"
#include "app/base/panic.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/library/program_ports.h"
#include "app/studio/outside/outside_http.h"
#include "app/studio/stock/download.h"
#include "app/studio/stock/stock.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

using std::string;

// The bytes go back as they are, not as JSON.
void answer_bytes(Call& c, Result<std::vector<uint8_t>> bytes) {
  // The return matters: a failed Result holds no bytes for the next line to take.
  if (!bytes) return c.reject(bytes.error());
  c.responder().succeed_bytes(std::move(*bytes));
}

}  // namespace

void register_stock_commands(Registry& r) {
  r.set("stock_providers", wrap([](Call& c) {
          return studio::stock_providers(api::api_client_from_state(*c.state()));
        }, {}, Inject::State));
  r.set("stock_search", wrap([](Call& c, string provider, string kind, string q, std::optional<uint32_t> page) {
          return studio::stock_search(api::api_client_from_state(*c.state()), provider, kind, q, page);
        }, {"provider", "kind", "q", "page"}, Inject::State));
  // Registered without wrap, because the answer is raw bytes and not a JSON value. The handler
  // therefore takes the state and the arguments itself and must return as soon as one step fails.
  // A missing url has by then been answered with "invalid args", and going on would answer the
  // call twice.
  r.set("stock_thumb", [](Call& c) {
    if (!c.inject_state()) return;
    string url;
    if (!c.arg("url", url)) return;
    answer_bytes(c, studio::stock_thumb(studio::outside_client_options(*c.state()), url));
  });
  r.set("stock_preview", [](Call& c) {
    if (!c.inject_state()) return;
    string url, kind;
    // The || stops at the first argument that cannot be read, so a call lacking both gets one
    // rejection.
    if (!c.arg("url", url) || !c.arg("kind", kind)) return;
    answer_bytes(c, studio::stock_preview(studio::outside_client_options(*c.state()), url, kind));
  });
  r.set("stock_download", wrap([](Call& c, studio::StockDownload item) {
          // May be null, as in the tests. The progress callback keeps a copy of this pointer and
          // then emits nothing, while a throwing emission is caught there, so that progress can't
          // end a download.
          framework::AppHandle* app = c.app();
          studio::StockDownloadPorts ports{library::program_ports(app, *c.state()),
                                           studio::outside_client_options(*c.state()),
                                           [app](const records::Json& payload) {
                                             if (app)
                                               base::catch_panic([&] { app->emit("stock_download_progress", payload); });
                                           }};
          return studio::run_stock_download(ports, item);
        }, {"item"}, Inject::State));
}

}  // namespace vantora::commands
