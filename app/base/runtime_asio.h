#pragma once
// Asio's own coroutines on the Runtime's worker threads. Include this from
// .cpp files only (it pulls in Asio); everything else uses runtime.h.
//
//   boost::asio::awaitable<std::string> read_reply(tcp::socket& s);
//   TaskHandle<std::string> h = spawn_asio(rt, read_reply(sock));
//   h.abort();   // cancels its pending asynchronous operation
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "app/base/runtime.h"

namespace vantora::base {

inline boost::asio::io_context& asio_context(Runtime& rt) {
  return *static_cast<boost::asio::io_context*>(rt.native_handle());
}

// Runs the awaitable on a strand of the runtime's workers as a task with the
// usual boundary: an escaping exception is a panic (reported, no result);
// abort() cancels it (terminal cancellation), so it stops at its next
// asynchronous operation with TaskEnd::Aborted; shutdown() does the same.
template <class T>
TaskHandle<T> spawn_asio(Runtime& rt, boost::asio::awaitable<T> aw) {
  auto cell = rt.new_task_cell<T>();
  if (detail::is_shut_down(cell->core)) {
    cell->finish_without_result(TaskEnd::Shutdown, "");
    return TaskHandle<T>(std::move(cell));
  }
  auto strand = boost::asio::make_strand(asio_context(rt));
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  {
    std::lock_guard<std::mutex> l(cell->m);
    // The signal is not thread-safe: emit it on the coroutine's own strand.
    cell->abort_hook = [strand, signal] {
      boost::asio::post(strand, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    };
  }
  auto done = [cell, signal](std::exception_ptr e, auto... value) {
    if (!e) {
      if constexpr (sizeof...(value) == 0) {
        cell->finish({});
      } else {
        cell->finish(std::move(value)...);
      }
      return;
    }
    bool aborted;
    {
      std::lock_guard<std::mutex> l(cell->m);
      aborted = cell->abort_requested;
    }
    if (aborted) {
      cell->finish_without_result(detail::is_shut_down(cell->core) ? TaskEnd::Shutdown : TaskEnd::Aborted, "");
    } else {
      report_panic(e);
      cell->finish_without_result(TaskEnd::Panicked, panic_message(e));
    }
  };
  boost::asio::co_spawn(strand, std::move(aw), boost::asio::bind_cancellation_slot(signal->slot(), std::move(done)));
  return TaskHandle<T>(std::move(cell));
}

}  // namespace vantora::base
