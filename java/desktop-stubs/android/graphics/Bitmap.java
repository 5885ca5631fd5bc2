package android.graphics;

/**
 * Desktop stand-in for Android's Bitmap: an immutable array of ARGB colour ints. Only what the
 * native binding and the tests use is here. An {@code RGB_565} bitmap keeps 5, 6 and 5 bits of
 * red, green and blue and no alpha, as the platform's does: its colours read back opaque, each
 * channel widened by repeating its top bits.
 */
public final class Bitmap {
  /** Android's pixel configurations with their native codes. */
  public enum Config {
    ALPHA_8(1),
    RGB_565(3),
    ARGB_4444(4),
    ARGB_8888(5),
    RGBA_F16(6),
    HARDWARE(7);

    final int nativeInt;

    Config(int ni) {
      nativeInt = ni;
    }

    /** The configuration with Android's native code {@code ni}, or null. */
    static Config nativeToConfig(int ni) {
      for (Config c : values()) {
        if (c.nativeInt == ni) return c;
      }
      return null;
    }
  }

  // Native handle field: its name and type follow the platform version the binding checks.
  private long mNativePtr;

  private final int mWidth;
  private final int mHeight;
  private final Config mConfig;
  private final int[] mColors;

  private Bitmap(int[] colors, int width, int height, Config config) {
    mWidth = width;
    mHeight = height;
    mConfig = config;
    mColors = colors;
  }

  /** A bitmap holding a copy of {@code colors}, {@code width} x {@code height} ARGB ints. */
  public static Bitmap createBitmap(int[] colors, int width, int height, Config config) {
    if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
    if (colors.length < width * height) throw new ArrayIndexOutOfBoundsException();
    int[] copy = new int[width * height];
    System.arraycopy(colors, 0, copy, 0, copy.length);
    if (config == Config.RGB_565) quantise565(copy);
    return new Bitmap(copy, width, height, config);
  }

  private static void quantise565(int[] colors) {
    for (int i = 0; i < colors.length; i++) {
      int c = colors[i];
      int r = (c >>> 19) & 0x1f;
      int g = (c >>> 10) & 0x3f;
      int b = (c >>> 3) & 0x1f;
      colors[i] = 0xff000000 | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
  }

  /** {@code src} resampled to {@code dstWidth} x {@code dstHeight}, bilinear when {@code filter}. */
  public static Bitmap createScaledBitmap(Bitmap src, int dstWidth, int dstHeight, boolean filter) {
    if (dstWidth <= 0 || dstHeight <= 0) throw new IllegalArgumentException("width and height must be > 0");
    int[] out = new int[dstWidth * dstHeight];
    for (int y = 0; y < dstHeight; y++) {
      double sy = Math.max(0, (y + 0.5) * src.mHeight / dstHeight - 0.5);
      for (int x = 0; x < dstWidth; x++) {
        double sx = Math.max(0, (x + 0.5) * src.mWidth / dstWidth - 0.5);
        out[y * dstWidth + x] = filter ? src.bilinear(sx, sy) : src.getPixel((int) sx, (int) sy);
      }
    }
    if (src.mConfig == Config.RGB_565) quantise565(out);
    return new Bitmap(out, dstWidth, dstHeight, src.mConfig);
  }

  private int bilinear(double sx, double sy) {
    int x0 = Math.min((int) sx, mWidth - 1);
    int y0 = Math.min((int) sy, mHeight - 1);
    int x1 = Math.min(x0 + 1, mWidth - 1);
    int y1 = Math.min(y0 + 1, mHeight - 1);
    double fx = sx - x0;
    double fy = sy - y0;
    int result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      double top = (1 - fx) * channel(x0, y0, shift) + fx * channel(x1, y0, shift);
      double bottom = (1 - fx) * channel(x0, y1, shift) + fx * channel(x1, y1, shift);
      int v = (int) Math.round((1 - fy) * top + fy * bottom);
      result |= (Math.max(0, Math.min(255, v))) << shift;
    }
    return result;
  }

  private int channel(int x, int y, int shift) {
    return (mColors[y * mWidth + x] >>> shift) & 0xff;
  }

  public int getWidth() {
    return mWidth;
  }

  public int getHeight() {
    return mHeight;
  }

  public Config getConfig() {
    return mConfig;
  }

  /** The ARGB colour int at ({@code x}, {@code y}). */
  public int getPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) throw new IllegalArgumentException("outside the bitmap");
    return mColors[y * mWidth + x];
  }

  /** Copies the colour ints row by row into {@code pixels}, like Android's getPixels. */
  public void getPixels(int[] pixels, int offset, int stride, int x, int y, int width, int height) {
    for (int r = 0; r < height; r++) {
      System.arraycopy(mColors, (y + r) * mWidth + x, pixels, offset + r * stride, width);
    }
  }
}
