#pragma once
// The memory one turn of work adds, measured in a child process so that
// nothing the parent holds (a fake service, the other side's buffers) counts:
// the child resets its high-water mark, notes its resident size, runs the
// turn and answers the peak above that size. And the big files the
// download benchmarks serve.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace vantora::bench {

// MB added at the peak; -1 when the turn answered false or the child failed.
double peak_extra_mb_in_child(const std::function<bool()>& turn);

// A file of `bytes` incompressible bytes (xorshift from `seed`, as a video
// or a model file would be), written in 8 MiB blocks.
void write_incompressible_file(const std::filesystem::path& p, uint64_t bytes, uint64_t seed);

}  // namespace vantora::bench
