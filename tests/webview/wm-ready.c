/* Exits 0 when a window manager runs on $DISPLAY, 1 when none does yet, 2
   when there is no display. The window manager is the one client that has
   asked for the root window's structure requests; the root window's
   attributes show what all its clients have asked for, so this asks nothing
   itself and cannot stand in a starting window manager's way.
   with-display.sh waits on this instead of a fixed pause. */
#include <X11/Xlib.h>

int main (void)
{
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 2;
    XWindowAttributes root;
    const int read = XGetWindowAttributes (display, DefaultRootWindow (display), &root);
    XCloseDisplay (display);
    return read != 0 && (root.all_event_masks & SubstructureRedirectMask) != 0 ? 0 : 1;
}
