package android.os;

import java.io.Closeable;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;

/** Desktop stand-in for Android's ParcelFileDescriptor, read-only: an open file's descriptor. */
public class ParcelFileDescriptor implements Closeable {
  public static final int MODE_READ_ONLY = 0x10000000;

  private final File mFile;
  private final FileInputStream mStream;

  private ParcelFileDescriptor(File file) throws FileNotFoundException {
    mFile = file;
    mStream = new FileInputStream(file);
  }

  /**
   * Opens {@code file}; only {@link #MODE_READ_ONLY} is supported here.
   *
   * @throws FileNotFoundException if the file cannot be opened
   */
  public static ParcelFileDescriptor open(File file, int mode) throws FileNotFoundException {
    if (mode != MODE_READ_ONLY) throw new IllegalArgumentException("only MODE_READ_ONLY is supported");
    return new ParcelFileDescriptor(file);
  }

  /** A new descriptor of the same file (opened again: the desktop JVM cannot duplicate one). */
  public ParcelFileDescriptor dup() throws IOException {
    return new ParcelFileDescriptor(mFile);
  }

  public FileDescriptor getFileDescriptor() {
    try {
      return mStream.getFD();
    } catch (IOException e) {
      return new FileDescriptor();
    }
  }

  /** Size of the file, or -1. */
  public long getStatSize() {
    return mFile.isFile() ? mFile.length() : -1;
  }

  @Override
  public void close() throws IOException {
    mStream.close();
  }
}
