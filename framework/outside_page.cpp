#include "framework/outside_page.h"

#include "framework/core.h"

namespace vantora::framework {

void Backend::snapshot(const std::string&, PictureDone done) {
  if (done) done(std::nullopt);
}

FwResult<void> Backend::evaluate_script(const std::string&, const std::string&, const std::string&) {
  return fw_fail("this window system runs no page scripts");
}

void AppHandle::snapshot(const std::string& label, PictureDone done) {
  AppCore* core = core_;
  core->backend->post([core, label, done = std::move(done)]() mutable { core->backend->snapshot(label, std::move(done)); });
}

FwResult<void> AppHandle::evaluate_script(const std::string& label, const std::string& script,
                                          const std::string& world) {
  FwResult<void> r;
  core_->on_loop([&] { r = core_->backend->evaluate_script(label, script, world); });
  return r;
}

}  // namespace vantora::framework
