#include "app/transcription/local/model_catalogue.h"

#include <fmt/format.h>

#include <array>

#ifndef VANTORA_MODEL_REPO
#define VANTORA_MODEL_REPO "openai/whisper-base.en"
#endif
#ifndef VANTORA_MODEL_REVISION
#define VANTORA_MODEL_REVISION "911407f4214e0e1d82085af863093ec0b66f9cd6"
#endif

namespace vantora::transcription_local {

namespace {

// The three English checkpoints share their vocabulary and feature settings.
constexpr std::string_view VOCAB_SHA = "3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7";
constexpr std::string_view PREPROCESSOR_SHA = "9b5cd03a36fbb8a627c64d98a5b5b126ead95a77720723944487311f0110b666";

constexpr std::array<HubFile, 4> SMALL_FILES{{
    {"config.json", 1943, "3441094addfb2a31ef62ea117e95bd6e437bbad8e93d3697fe420a4a6d3603a5"},
    {"vocab.json", 798156, VOCAB_SHA},
    {"preprocessor_config.json", 184990, PREPROCESSOR_SHA},
    {"model.safetensors", 966992008, "6014ac49b506df900f66f4aca6b0801eed7245594ace97bcaf73e0ae5b863066"},
}};
constexpr std::array<HubFile, 4> BASE_FILES{{
    {"config.json", 1937, "160c1df40a60d4ef5a6014d536fd845c33aabfd1f318458ac7f87cfe91ebbe76"},
    {"vocab.json", 798156, VOCAB_SHA},
    {"preprocessor_config.json", 184990, PREPROCESSOR_SHA},
    {"model.safetensors", 290401888, "d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5"},
}};
constexpr std::array<HubFile, 4> TINY_FILES{{
    {"config.json", 1937, "b5366317df280f79e6cc366f259f379674f81a8721d458acf2e00680ccb10b1d"},
    {"vocab.json", 798156, VOCAB_SHA},
    {"preprocessor_config.json", 184990, PREPROCESSOR_SHA},
    {"model.safetensors", 151060136, "db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad"},
}};

// Costs follow the models' sizes (39, 74 and 244 million weights).
constexpr std::array<CatalogueModel, 3> CATALOGUE{{
    {"whisper-small.en", "Whisper small (English)", "openai/whisper-small.en",
     "e8727524f962ee844a7319d92be39ac1bd25655a", 1, 6.3, SMALL_FILES, "ggerganov/whisper.cpp", "",
     {"ggml-small.en.bin", 0, ""}},
    {"whisper-base.en", "Whisper base (English)", "openai/whisper-base.en", "911407f4214e0e1d82085af863093ec0b66f9cd6",
     1, 1.9, BASE_FILES, "ggerganov/whisper.cpp", "", {"ggml-base.en.bin", 0, ""}},
    {"whisper-tiny.en", "Whisper tiny (English)", "openai/whisper-tiny.en", "87c7102498dcde7456f24cfd30239ca606ed9063",
     0, 1.0, TINY_FILES, "ggerganov/whisper.cpp", "", {"ggml-tiny.en.bin", 0, ""}},
}};

constexpr const CatalogueModel* find_repo(std::string_view repo) {
  for (const auto& m : CATALOGUE)
    if (m.repo == repo) return &m;
  return nullptr;
}

// The build settings must name a model of the table at its pinned revision:
// its digests are the ones the download checks.
static_assert(find_repo(VANTORA_MODEL_REPO) != nullptr, "VANTORA_MODEL_REPO is not in the model catalogue");
static_assert(find_repo(VANTORA_MODEL_REPO)->revision == std::string_view(VANTORA_MODEL_REVISION),
              "VANTORA_MODEL_REVISION is not the catalogue's pinned revision of VANTORA_MODEL_REPO");

size_t index_of(const CatalogueModel* m) { return static_cast<size_t>(m - CATALOGUE.data()); }

}  // namespace

uint64_t CatalogueModel::download_bytes() const {
  uint64_t n = 0;
  for (const auto& f : files) n += f.bytes;
  return n;
}

std::span<const CatalogueModel> model_catalogue() { return CATALOGUE; }

const CatalogueModel* catalogue_model(std::string_view id) {
  for (const auto& m : CATALOGUE)
    if (m.id == id) return &m;
  return nullptr;
}

const CatalogueModel& default_catalogue_model() { return *find_repo(VANTORA_MODEL_REPO); }

std::string_view quant_name(int quant) { return quant == 1 ? "q8_0" : "f16"; }

const CatalogueModel* model_to_offer(const std::optional<InstalledModel>& installed, double usual_min_x) {
  if (!installed) return &default_catalogue_model();
  const CatalogueModel* m = catalogue_model(installed->id);
  using V = InstalledModel::Verdict;
  switch (installed->verdict) {
    case V::Untested: return nullptr;
    case V::LoadFailed: return m ? m : &default_catalogue_model();
    case V::TooSlow: {
      // A file of unknown origin that was too slow: the smallest may still fit.
      if (!m) return &CATALOGUE.back();
      const size_t i = index_of(m);
      return i + 1 < CATALOGUE.size() ? &CATALOGUE[i + 1] : nullptr;
    }
    case V::Passed: {
      if (!m || index_of(m) == 0) return nullptr;
      const CatalogueModel& better = CATALOGUE[index_of(m) - 1];
      const double expected_x = installed->usual_x * m->relative_cost / better.relative_cost;
      return expected_x >= usual_min_x * STEP_UP_MARGIN ? &better : nullptr;
    }
  }
  return nullptr;
}

std::string megabytes_text(uint64_t bytes) { return fmt::format("{} MB", (bytes + 500'000) / 1'000'000); }

}  // namespace vantora::transcription_local
