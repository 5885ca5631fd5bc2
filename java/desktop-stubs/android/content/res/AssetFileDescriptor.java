package android.content.res;

import android.os.ParcelFileDescriptor;
import java.io.Closeable;
import java.io.FileDescriptor;
import java.io.IOException;

/** Desktop stand-in for Android's AssetFileDescriptor: a descriptor with a start offset and a length. */
public class AssetFileDescriptor implements Closeable {
  /** The length when the data runs to the end of the file. */
  public static final long UNKNOWN_LENGTH = -1;

  private final ParcelFileDescriptor mFd;
  private final long mStartOffset;
  private final long mLength;

  public AssetFileDescriptor(ParcelFileDescriptor fd, long startOffset, long length) {
    if (fd == null) throw new IllegalArgumentException("fd must not be null");
    if (length < 0 && startOffset != 0) {
      throw new IllegalArgumentException("startOffset must be 0 when using UNKNOWN_LENGTH");
    }
    mFd = fd;
    mStartOffset = startOffset;
    mLength = length;
  }

  public ParcelFileDescriptor getParcelFileDescriptor() {
    return mFd;
  }

  public FileDescriptor getFileDescriptor() {
    return mFd.getFileDescriptor();
  }

  public long getStartOffset() {
    return mStartOffset;
  }

  /** The length, or the file's size from the start offset when it is unknown. */
  public long getLength() {
    if (mLength >= 0) return mLength;
    long size = mFd.getStatSize();
    return size >= 0 ? size : UNKNOWN_LENGTH;
  }

  /** The length given to the constructor ({@link #UNKNOWN_LENGTH} included). */
  public long getDeclaredLength() {
    return mLength;
  }

  @Override
  public void close() throws IOException {
    mFd.close();
  }
}
