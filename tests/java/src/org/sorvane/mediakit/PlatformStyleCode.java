package org.sorvane.mediakit;

import android.graphics.Bitmap;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.util.List;

/**
 * Code written as it is written against the phone platform's own retriever: it must compile
 * against the host class as it stands (no checked exception where the platform declares none,
 * and IOException where it declares one). PlatformContractTest runs it.
 */
final class PlatformStyleCode {
  private PlatformStyleCode() {}

  /** Frame count and a thumbnail, through a descriptor, as a gallery would. */
  static int galleryStyle(String path) {
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    int width = -1;
    try (FileInputStream in = new FileInputStream(path)) {
      FileDescriptor fd = in.getFD();
      r.setDataSource(fd);
      Bitmap b = r.getFrameAtTime(0, MediaMetadataRetriever.OPTION_CLOSEST_SYNC);
      if (b != null) width = b.getWidth();
    } catch (IOException e) {
      width = -2;
    } finally {
      try {
        r.release();
      } catch (IOException e) {
        width = -3;
      }
    }
    return width;
  }

  /** A music player's cover and a scrubber's frames, with try-with-resources. */
  static int playerStyle(String path) throws IOException {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(path);
      byte[] art = r.getEmbeddedPicture();
      MediaMetadataRetriever.BitmapParams params = new MediaMetadataRetriever.BitmapParams();
      params.setPreferredConfig(Bitmap.Config.RGB_565);
      List<Bitmap> strip = r.getFramesAtIndex(0, 2, params);
      Bitmap scaled = r.getScaledFrameAtTime(0, MediaMetadataRetriever.OPTION_CLOSEST, 64, 64, params);
      r.setDataSource(path, java.util.Collections.emptyMap());
      return (art == null ? 0 : 1) + strip.size() + (scaled == null ? 0 : 1);
    }
  }
}
