package android.view;

/**
 * Desktop stand-in for Android's Surface: it names an X11 window (on the display of $DISPLAY)
 * that the native window layer draws into. The window belongs to whoever made it.
 */
public class Surface {
  // X11 window id, read by the native window layer.
  private long mNativeObject;

  /** A surface for the X11 window {@code xWindow}. */
  public Surface(long xWindow) {
    mNativeObject = xWindow;
  }

  /** Whether the surface still names a window. */
  public boolean isValid() {
    return mNativeObject != 0;
  }

  /** Forgets the window (the window itself is not destroyed). */
  public void release() {
    mNativeObject = 0;
  }
}
