// The canceller's two-filter path: a background filter adapting every block
// with a leakage-driven step size and a foreground filter that produces the
// echo estimate, swapped whenever one is measurably better.
#include <cmath>
#include <cstring>

#include "aec/aec_core.h"
#include "aec/aec_rdft.h"

namespace TavroRTC {
namespace {

constexpr int kM = kAecNumPartitions;
constexpr int kK = kAecPartLen1;

void PackSpectrum(const float re[kK], const float im[kK], float* fft) {
  fft[0] = re[0];
  fft[1] = re[kAecPartLen];
  for (int k = 1; k < kAecPartLen; ++k) {
    fft[2 * k] = re[k];
    fft[2 * k + 1] = im[k];
  }
}

void Unpack(const float* fft, float re[kK], float im[kK]) {
  re[0] = fft[0];
  re[kAecPartLen] = fft[1];
  im[0] = im[kAecPartLen] = 0;
  for (int k = 1; k < kAecPartLen; ++k) {
    re[k] = fft[2 * k];
    im[k] = fft[2 * k + 1];
  }
}

// y = 2 x second half of the inverse transform of sum_p X_(pos+p) W_p.
void FilterOutput(const AecMdf* mdf, const float w[kM][2][kK], float* y) {
  float yre[kK] = {0};
  float yim[kK] = {0};
  for (int p = 0; p < kM; ++p) {
    const int xi = (mdf->pos + p) % (kM + 1);
    const float* xr = mdf->x[xi][0];
    const float* xm = mdf->x[xi][1];
    for (int k = 0; k < kK; ++k) {
      yre[k] += xr[k] * w[p][0][k] - xm[k] * w[p][1][k];
      yim[k] += xr[k] * w[p][1][k] + xm[k] * w[p][0][k];
    }
  }
  float fft[kAecPartLen2];
  PackSpectrum(yre, yim, fft);
  AecRealFftInverse128(fft);
  for (int i = 0; i < kAecPartLen; ++i) y[i] = 2 * fft[kAecPartLen + i];
}

void UpdateWeights(AecMdf* mdf) {
  float v[kM];
  float sum = 0;
  for (int p = 0; p < kM; ++p) {
    float e = 1;
    for (int k = 0; k < kK; ++k) {
      e += mdf->w_bg[p][0][k] * mdf->w_bg[p][0][k] + mdf->w_bg[p][1][k] * mdf->w_bg[p][1][k];
    }
    e = std::sqrt(e);
    v[p] = e + 0.1f * (e > 1 ? e : 1);
    sum += v[p];
  }
  for (int p = 0; p < kM; ++p) mdf->prop[p] = 0.99f * v[p] / (1 + sum);
}

void Adapt(AecMdf* mdf) {
  float fft[kAecPartLen2];
  for (int j = 1; j <= kM; ++j) {
    const int xi = (mdf->pos + j) % (kM + 1);
    const float* xr = mdf->x[xi][0];
    const float* xm = mdf->x[xi][1];
    float gre[kK];
    float gim[kK];
    for (int k = 0; k < kK; ++k) {
      const float s = mdf->power_1[k] * mdf->prop[j - 1];
      // conj(X) x E
      const float er = mdf->err_spectrum[0][k];
      const float ei = mdf->err_spectrum[1][k];
      gre[k] = s * (xr[k] * er + xm[k] * ei);
      gim[k] = s * (xr[k] * ei - xm[k] * er);
    }
    PackSpectrum(gre, gim, fft);
    AecRealFftInverse128(fft);
    for (int i = 0; i < kAecPartLen; ++i) {
      fft[i] *= 1.0f / 64;
      fft[kAecPartLen + i] = 0;
    }
    AecRealFftForward128(fft);
    Unpack(fft, gre, gim);
    for (int k = 0; k < kK; ++k) {
      mdf->w_bg[j - 1][0][k] += gre[k];
      mdf->w_bg[j - 1][1][k] += gim[k];
    }
  }
}

void EchoCorrelation(AecMdf* mdf, const float* d, const float* y) {
  float rho = 0;
  for (int i = 0; i < kAecPartLen; ++i) {
    mdf->corr_c = 0.99f * mdf->corr_c + 0.00999999f * d[i] * y[i];
    mdf->corr_py = 0.99f * mdf->corr_py + 0.00999999f * y[i] * y[i];
    mdf->corr_pd = 0.99f * mdf->corr_pd + 0.00999999f * d[i] * d[i];
    const float r = mdf->corr_c * mdf->corr_c / (mdf->corr_py * mdf->corr_pd + 0.1f);
    if (r > rho) rho = r;
  }
  mdf->corr_above_06 = rho > 0.6f ? 1 : 0;
  mdf->corr_above_09 = rho > 0.9f ? 1 : 0;
}

}  // namespace

void AecMdfInit(AecMdf* mdf) {
  std::memset(mdf, 0, sizeof(*mdf));
  for (int p = 0; p < kM; ++p) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < kK; ++k) {
        mdf->w_bg[p][c][k] = 0.01f;
        mdf->w_fg[p][c][k] = 0.01f;
      }
    }
  }
  for (int k = 0; k < kK; ++k) mdf->power_1[k] = 1;
  mdf->pey = 1;
  mdf->pyy = 1;
  mdf->spectral_average = static_cast<float>(kAecPartLen) / 16000;
  mdf->beta0 = 2 * mdf->spectral_average;
  mdf->beta_max = mdf->spectral_average / 2;
  for (int i = 0; i < kAecPartLen2; ++i) {
    mdf->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / kAecPartLen2));
  }
  float sum = 0;
  mdf->prop[0] = 0.7f;
  sum = mdf->prop[0];
  for (int j = 1; j < kM; ++j) {
    mdf->prop[j] = mdf->prop[j - 1] * std::exp(-1.0f / kM);
    sum += mdf->prop[j];
  }
  for (int j = 0; j < kM; ++j) mdf->prop[j] = mdf->prop[j] * 0.8f / sum;
}

void AecMdfProcessBlock(TavroRtcAecCore* aec, const float x[2][kAecPartLen1], float sxx,
                        const float* d) {
  AecMdf* mdf = &aec->mdf;
  // 1. Store the scaled far spectrum.
  mdf->pos -= 1;
  if (mdf->pos < 0) mdf->pos = kM;
  for (int k = 0; k < kK; ++k) {
    mdf->x[mdf->pos][0][k] = x[0][k] / 128;
    mdf->x[mdf->pos][1][k] = x[1][k] / 128;
  }

  // 2. Foreground estimate.
  float y1[kAecPartLen];
  FilterOutput(mdf, mdf->w_fg, y1);
  float s1 = 0;
  for (int i = 0; i < kAecPartLen; ++i) {
    const float e1 = d[i] - y1[i];
    s1 += e1 * e1;
  }

  // 3. Background adaptation from the previous block's error.
  if (mdf->adapted) UpdateWeights(mdf);
  if (mdf->saturated != 0) {
    mdf->saturated--;
  } else {
    Adapt(mdf);
  }

  // 4. Background estimate.
  float y2[kAecPartLen];
  float e2[kAecPartLen];
  FilterOutput(mdf, mdf->w_bg, y2);
  float s2 = 0, dbf = 10;
  for (int i = 0; i < kAecPartLen; ++i) {
    e2[i] = d[i] - y2[i];
    s2 += e2[i] * e2[i];
    dbf += (y1[i] - y2[i]) * (y1[i] - y2[i]);
  }

  // 5. Filter choice.
  const float diff = s1 - s2;
  mdf->davg1 = 0.6f * mdf->davg1 + 0.4f * diff;
  mdf->davg2 = 0.85f * mdf->davg2 + 0.15f * diff;
  mdf->dvar1 = 0.36f * mdf->dvar1 + 0.16f * s1 * dbf;
  mdf->dvar2 = 0.7225f * mdf->dvar2 + 0.0225f * s1 * dbf;
  if (diff * std::fabs(diff) > s1 * dbf || mdf->davg1 * std::fabs(mdf->davg1) > 0.5f * mdf->dvar1 ||
      mdf->davg2 * std::fabs(mdf->davg2) > 0.25f * mdf->dvar2) {
    std::memcpy(mdf->w_fg, mdf->w_bg, sizeof(mdf->w_fg));
    mdf->davg1 = mdf->davg2 = mdf->dvar1 = mdf->dvar2 = 0;
    for (int i = 0; i < kAecPartLen; ++i) {
      y1[i] = mdf->window[kAecPartLen + i] * y1[i] + mdf->window[i] * y2[i];
    }
  } else if (-diff * std::fabs(diff) > 4 * s1 * dbf ||
             -mdf->davg1 * std::fabs(mdf->davg1) > 4 * mdf->dvar1 ||
             -mdf->davg2 * std::fabs(mdf->davg2) > 4 * mdf->dvar2) {
    std::memcpy(mdf->w_bg, mdf->w_fg, sizeof(mdf->w_bg));
    mdf->davg1 = mdf->davg2 = mdf->dvar1 = mdf->dvar2 = 0;
    for (int i = 0; i < kAecPartLen; ++i) {
      y2[i] = y1[i];
      e2[i] = d[i] - y1[i];
    }
  }

  // 6. Output error.
  float sdd = 0;
  float out_seg[kAecPartLen2] = {0};
  for (int i = 0; i < kAecPartLen; ++i) {
    const float e = d[i] - y1[i];
    aec->e_buf[kAecPartLen + i] = e;
    out_seg[kAecPartLen + i] = e;
    if (std::fabs(d[i]) >= 32000) mdf->saturated = 1;
    sdd += d[i] * d[i];
  }
  if (aec->metrics_mode == 1) {
    // The linear-output level as the normalised path measures it, so the
    // metrics built on it stay finite.
    float spectrum[2][kK];
    AecTimeToFrequency(out_seg, spectrum, false);
    AecUpdateLevel(&aec->linout_level, spectrum);
  }

  // 7. Echo correlation.
  EchoCorrelation(mdf, d, y1);

  // 8. Step size.
  float see = 0, syy = 0, sey = 0;
  for (int i = 0; i < kAecPartLen; ++i) {
    mdf->err_seg[i] = 0;
    mdf->err_seg[kAecPartLen + i] = e2[i];
    mdf->est_seg[i] = 0;
    mdf->est_seg[kAecPartLen + i] = y2[i];
    see += e2[i] * e2[i];
    syy += y2[i] * y2[i];
    sey += e2[i] * y2[i];
  }
  aec->echo_ratio = see / (sdd + 1);

  float fft[kAecPartLen2];
  float yre[kK], yim[kK];
  std::memcpy(fft, mdf->est_seg, sizeof(fft));
  AecRealFftForward128(fft);
  Unpack(fft, yre, yim);
  std::memcpy(fft, mdf->err_seg, sizeof(fft));
  AecRealFftForward128(fft);
  float ere[kK], eim[kK];
  Unpack(fft, ere, eim);
  for (int k = 0; k < kK; ++k) {
    yre[k] /= 128;
    yim[k] /= 128;
    ere[k] /= 128;
    eim[k] /= 128;
    mdf->yf[k] = yre[k] * yre[k] + yim[k] * yim[k];
    mdf->rf[k] = ere[k] * ere[k] + eim[k] * eim[k];
    mdf->err_spectrum[0][k] = ere[k];
    mdf->err_spectrum[1][k] = eim[k];
  }

  if (s1 > sdd + 640000) {
    if (++mdf->diverge_count >= 50) {
      AecMdfInit(mdf);
      return;
    }
  } else {
    mdf->diverge_count = 0;
  }

  for (int k = 0; k < kK; ++k) {
    mdf->power[k] = (1 - 0.5f / kM) * mdf->power[k] + (0.5f / kM) * mdf->far_power_scaled[k] + 1;
  }

  float pyy_new = 1, pey_new = 1;
  for (int k = 0; k < kK; ++k) {
    const float ey = mdf->rf[k] - mdf->eh[k];
    const float yy = mdf->yf[k] - mdf->yh[k];
    pey_new += ey * yy;
    pyy_new += yy * yy;
    mdf->eh[k] = (1 - mdf->spectral_average) * mdf->eh[k] + mdf->spectral_average * mdf->rf[k];
    mdf->yh[k] = (1 - mdf->spectral_average) * mdf->yh[k] + mdf->spectral_average * mdf->yf[k];
  }
  if (see < 12800) see = 12800;
  const float alpha = std::fmin(mdf->beta_max * see, mdf->beta0 * syy) / see;
  mdf->pey = (1 - alpha) * mdf->pey + alpha * pey_new / std::sqrt(pyy_new);
  mdf->pyy = (1 - alpha) * mdf->pyy + alpha * std::sqrt(pyy_new);
  float floor = 0.005f * mdf->pyy;
  if (mdf->pyy < 1) {
    mdf->pyy = 1;
    floor = 0.005f;
  }
  if (mdf->pey < floor) mdf->pey = floor;
  if (mdf->pey > mdf->pyy) mdf->pey = mdf->pyy;
  mdf->leak = mdf->pey / mdf->pyy;

  float rer =
      std::fmax(sey * sey / (syy * see + 1), (0.0001f * 2 * sxx + 3 * mdf->leak * syy) / see);
  if (rer > 0.5f) rer = 0.5f;

  if (mdf->sum_adapt > 0.1f && mdf->leak > 0.03f) mdf->adapted = 1;
  if (!mdf->adapted) {
    float rate = 0;
    if (2 * sxx > 64000) rate = std::fmin(0.25f * see, 0.5f * sxx) / (1 + see);
    for (int k = 0; k < kK; ++k) mdf->power_1[k] = rate / (mdf->power[k] + 10);
    mdf->sum_adapt += rate;
  } else {
    for (int k = 0; k < kK; ++k) {
      const float r1 = mdf->rf[k] + 1;
      mdf->power_1[k] = (0.7f * std::fmin(mdf->leak * mdf->yf[k], r1 / 2) + 0.3f * rer * r1) /
                        (r1 * mdf->power[k] + 10);
    }
  }
}

}  // namespace TavroRTC
