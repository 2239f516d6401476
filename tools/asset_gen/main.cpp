// vantora-asset-gen <built front-end folder> <index .cpp> <blob> [quality]
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tools/asset_gen/asset_gen.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vantora-asset-gen <dist> <out.cpp> <out.bin> [quality]\n");
    return 2;
  }
  try {
    int quality = argc > 4 ? std::atoi(argv[4]) : 9;
    auto assets = vantora::tools::collect(argv[1], quality);
    std::string blob_path = std::filesystem::absolute(argv[3]).string();
    {
      std::ofstream bin(argv[3], std::ios::binary | std::ios::trunc);
      for (const auto& f : assets.files) {
        bin.write(reinterpret_cast<const char*>(f.compressed.data()),
                  static_cast<std::streamsize>(f.compressed.size()));
      }
      if (!bin) throw std::runtime_error("cannot write the blob");
    }
    std::string src = vantora::tools::index_source(assets, blob_path);
    std::ofstream cpp(argv[2], std::ios::trunc);
    cpp << src;
    if (!cpp) throw std::runtime_error("cannot write the index");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantora-asset-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
