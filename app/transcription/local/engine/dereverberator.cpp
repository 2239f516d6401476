#include "app/transcription/local/engine/dereverberator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vantora::transcribe_engine {

namespace {

constexpr size_t W = Dereverberator::WINDOW;
constexpr size_t H = Dereverberator::HOP;
constexpr size_t B = Dereverberator::BANDS;
constexpr size_t D = Dereverberator::DELAY;
constexpr size_t K = Dereverberator::TAPS;
constexpr size_t HISTORY = D + K;
// A band's power is floored at this fraction of its long-run mean, so a
// nearly silent frame cannot outweigh the speech.
constexpr float POWER_FLOOR = 1e-3f;
constexpr float MEAN_FADE = 0.995f;
// Four windows overlap at each sample; the two square-root Hann windows
// multiply to one Hann, and four Hanns a quarter apart sum to 2.
constexpr float OVERLAP_GAIN = 0.5f;
constexpr double RIDGE = 1e-2;
// With fewer frames than this the predictor would fit the speech itself
// (thirty weights a band from a handful of frames): it waits for 2 s.
constexpr size_t FIRST_SOLVE_FRAMES = 250;
const float BLOCK_FADE = std::pow(Dereverberator::FADE, static_cast<float>(Dereverberator::SOLVE_EVERY));
// Only the bands the decoder's features are made from (133 to 6800 Hz)
// are cleaned; the rest pass as they are.
constexpr size_t FIRST_BAND = 4;
constexpr size_t LAST_BAND = 218;
constexpr size_t CLEANED = LAST_BAND - FIRST_BAND + 1;

}  // namespace

Dereverberator::Dereverberator()
    : window_(W), input_(W, 0.0f), overlap_(W, 0.0f), history_(B * HISTORY),
      correlation_re_(CLEANED * K * K), correlation_im_(CLEANED * K * K), cross_(CLEANED * K), predictor_(CLEANED * K), mean_power_(CLEANED, 0.0f),
      twiddles_(W / 2), bit_reverse_(W) {
  for (size_t i = 0; i < W; ++i) {
    window_[i] = std::sqrt(0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / W));
  }
  for (size_t i = 0; i < W / 2; ++i) {
    const float a = -2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / W;
    twiddles_[i] = {std::cos(a), std::sin(a)};
  }
  size_t bits = 0;
  while ((size_t{1} << bits) < W) ++bits;
  for (size_t i = 0; i < W; ++i) {
    uint32_t r = 0;
    for (size_t b = 0; b < bits; ++b) r |= static_cast<uint32_t>(((i >> b) & 1u) << (bits - 1 - b));
    bit_reverse_[i] = r;
  }
}

// In place, radix 2; `inverse` conjugates the twiddles (no scaling).
void Dereverberator::fft(std::vector<Complex>& a, bool inverse) const {
  for (size_t i = 0; i < W; ++i) {
    if (i < bit_reverse_[i]) std::swap(a[i], a[bit_reverse_[i]]);
  }
  for (size_t len = 2; len <= W; len <<= 1) {
    const size_t step = W / len;
    for (size_t i = 0; i < W; i += len) {
      for (size_t j = 0; j < len / 2; ++j) {
        Complex w = twiddles_[j * step];
        if (inverse) w = std::conj(w);
        const Complex u = a[i + j];
        const Complex v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
    }
  }
}

// The predictor from the band's weighted correlations: (R + eI) g = p by
// Cholesky in double, e a small share of R's mean diagonal so a band with
// little sound yet gets a predictor near nothing.
void Dereverberator::solve_band(size_t band) {
  using C = std::complex<double>;
  const float* rr = &correlation_re_[band * K * K];
  const float* ri = &correlation_im_[band * K * K];
  const Complex* p = &cross_[band * K];
  if (frames_seen_ < FIRST_SOLVE_FRAMES) return;
  double trace = 0;
  for (size_t i = 0; i < K; ++i) trace += rr[i * K + i];
  if (!(trace > 0) || !std::isfinite(trace)) return;
  const double ridge = RIDGE * trace / K;
  C l[K][K] = {};
  for (size_t j = 0; j < K; ++j) {
    double d = rr[j * K + j] + ridge;
    for (size_t k = 0; k < j; ++k) d -= std::norm(l[j][k]);
    if (!(d > 0)) return;  // not positive: keep the predictor it had
    l[j][j] = std::sqrt(d);
    for (size_t i = j + 1; i < K; ++i) {
      // R is stored by its upper triangle: R[i][j] = conj(R[j][i]).
      C s(rr[j * K + i], -ri[j * K + i]);
      for (size_t k = 0; k < j; ++k) s -= l[i][k] * std::conj(l[j][k]);
      l[i][j] = s / l[j][j].real();
    }
  }
  C z[K];
  for (size_t i = 0; i < K; ++i) {
    C s = C(p[i]);
    for (size_t k = 0; k < i; ++k) s -= l[i][k] * z[k];
    z[i] = s / l[i][i].real();
  }
  C solved[K];
  for (size_t i = K; i-- > 0;) {
    C s = z[i];
    for (size_t k = i + 1; k < K; ++k) s -= std::conj(l[k][i]) * solved[k];
    s /= l[i][i].real();
    if (!std::isfinite(s.real()) || !std::isfinite(s.imag())) return;  // the predictor it had stays whole
    solved[i] = s;
  }
  Complex* g = &predictor_[band * K];
  for (size_t i = 0; i < K; ++i) g[i] = Complex(static_cast<float>(solved[i].real()), static_cast<float>(solved[i].imag()));
}

// The frames heard so far fade a block at a time, once they are solved for.
void Dereverberator::fade_band(size_t band) {
  float* rr = &correlation_re_[band * K * K];
  float* ri = &correlation_im_[band * K * K];
  for (size_t i = 0; i < K * K; ++i) rr[i] *= BLOCK_FADE, ri[i] *= BLOCK_FADE;
  for (size_t i = 0; i < K; ++i) cross_[band * K + i] *= BLOCK_FADE;
}

void Dereverberator::frame(std::vector<int16_t>& out) {
  std::vector<Complex>& spectrum = scratch_;
  spectrum.resize(W);
  for (size_t i = 0; i < W; ++i) spectrum[i] = {input_[i] * window_[i], 0.0f};
  fft(spectrum, false);

  ++frames_seen_;
  const bool solve = ++frames_since_solve_ >= SOLVE_EVERY;
  if (solve) frames_since_solve_ = 0;
  for (size_t b = 0; b < B; ++b) {
    const Complex x = spectrum[b];
    Complex* hist = &history_[b * HISTORY];
    const Complex* y = hist + (D - 1);  // X(t - D) ... X(t - D - K + 1)
    if (b >= FIRST_BAND && b <= LAST_BAND) {
      const size_t band = b - FIRST_BAND;
      Complex* g = &predictor_[band * K];
      // Complex products written out: the library's operator* checks for
      // infinities on every product, several times slower in this loop.
      float pr = 0.0f, pi = 0.0f;
      for (size_t k = 0; k < K; ++k) {
        pr += g[k].real() * y[k].real() + g[k].imag() * y[k].imag();
        pi += g[k].real() * y[k].imag() - g[k].imag() * y[k].real();
      }
      const float cr = x.real() - pr, ci = x.imag() - pi;
      spectrum[b] = {cr, ci};

      // Each frame weighs by the inverse of its cleaned power, floored
      // against the band's recent mean so a near-silent frame cannot
      // outweigh the speech.
      const float power = cr * cr + ci * ci;
      mean_power_[band] = MEAN_FADE * mean_power_[band] + (1.0f - MEAN_FADE) * power;
      const float weight = 1.0f / std::max({power, POWER_FLOOR * mean_power_[band], 1e-3f});
      // Real and imaginary parts apart, so the loop runs on vectors.
      float yr[K], yi[K];
      for (size_t k = 0; k < K; ++k) {
        yr[k] = y[k].real() * weight;
        yi[k] = y[k].imag() * weight;
      }
      float* rr = &correlation_re_[band * K * K];
      float* ri = &correlation_im_[band * K * K];
      Complex* p = &cross_[band * K];
      for (size_t i = 0; i < K; ++i) {
        const float ar = y[i].real(), ai = y[i].imag();
        // Row i of the upper triangle of w y y^H: w y_i conj(y_j).
        for (size_t j = i; j < K; ++j) {
          rr[i * K + j] += ar * yr[j] + ai * yi[j];
          ri[i * K + j] += ai * yr[j] - ar * yi[j];
        }
        p[i] += Complex(yr[i] * x.real() + yi[i] * x.imag(), yi[i] * x.real() - yr[i] * x.imag());
      }
      if (solve) {
        solve_band(band);
        fade_band(band);
      }
    }
    std::move_backward(hist, hist + HISTORY - 1, hist + HISTORY);
    hist[0] = x;
  }
  // The other half of the spectrum mirrors the first: a real signal.
  for (size_t b = B; b < W; ++b) spectrum[b] = std::conj(spectrum[W - b]);
  fft(spectrum, true);

  const float gain = OVERLAP_GAIN / static_cast<float>(W);
  for (size_t i = 0; i < W; ++i) overlap_[i] += spectrum[i].real() * gain * window_[i];
  for (size_t i = 0; i < H; ++i) {
    if (skip_ > 0) {
      --skip_;
      continue;
    }
    out.push_back(static_cast<int16_t>(std::lround(std::clamp(overlap_[i], -32768.0f, 32767.0f))));
  }
  std::move(overlap_.begin() + H, overlap_.end(), overlap_.begin());
  std::fill(overlap_.end() - H, overlap_.end(), 0.0f);
}

void Dereverberator::process(std::vector<int16_t>& pcm) {
  std::vector<int16_t> out;
  out.reserve(pcm.size() + H);
  for (int16_t s : pcm) {
    input_[W - H + fresh_] = static_cast<float>(s);
    if (++fresh_ < H) continue;
    frame(out);
    std::move(input_.begin() + H, input_.end(), input_.begin());
    fresh_ = 0;
  }
  pcm = std::move(out);
}

std::vector<int16_t> Dereverberator::flush() {
  // Every sample given so far comes out: the partial hop and the window's
  // tail, pushed through with quiet.
  const size_t owed = fresh_ + (W - H) - skip_;
  std::vector<int16_t> out;
  while (out.size() < owed) {
    std::vector<int16_t> chunk(H - fresh_, 0);
    process(chunk);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  out.resize(owed);
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(overlap_.begin(), overlap_.end(), 0.0f);
  std::fill(history_.begin(), history_.end(), Complex{});
  fresh_ = 0;
  skip_ = W - H;
  return out;
}

}  // namespace vantora::transcribe_engine
