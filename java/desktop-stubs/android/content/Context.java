package android.content;

/** Desktop stand-in for Android's Context: only the content resolver is here. */
public abstract class Context {
  /** The resolver that opens this context's content URIs. */
  public abstract ContentResolver getContentResolver();
}
