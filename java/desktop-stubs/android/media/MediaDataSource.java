package android.media;

import java.io.Closeable;
import java.io.IOException;

/** Desktop stand-in for Android's MediaDataSource: media bytes an app supplies itself. */
public abstract class MediaDataSource implements Closeable {
  /**
   * Reads up to {@code size} bytes at {@code position} into {@code buffer} from {@code offset}.
   *
   * @return the bytes read, or -1 at the end of the data
   */
  public abstract int readAt(long position, byte[] buffer, int offset, int size) throws IOException;

  /** Size of the data in bytes, or -1 when unknown. */
  public abstract long getSize() throws IOException;
}
