/*
 * Starts named threads through pthreads and lowers the scheduling of the calling thread.
 * spawn_named_thread passes a heap-allocated Start to thread_main, which names the thread and runs
 * the body inside catch_panic. The JoinHandle keeps the thread id with a flag that join() and
 * detach() clear, so the id is given up only once.
 */
#include "app/base/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/base/panic.h"

namespace vantora::base {

std::string os_thread_name(const std::string& name) {
  if (name.size() <= 15) return name;
  // name[cut] is the first byte left out. With a two-byte character at bytes 14 and 15, name[15]
  // is a continuation byte, so the cut moves to 14 and the whole character is dropped.
  size_t cut = 15;
  // Back off continuation bytes so a multi-byte character is never split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

namespace {
struct Start {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  pthread_setname_np(pthread_self(), os_thread_name(start->name).c_str());
  catch_panic(start->fn);
  return nullptr;
}
}  // namespace

std::expected<JoinHandle, SpawnError> spawn_named_thread(std::string name, std::function<void()> fn,
                                                         ThreadOptions options) {
  // std::thread cannot set a stack size, so start through pthreads and adopt
  // the handle into a std::thread-compatible joiner.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(SpawnError{"failed to spawn thread"});
  if (options.stack_bytes > 0 && pthread_attr_setstacksize(&attr, options.stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(SpawnError{"failed to spawn thread"});
  }
  auto* start = new Start{std::move(name), std::move(fn)};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, &thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took ownership; on success thread_main frees it.
    delete start;
    return std::unexpected(SpawnError{"failed to spawn thread"});
  }
  JoinHandle h;
  h.native_.id = tid;
  h.native_.joinable = true;
  return h;
}

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t is kept in an unsigned long");

void JoinHandle::join() {
  if (t_.joinable()) t_.join();
  if (native_.joinable) {
    native_.joinable = false;
    pthread_join(static_cast<pthread_t>(native_.id), nullptr);
  }
}

void JoinHandle::detach() {
  if (t_.joinable()) t_.detach();
  if (native_.joinable) {
    native_.joinable = false;
    pthread_detach(static_cast<pthread_t>(native_.id));
  }
}

void lower_this_thread(int niceness) {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is also a valid niceness, so only errno, cleared beforehand, tells a failure. After one,
  // the niceness is set regardless.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && now >= niceness) return;
  (void)::setpriority(PRIO_PROCESS, tid, niceness);
}

void idle_this_thread() {
  sched_param none{};
  // Linux accepts only priority 0 with SCHED_IDLE.
  none.sched_priority = 0;
  (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
}

}  // namespace vantora::base
