// Helpers of the GL and GPU tests: synthetic YUV pictures with chosen pitches,
// a CPU YUV-to-BGRA reference with the converter's tables, turning and
// stretching of reference pictures, and X11 windows with screenshots and a
// settling comparison of what a window shows.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/common/test_support.h"

namespace gltest {

// A 4:2:0 picture: NV12 (uv interleaved) or planar (u, v).
struct Yuv {
  int width = 0, height = 0;
  int pitchY = 0, pitchC = 0;  // bytes per row of the luma and of each chroma plane
  bool nv12 = true;
  std::vector<uint8_t> y, u, v, uv;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  int pitches[3] = {0, 0, 0};
  void bind() {
    planes[0] = y.data();
    pitches[0] = pitchY;
    if (nv12) {
      planes[1] = uv.data();
      pitches[1] = pitchC;
    } else {
      planes[1] = u.data();
      planes[2] = v.data();
      pitches[1] = pitches[2] = pitchC;
    }
  }
};

inline uint8_t clamp8(double v) { return (uint8_t)std::lround(std::min(255.0, std::max(0.0, v))); }

// Smooth luma and chroma fields (so that sampling filters hardly matter); the
// padding bytes beyond the width are 0, which must never show.
inline Yuv makeYuv(int w, int h, int pitchY, int pitchC, bool nv12, double saturation = 100) {
  Yuv p;
  p.width = w;
  p.height = h;
  p.pitchY = pitchY;
  p.pitchC = pitchC;
  p.nv12 = nv12;
  int ch = h / 2, cw = w / 2;
  p.y.assign((size_t)pitchY * h, 0);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      p.y[(size_t)r * pitchY + c] = clamp8(16 + 219 * (0.5 + 0.4 * std::sin(c * 0.03) * std::cos(r * 0.025)));
  auto uAt = [&](int r, int c) { return clamp8(128 + saturation * std::sin(c * 0.04 + r * 0.015)); };
  auto vAt = [&](int r, int c) { return clamp8(128 + saturation * std::cos(c * 0.02 - r * 0.035)); };
  if (nv12) {
    p.uv.assign((size_t)pitchC * ch, 0);
    for (int r = 0; r < ch; r++)
      for (int c = 0; c < cw; c++) {
        p.uv[(size_t)r * pitchC + 2 * c] = uAt(r, c);
        p.uv[(size_t)r * pitchC + 2 * c + 1] = vAt(r, c);
      }
  } else {
    p.u.assign((size_t)pitchC * ch, 0);
    p.v.assign((size_t)pitchC * ch, 0);
    for (int r = 0; r < ch; r++)
      for (int c = 0; c < cw; c++) {
        p.u[(size_t)r * pitchC + c] = uAt(r, c);
        p.v[(size_t)r * pitchC + c] = vAt(r, c);
      }
  }
  p.bind();
  return p;
}

// One flat colour (video-range Y, Cb, Cr) over the whole NV12 picture.
inline Yuv makeFlatNv12(int w, int h, uint8_t Y, uint8_t U, uint8_t V) {
  Yuv p = makeYuv(w, h, w, w, true);
  std::fill(p.y.begin(), p.y.end(), Y);
  for (size_t i = 0; i < p.uv.size(); i += 2) {
    p.uv[i] = U;
    p.uv[i + 1] = V;
  }
  p.bind();
  return p;
}

// Rows R, G, B; columns Y, Cb, Cr, constant (normalised values).
inline void matrixTable(bool bt601, double m[3][4]) {
  static const double k709[3][4] = {{1.164384, 0, 1.792741, -0.9729451},
                                    {1.164384, -0.2132486, -0.5329093, 0.3014827},
                                    {1.164384, 2.112402, 0, -1.133402}};
  static const double k601[3][4] = {{1.164384, 0, 1.596027, -0.8742022},
                                    {1.164384, -0.3917623, -0.8129677, 0.5316678},
                                    {1.164384, 2.017232, 0, -1.085631}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) m[r][c] = bt601 ? k601[r][c] : k709[r][c];
}

inline void yuvToBgra(double m[3][4], int Y, int U, int V, uint8_t* out) {
  double y = Y / 255.0, u = U / 255.0, v = V / 255.0;
  double rgb[3];
  for (int r = 0; r < 3; r++) rgb[r] = 255.0 * (m[r][0] * y + m[r][1] * u + m[r][2] * v + m[r][3]);
  out[0] = clamp8(rgb[2]);
  out[1] = clamp8(rgb[1]);
  out[2] = clamp8(rgb[0]);
  out[3] = 255;
}

// Upright BGRA of the picture at its own size (chroma by nearest sample).
inline std::vector<uint8_t> cpuBgra(const Yuv& p, bool bt601) {
  double m[3][4];
  matrixTable(bt601, m);
  std::vector<uint8_t> out((size_t)p.width * p.height * 4);
  for (int r = 0; r < p.height; r++)
    for (int c = 0; c < p.width; c++) {
      int Y = p.y[(size_t)r * p.pitchY + c];
      int U, V;
      size_t ci = (size_t)(r / 2) * p.pitchC;
      if (p.nv12) {
        U = p.uv[ci + 2 * (c / 2)];
        V = p.uv[ci + 2 * (c / 2) + 1];
      } else {
        U = p.u[ci + c / 2];
        V = p.v[ci + c / 2];
      }
      yuvToBgra(m, Y, U, V, &out[((size_t)r * p.width + c) * 4]);
    }
  return out;
}

// Stretch (nearest sample at pixel centres) a BGRA picture to ow x oh.
inline std::vector<uint8_t> stretch(const std::vector<uint8_t>& in, int w, int h, int ow, int oh) {
  std::vector<uint8_t> out((size_t)ow * oh * 4);
  for (int r = 0; r < oh; r++)
    for (int c = 0; c < ow; c++) {
      int sr = std::min(h - 1, (int)((r + 0.5) * h / oh));
      int sc = std::min(w - 1, (int)((c + 0.5) * w / ow));
      std::copy_n(&in[((size_t)sr * w + sc) * 4], 4, &out[((size_t)r * ow + c) * 4]);
    }
  return out;
}

// Turn a BGRA picture by a rotation code (1 clockwise, 2 counter-clockwise, 3 half turn);
// w and h become the turned size.
inline std::vector<uint8_t> turn(const std::vector<uint8_t>& in, int& w, int& h, int code) {
  if (code != 1 && code != 2 && code != 3) return in;
  int ow = (code == 3) ? w : h, oh = (code == 3) ? h : w;
  std::vector<uint8_t> out(in.size());
  for (int oy = 0; oy < oh; oy++)
    for (int ox = 0; ox < ow; ox++) {
      int sx, sy;
      if (code == 1) {
        sx = oy;
        sy = h - 1 - ox;
      } else if (code == 2) {
        sx = w - 1 - oy;
        sy = ox;
      } else {
        sx = w - 1 - ox;
        sy = h - 1 - oy;
      }
      std::copy_n(&in[((size_t)sy * w + sx) * 4], 4, &out[((size_t)oy * ow + ox) * 4]);
    }
  w = ow;
  h = oh;
  return out;
}

// Exit code 77 (skip) when no X server is reachable.
// Mesa's driver stays mapped after the last display use ends, so that the leak
// checker can still name its process-lifetime allocations (tests/lsan.supp).
inline Display* openDisplayOrSkip() {
  Display* d = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!d) exit(77);
  dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  return d;
}

// A mapped window of w x h on the default screen.
inline Window makeWindow(Display* d, int w, int h, int x = 0, int y = 0) {
  int screen = DefaultScreen(d);
  XSetWindowAttributes attrs = {};
  attrs.event_mask = StructureNotifyMask;
  attrs.background_pixel = BlackPixel(d, screen);
  Window win = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask | CWBackPixel, &attrs);
  XMapWindow(d, win);
  XEvent e;
  do {
    XNextEvent(d, &e);
  } while (e.type != MapNotify);
  XSync(d, False);
  return win;
}

// The window's pixels as BGRA; none when the window cannot be read.
inline std::vector<uint8_t> screenshot(Display* d, Window win, int w, int h) {
  XSync(d, False);
  std::vector<uint8_t> out((size_t)w * h * 4);
  XImage* img = XGetImage(d, win, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!img) return {};
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      unsigned long px = XGetPixel(img, c, r);
      uint8_t* o = &out[((size_t)r * w + c) * 4];
      o[0] = px & 0xff;
      o[1] = (px >> 8) & 0xff;
      o[2] = (px >> 16) & 0xff;
      o[3] = 255;
    }
  XDestroyImage(img);
  return out;
}

// Best PSNR of the window against `want` (BGRA, w x h) over a bounded number of
// screenshots, stopping once `enough` is reached. The driver draws on its own X
// connection, so the server may show the new picture a moment after the swap.
inline double windowPsnr(Display* d, Window win, int w, int h, const std::vector<uint8_t>& want,
                         double enough = 30.0, int attempts = 100) {
  double best = 0;
  for (int i = 0; i < attempts && best < enough; i++) {
    if (i) usleep(20 * 1000);
    std::vector<uint8_t> shot = screenshot(d, win, w, h);
    if (shot.size() == want.size())
      best = std::max(best, test::psnrBGRA(shot.data(), want.data(), (size_t)w * h));
  }
  return best;
}

}  // namespace gltest
