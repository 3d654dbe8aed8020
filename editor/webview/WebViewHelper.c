/*  quellor-webview: shows one web address in a GtkPlug for the editor to embed.

    The editor starts this program with exec (never a fork of the host), so
    GTK and WebKit never run inside the host process. It talks over the
    standard streams, one line per message:

      parent -> helper (stdin):   "load <address>"   show that address (the
                                                     helper warms up until then)
                                  "quit"             end the program
      helper -> parent (stdout):  "plug <window id>" the X window to embed
                                  "loaded"           the page finished loading
                                                     and has drawn
                                  "failed <reason>"  the view cannot run or load

    The address comes over the pipe rather than the command line because it
    carries the editor's access token, and command lines are readable by
    every user of the machine.

    The program ends on "quit", when stdin closes, on SIGTERM/SIGINT/SIGHUP
    and when its parent dies (the parent-death signal, plus a check right
    after it is set, for a parent that died before). Quitting destroys the
    web view first and ends the page's process; WebKit's network process
    ends with this program, when its connection closes.

    Usage: quellor-webview --parent <pid>
    Exit codes: 0 done, 2 bad usage, 3 no display or GTK, 4 parent gone,
    5 no channel to the parent.
*/

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include "editor/webview/PageView.h"

enum
{
    exitDone = 0,
    exitUsage = 2,
    exitNoDisplay = 3,
    exitParentGone = 4,
    exitNoChannel = 5,
    maxReloadsAfterCrash = 3,
    /* A page that never reports its first paint still shows this long after loading. */
    paintWaitMs = 2000
};

typedef struct
{
    GtkWidget* plug;
    GtkWidget* splash;
    WebKitWebView* view;
    GMainLoop* loop;
    int reloadsAfterCrash;
    gboolean pageRequested; /* the editor has given the page's address */
    gboolean pageLoading;   /* the load under way is that page, not the warm-up */
    gboolean pageLoaded;    /* ... and it has finished loading */
    gboolean pagePainted;   /* ... and it has drawn its first frame */
    guint paintWait;        /* the timer that shows the page anyway */
} Helper;

/** The world, apart from the page's own scripts, that reports the page's first
    frame: the page can neither see nor call its message handler. */
static const char* paintWorld = "quellor-paint";

/** Reports the page's first frame with content. The report is a task after
    the paint, so its message reaches us after the frame it follows. */
static const char* paintReporter =
    "(() => {"
    "  const report = () => window.webkit.messageHandlers.painted.postMessage('');"
    "  try {"
    "    new PerformanceObserver((list, observer) => {"
    "      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) { observer.disconnect(); report(); }"
    "    }).observe({ type: 'paint', buffered: true });"
    "  } catch (e) { addEventListener('load', report); }"
    "})();";

/** The editor's end of the channel, for writing. */
static FILE* toParent = NULL;

/** Writes one message line to the parent; a parent that stopped reading is ignored. */
static void tellParent (const char* format, ...) G_GNUC_PRINTF (1, 2);

static void tellParent (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    vfprintf (toParent, format, args);
    va_end (args);
    fputc ('\n', toParent);
    fflush (toParent);
}

static void quit (Helper* helper)
{
    if (g_main_loop_is_running (helper->loop))
        g_main_loop_quit (helper->loop);
}

static gboolean onQuitSignal (gpointer data)
{
    quit ((Helper*) data);
    return G_SOURCE_CONTINUE;
}

/** Flattens a text to one line so it can travel as a message. */
static void tellFailure (const char* what, const char* detail)
{
    gchar* line = g_strdup (detail != NULL ? detail : "");
    g_strdelimit (line, "\r\n", ' ');
    tellParent ("failed %s %s", what, line);
    g_free (line);
}

static void handleCommand (Helper* helper, const char* line)
{
    if (strcmp (line, "quit") == 0)
        quit (helper);
    else if (strncmp (line, "load ", 5) == 0 && line[5] != '\0')
    {
        helper->pageRequested = TRUE;
        webkit_web_view_load_uri (helper->view, line + 5);
    }
}

static gboolean onParentInput (GIOChannel* channel, GIOCondition condition, gpointer data)
{
    Helper* helper = (Helper*) data;

    if ((condition & G_IO_IN) != 0)
    {
        gchar* line = NULL;
        gsize length = 0, end = 0;
        GIOStatus status = g_io_channel_read_line (channel, &line, &length, &end, NULL);

        if (status == G_IO_STATUS_NORMAL && line != NULL)
        {
            line[end] = '\0';
            handleCommand (helper, line);
            g_free (line);
            return G_SOURCE_CONTINUE;
        }

        g_free (line);

        if (status == G_IO_STATUS_AGAIN)
            return G_SOURCE_CONTINUE;
    }

    /* End of input or an error: the editor is gone. */
    quit (helper);
    return G_SOURCE_REMOVE;
}

/** Takes the splash away and tells the editor, once the page has both
    loaded and drawn (or the wait for its first frame is over). */
static void showPageIfReady (Helper* helper)
{
    if (! helper->pageLoaded || ! helper->pagePainted)
        return;
    if (helper->paintWait != 0)
    {
        g_source_remove (helper->paintWait);
        helper->paintWait = 0;
    }
    helper->pageLoaded = FALSE;
    helper->reloadsAfterCrash = 0;
    if (helper->splash != NULL)
        gtk_widget_hide (helper->splash);
    tellParent ("loaded");
}

static gboolean onPaintWaitOver (gpointer data)
{
    Helper* helper = (Helper*) data;
    helper->paintWait = 0;
    helper->pagePainted = TRUE;
    showPageIfReady (helper);
    return G_SOURCE_REMOVE;
}

static void onPagePainted (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager;
    (void) result;
    Helper* helper = (Helper*) data;
    if (! helper->pageLoading)
        return;
    helper->pagePainted = TRUE;
    showPageIfReady (helper);
}

static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void) view;
    Helper* helper = (Helper*) data;
    if (event == WEBKIT_LOAD_STARTED)
    {
        helper->pageLoading = helper->pageRequested;
        helper->pageLoaded = FALSE;
        helper->pagePainted = FALSE;
    }
    if (event == WEBKIT_LOAD_FINISHED && helper->pageLoading)
    {
        /* Loading can finish before the page has drawn anything: the splash
           stays until its first frame, so the window never goes blank. */
        helper->pageLoaded = TRUE;
        if (helper->paintWait == 0 && ! helper->pagePainted)
            helper->paintWait = g_timeout_add (paintWaitMs, onPaintWaitOver, helper);
        showPageIfReady (helper);
    }
}

static gboolean onLoadFailed (WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    (void) view;
    (void) event;
    (void) uri;
    /* The warm-up page, and any load cut short by a newer one, are no failure. */
    if (! ((Helper*) data)->pageRequested || g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    tellFailure ("load", error != NULL ? error->message : "");
    return FALSE;
}

/** A crashed page would leave the window blank; load it again a few times. */
static void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    Helper* helper = (Helper*) data;
    tellFailure ("page", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");

    if (helper->reloadsAfterCrash++ < maxReloadsAfterCrash)
        webkit_web_view_reload (view);
}

static void onPlugDestroyed (GtkWidget* widget, gpointer data)
{
    (void) widget;
    Helper* helper = (Helper*) data;
    helper->plug = NULL;
    helper->view = NULL;
    helper->splash = NULL;
    quit (helper);
}

/** The page's dark surface with the product's name, shown over the view
    from the first frame until the page has loaded, so the window is never
    an empty area while WebKit starts. */
static GtkWidget* makeSplash (void)
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data (css,
                                     "#quellor-splash { background-color: #1c1b1d; }"
                                     "#quellor-splash label { color: #e8e4e6; font: bold 30px sans-serif; letter-spacing: 6px; }",
                                     -1, NULL);
    gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);

    GtkWidget* splash = gtk_event_box_new();
    gtk_widget_set_name (splash, "quellor-splash");
    gtk_container_add (GTK_CONTAINER (splash), gtk_label_new ("Quellor"));
    return splash;
}

static int parseParent (int argc, char** argv, pid_t* parent)
{
    if (argc != 3 || strcmp (argv[1], "--parent") != 0)
        return 0;

    char* end = NULL;
    errno = 0;
    long value = strtol (argv[2], &end, 10);

    if (errno != 0 || end == argv[2] || *end != '\0' || value <= 0)
        return 0;

    *parent = (pid_t) value;
    return 1;
}

int main (int argc, char** argv)
{
    pid_t parent = 0;

    if (! parseParent (argc, argv, &parent))
    {
        fprintf (stderr, "usage: quellor-webview --parent <pid>\n");
        return exitUsage;
    }

    /* End with the parent; a parent that died before this line is caught by
       the check after it (we were re-parented). */
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return exitParentGone;

    /* Nothing of the host's besides the three standard streams. */
    close_range (3, ~0U, 0);
    signal (SIGPIPE, SIG_IGN);

    /* The channel to the editor moves to private descriptors, so that
       WebKit's processes, which inherit the standard streams, neither hold
       it open nor write into it. */
    int channelIn = fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int channelOut = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int devNull = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    if (channelIn < 0 || channelOut < 0 || devNull < 0
        || dup2 (devNull, STDIN_FILENO) < 0 || dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        return exitNoChannel;
    close (devNull);
    toParent = fdopen (channelOut, "w");
    if (toParent == NULL)
        return exitNoChannel;

    /* The plug is an X window, so WebKit must not pick another back end. */
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        tellFailure ("display", "cannot open the display");
        return exitNoDisplay;
    }

    /* The embedder's windows can vanish at any moment (the editor closes);
       requests that then name them are expected to fail. */
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    Helper helper = { NULL, NULL, NULL, g_main_loop_new (NULL, FALSE), 0, FALSE, FALSE, FALSE, FALSE, 0 };

    g_unix_signal_add (SIGTERM, onQuitSignal, &helper);
    g_unix_signal_add (SIGINT, onQuitSignal, &helper);
    g_unix_signal_add (SIGHUP, onQuitSignal, &helper);

    /* The page's first frame is reported from a world of its own. */
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* reporter = webkit_user_script_new_for_world (paintReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                   paintWorld, NULL, NULL);
    webkit_user_content_manager_add_script (content, reporter);
    webkit_user_script_unref (reporter);
    g_signal_connect (content, "script-message-received::painted", G_CALLBACK (onPagePainted), &helper);
    webkit_user_content_manager_register_script_message_handler_in_world (content, "painted", paintWorld);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    helper.view = newPageView (context, content);

    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), &helper);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), &helper);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), &helper);

    /* The editor may start this program before it has the page's address.
       An empty page of the same site meanwhile has WebKit start its page and
       network processes, which is most of the wait, so the real page then
       loads into a process that is already running. */
    webkit_web_view_load_html (helper.view, "<!doctype html><html style=\"background:#1c1b1d\"></html>",
                               "http://127.0.0.1/");

    helper.plug = gtk_plug_new (0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add (GTK_CONTAINER (overlay), GTK_WIDGET (helper.view));
    helper.splash = makeSplash();
    gtk_overlay_add_overlay (GTK_OVERLAY (overlay), helper.splash);
    gtk_container_add (GTK_CONTAINER (helper.plug), overlay);
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (onPlugDestroyed), &helper);
    gtk_widget_show_all (helper.plug);

    GIOChannel* input = g_io_channel_unix_new (channelIn);
    g_io_add_watch (input, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL), onParentInput, &helper);

    tellParent ("plug %lu", (unsigned long) gtk_plug_get_id (GTK_PLUG (helper.plug)));

    g_main_loop_run (helper.loop);

    /* The page's process is ended here; WebKit's network process ends when
       this program does and its connection closes. */
    if (helper.plug != NULL)
    {
        g_signal_handlers_disconnect_by_data (helper.plug, &helper);
        g_signal_handlers_disconnect_by_data (helper.view, &helper);
        g_signal_handlers_disconnect_by_data (content, &helper);
        webkit_web_view_terminate_web_process (helper.view);
        gtk_widget_destroy (helper.plug);
        for (int i = 0; i < 100 && g_main_context_iteration (NULL, FALSE); ++i)
        {}
    }

    if (helper.paintWait != 0)
        g_source_remove (helper.paintWait);
    g_object_unref (context);
    g_object_unref (content);
    g_io_channel_unref (input);
    g_main_loop_unref (helper.loop);
    return exitDone;
}
