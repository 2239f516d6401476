// Commands of web page sources.
#include "app/capture/web_page/web_page.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"
#include "framework/app.h"

namespace vantora::commands {

// wrap reads the body's fields by the listed names and hands them to the lambda in the same order,
// after Call&. Several neighbouring parameters share a type, so swapping two names would still
// compile and pass the wrong values.
void register_web_page_commands(Registry& r) {
  r.set("web_page_start",
        wrap([](Call& call, std::string source_id, std::string url, uint32_t width, uint32_t height, uint32_t fps,
                std::optional<double> zoom, std::optional<bool> sound) -> Result<std::string> {
               // The data folder is asked of the state on each call. A missing zoom is passed on
               // as missing, while a missing sound becomes false.
               return web_page::web_page_start(*call.app(), state::data_dir_for_open(*call.state()), source_id, url,
                                               width, height, fps, zoom, sound.value_or(false));
             },
             {"sourceId", "url", "width", "height", "fps", "zoom", "sound"}, Inject::State));
  // The lambda returns nothing, so the page gets null, even for a source id that has no page.
  r.set("web_page_stop",
        wrap([](Call& call, std::string source_id) { web_page::web_page_stop(*call.app(), source_id); }, {"sourceId"}));
  r.set("web_page_reload", wrap([](Call& call, std::string source_id) {
          return web_page::web_page_reload(*call.app(), source_id);
        }, {"sourceId"}));
  r.set("web_page_set_zoom", wrap([](Call& call, std::string source_id, double zoom) {
          return web_page::web_page_set_zoom(*call.app(), source_id, zoom);
        }, {"sourceId", "zoom"}));
  r.set("web_page_zoom_step", wrap([](Call& call, std::string source_id, std::string step) {
          return web_page::web_page_zoom_step(*call.app(), source_id, step);
        }, {"sourceId", "step"}));
  r.set("web_page_interact", wrap([](Call& call, std::string source_id, bool on) {
          return web_page::web_page_interact(*call.app(), source_id, on);
        }, {"sourceId", "on"}));
  // Set without wrap because the result is already JSON text and no body field is needed: the
  // window's label tells which bar is asking.
  r.set("web_page_bar_state",
        [](Call& call) { call.answer_json_text(web_page::web_page_bar_state(call.request().window_label)); });
}

}  // namespace vantora::commands
