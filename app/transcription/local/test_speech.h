#pragma once
// The spoken sermon sentences that the recognition test and benchmark use:
// Festival's voice reads each one once into a cache in the build folder
// (sox makes 16 kHz mono floats of it), and the scores of a transcript.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vantora::transcription_local::testing {

struct SpokenSentence {
  std::string words;
  std::string reference;
  std::vector<float> samples;  // 16 kHz mono
};

inline std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

// Steady noise, white or pink (Paul Kellet's filter), at the given RMS: a
// hall's air handling and crowd.
inline std::vector<double> steady_noise(size_t n, bool pink, double rms, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> out(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (auto& v : out) {
    const double w = white(gen);
    if (pink) {
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      v = b0 + b1 + b2 + w * 0.1848;
    } else {
      v = w;
    }
  }
  double sum = 0;
  for (double v : out) sum += v * v;
  const double scale = rms / std::sqrt(sum / static_cast<double>(std::max<size_t>(n, 1)));
  for (auto& v : out) v *= scale;
  return out;
}

// Word-level edit distance.
inline size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[hyp.size()];
}

inline bool contains_words(const std::vector<std::string>& hyp, const std::vector<std::string>& phrase) {
  if (phrase.empty() || phrase.size() > hyp.size()) return false;
  return std::search(hyp.begin(), hyp.end(), phrase.begin(), phrase.end()) != hyp.end();
}

inline std::vector<float> read_floats(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
  return out;
}

inline int run_quiet(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Reads the sentence list and speaks what is not cached yet. Empty when
// Festival or sox failed (the reason in `error`). Test programs running at
// once share the cache: each speaks into files of its own and puts a
// sentence's samples in place by renaming, so none reads another's half.
inline std::vector<SpokenSentence> spoken_sermon_sentences(const std::filesystem::path& list,
                                                           const std::filesystem::path& cache, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<SpokenSentence> out;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    out.push_back({trim(line.substr(0, bar)), trim(line.substr(bar + 1)), {}});
  }
  fs::create_directories(cache);
  const std::string own = std::to_string(::getpid());
  std::ostringstream script;
  script << "(voice_cmu_us_slt_arctic_hts)\n";
  std::vector<size_t> missing;
  for (size_t i = 0; i < out.size(); ++i) {
    std::string key = std::to_string(std::hash<std::string>{}(out[i].words));
    fs::path f32 = cache / (key + ".f32");
    if (fs::exists(f32)) continue;
    missing.push_back(i);
    script << "(utt.save.wave (utt.synth (Utterance Text \"" << out[i].words << ".\")) \""
           << (cache / (key + "." + own + ".wav")).string() << "\" 'riff)\n";
  }
  if (!missing.empty()) {
    fs::path scm = cache / ("speak." + own + ".scm");
    std::ofstream(scm) << script.str();
    const int spoke = run_quiet("festival -b '" + scm.string() + "' >/dev/null 2>&1");
    fs::remove(scm);
    if (spoke != 0) {
      error = "festival failed";
      return {};
    }
    for (size_t i : missing) {
      std::string key = std::to_string(std::hash<std::string>{}(out[i].words));
      fs::path wav = cache / (key + "." + own + ".wav"), f32 = cache / (key + ".f32"),
               tmp = cache / (key + ".f32." + own + ".tmp");
      if (run_quiet("sox '" + wav.string() + "' -r 16000 -c 1 -b 32 -e floating-point -t raw '" + tmp.string() +
                    "' 2>/dev/null") != 0) {
        fs::remove(wav);
        fs::remove(tmp);
        error = "sox failed";
        return {};
      }
      fs::rename(tmp, f32);
      fs::remove(wav);
    }
  }
  for (auto& s : out) s.samples = read_floats(cache / (std::to_string(std::hash<std::string>{}(s.words)) + ".f32"));
  return out;
}

}  // namespace vantora::transcription_local::testing
