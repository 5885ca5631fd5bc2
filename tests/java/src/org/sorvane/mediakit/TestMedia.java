package org.sorvane.mediakit;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;

/** Generated clips, reference pictures from the ffmpeg CLI, and PSNR. */
final class TestMedia {
  private TestMedia() {}

  static String path(String name) {
    String dir = System.getenv("RP_MEDIA_DIR");
    if (dir == null) throw new IllegalStateException("RP_MEDIA_DIR is not set");
    return new File(dir, name).getPath();
  }

  /** Standard output of a command; null when it fails. */
  static byte[] run(String... cmd) throws IOException, InterruptedException {
    Process p = new ProcessBuilder(List.of(cmd)).redirectError(ProcessBuilder.Redirect.DISCARD).start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (InputStream in = p.getInputStream()) {
      in.transferTo(out);
    }
    return p.waitFor() == 0 ? out.toByteArray() : null;
  }

  /** The first frame at or after {@code seconds} through {@code filters}, as packed BGRA. */
  static byte[] ffmpegBgra(String path, double seconds, String filters) throws Exception {
    return run("ffmpeg", "-v", "error", "-nostdin", "-i", path, "-ss", Double.toString(seconds), "-frames:v",
        "1", "-vf", filters, "-f", "rawvideo", "-pix_fmt", "bgra", "-");
  }

  /** Every frame of the video in display order (one per packet), as packed BGRA. */
  static List<byte[]> ffmpegAllFrames(String path, int width, int height) throws Exception {
    byte[] all = run("ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
        "-vf", "scale=" + width + ":" + height, "-f", "rawvideo", "-pix_fmt", "bgra", "-");
    if (all == null) throw new IllegalStateException("ffmpeg could not decode " + path);
    int size = width * height * 4;
    List<byte[]> frames = new java.util.ArrayList<>();
    for (int at = 0; at + size <= all.length; at += size) frames.add(Arrays.copyOfRange(all, at, at + size));
    return frames;
  }

  /** Index of the frame of {@code frames} most like {@code b} (highest PSNR). */
  static int bestMatch(android.graphics.Bitmap b, List<byte[]> frames) {
    byte[] pixels = bgraOf(b);
    int best = -1;
    double bestPsnr = -1;
    for (int i = 0; i < frames.size(); i++) {
      if (frames.get(i).length != pixels.length) continue;
      double p = psnr(pixels, frames.get(i), 4);
      if (p > bestPsnr) {
        bestPsnr = p;
        best = i;
      }
    }
    return best;
  }

  /** The bytes FFmpeg copies out of the first video (cover picture) stream. */
  static byte[] ffmpegCover(String path) throws Exception {
    return run("ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-c", "copy", "-f", "image2", "-");
  }

  /** Container duration in milliseconds, rounded, from ffprobe. */
  static long durationMs(String path) throws Exception {
    byte[] out = run("ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path);
    return Math.round(Double.parseDouble(new String(out, StandardCharsets.US_ASCII).trim()) * 1000);
  }

  /** Bitmap pixels as packed BGRA bytes (the colour ints little-endian). */
  static byte[] bgraOf(android.graphics.Bitmap b) {
    int w = b.getWidth();
    int h = b.getHeight();
    byte[] out = new byte[w * h * 4];
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        int c = b.getPixel(x, y);
        int i = (y * w + x) * 4;
        out[i] = (byte) c;
        out[i + 1] = (byte) (c >> 8);
        out[i + 2] = (byte) (c >> 16);
        out[i + 3] = (byte) (c >>> 24);
      }
    }
    return out;
  }

  /** PSNR in dB over the colour bytes of two pictures with {@code bpp} bytes per pixel (first 3 used). */
  static double psnr(byte[] a, byte[] b, int bpp) {
    if (a.length != b.length) throw new IllegalArgumentException("sizes differ: " + a.length + " vs " + b.length);
    double se = 0;
    long n = 0;
    for (int i = 0; i < a.length; i += bpp) {
      for (int c = 0; c < 3; c++) {
        double d = (a[i + c] & 0xff) - (b[i + c] & 0xff);
        se += d * d;
        n++;
      }
    }
    if (se == 0) return Double.POSITIVE_INFINITY;
    return 10 * Math.log10(255.0 * 255.0 * n / se);
  }

  static byte[] head(String path, int n) throws IOException {
    try (InputStream in = new java.io.FileInputStream(path)) {
      return Arrays.copyOf(in.readNBytes(n), n);
    }
  }
}
