/*  quellor-webview: shows the editor's page in a GtkPlug for the editor to embed.

    The editor starts this program with exec (never a fork of the host), so
    GTK and WebKit never run inside the host process. Its one channel to the
    editor is the socket that is its standard input and output; the frames on
    it are described in editor/webview/ViewFrames.h.

    The page lives at quellor://page/ (editor/webview/PageAddress.h), a
    scheme of this program's own: every request for it goes to the editor,
    which answers from the page's resources, so nothing listens on a socket
    and nothing else can reach the page's transport. The page's events come
    through the script message handler "quellor"; the editor's scripts are
    evaluated in the page, in order, each on its own, several at once when
    the page is behind.

    The program ends on "quit", when the channel closes or carries what is
    not a frame, on SIGTERM/SIGINT/SIGHUP and when its parent dies (the
    parent-death signal, plus a check right after it is set, for a parent
    that died before). Quitting destroys the web view first and ends the
    page's process; WebKit's network process ends with this program, when
    its connection closes.

    Usage: quellor-webview --parent <pid>
    Exit codes: 0 done, 2 bad usage, 3 no display or GTK, 4 parent gone,
    5 no channel to the parent.
*/

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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

#include "editor/webview/PageAddress.h"
#include "editor/webview/PageView.h"
#include "editor/webview/ViewFrames.h"

enum
{
    exitDone = 0,
    exitUsage = 2,
    exitNoDisplay = 3,
    exitParentGone = 4,
    exitNoChannel = 5,
    maxReloadsAfterCrash = 3,
    /* A page that never reports its first paint still shows this long after loading. */
    paintWaitMs = 2000,
    /* Scripts held while the page is busy; beyond this the page is sent the whole state again. */
    maxHeldScriptBytes = 4 << 20,
    readChunk = 64 << 10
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
    gboolean pageReady;     /* ... and its scripts have run: scripts go to it */
    guint paintWait;        /* the timer that shows the page anyway */

    int channelIn;
    GByteArray* received; /* bytes from the editor not yet taken as frames */
    GHashTable* requests; /* request id -> the page's WebKitURISchemeRequest */
    unsigned long lastRequest;

    GString* heldScripts; /* script texts as a JSON array's items, waiting for the page */
    gboolean evaluating;  /* a batch of scripts is running in the page */
    gboolean resend;      /* scripts were dropped: the page needs the whole state */
} Helper;

/** The world, apart from the page's own scripts, that watches the page: it
    reports the first frame with content and when the page's scripts have
    run. The page can neither see nor call its message handlers. */
static const char* watchWorld = "quellor-watch";

/** The first paint is reported as a task after it, so its message reaches
    us after the frame it follows. The page's module scripts have run by
    DOMContentLoaded, so from then on it can take the editor's scripts. */
static const char* pageWatcher =
    "(() => {"
    "  const post = (name) => window.webkit.messageHandlers[name].postMessage('');"
    "  const report = () => post('painted');"
    "  try {"
    "    new PerformanceObserver((list, observer) => {"
    "      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) { observer.disconnect(); report(); }"
    "    }).observe({ type: 'paint', buffered: true });"
    "  } catch (e) { addEventListener('load', report); }"
    "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => post('ready'));"
    "  else post('ready');"
    "})();";

/** The editor's end of the channel, for writing. */
static FILE* toParent = NULL;

/** Writes one frame to the editor; an editor that stopped reading is ignored. */
static void tellParentBytes (ViewFrameKind kind, const void* payload, size_t size)
{
    char header[viewFrameMaxHeader];
    const size_t headerSize = viewFrameHeader (header, kind, size);
    if (headerSize == 0)
        return;
    fwrite (header, 1, headerSize, toParent);
    if (size > 0)
        fwrite (payload, 1, size, toParent);
    fputc ('\n', toParent);
    fflush (toParent);
}

static void tellParent (ViewFrameKind kind, const char* text)
{
    tellParentBytes (kind, text, text != NULL ? strlen (text) : 0);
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

/** "<what> <detail>", the detail flattened to one line. */
static void tellFailure (const char* what, const char* detail)
{
    gchar* text = g_strdup_printf ("%s %s", what, detail != NULL ? detail : "");
    g_strdelimit (text, "\r\n", ' ');
    tellParent (viewFailed, text);
    g_free (text);
}

/* ------------------------------------------------------------------------- */
/* Scripts into the page. */

/** Appends text as a JSON string (the page's scripts are UTF-8). */
static void appendJsonString (GString* out, const char* text, size_t size)
{
    g_string_append_c (out, '"');
    for (size_t i = 0; i < size; ++i)
    {
        const unsigned char c = (unsigned char) text[i];
        if (c == '"' || c == '\\')
        {
            g_string_append_c (out, '\\');
            g_string_append_c (out, (char) c);
        }
        else if (c < 0x20)
            g_string_append_printf (out, "\\u%04x", c);
        else
            g_string_append_c (out, (char) c);
    }
    g_string_append_c (out, '"');
}

static void evaluateHeldScripts (Helper* helper);

static void onScriptsEvaluated (GObject* source, GAsyncResult* result, gpointer data)
{
    Helper* helper = (Helper*) data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
    if (value != NULL)
        g_object_unref (value);
    g_clear_error (&error);

    helper->evaluating = FALSE;
    if (helper->resend && helper->pageReady)
    {
        /* The page missed scripts while it was behind: it is sent the whole state again. */
        helper->resend = FALSE;
        tellParent (viewReady, NULL);
    }
    evaluateHeldScripts (helper);
}

/** Runs the held scripts in the page as one evaluation, each on its own, so
    one that throws does not stop the others. One evaluation at a time: the
    scripts that come meanwhile wait and go together, in order. */
static void evaluateHeldScripts (Helper* helper)
{
    if (helper->evaluating || helper->heldScripts->len == 0 || helper->view == NULL)
        return;

    GString* batch = g_string_sized_new (helper->heldScripts->len + 128);
    g_string_append (batch, "(function(s){for(var i=0;i<s.length;i++){try{(0,eval)(s[i]);}"
                            "catch(e){if(window.console)console.error(e);}}})([");
    g_string_append_len (batch, helper->heldScripts->str, (gssize) helper->heldScripts->len);
    g_string_append (batch, "]);");
    g_string_truncate (helper->heldScripts, 0);

    helper->evaluating = TRUE;
    webkit_web_view_evaluate_javascript (helper->view, batch->str, (gssize) batch->len, NULL, QUELLOR_PAGE_ROOT, NULL,
                                         onScriptsEvaluated, helper);
    g_string_free (batch, TRUE);
}

static void holdScript (Helper* helper, const char* script, size_t size)
{
    /* Scripts before the page is ready would find none of its functions;
       the editor sends the whole state when the page says it is ready. */
    if (! helper->pageReady || ! g_utf8_validate (script, (gssize) size, NULL))
        return;

    if (helper->heldScripts->len + size > (size_t) maxHeldScriptBytes)
    {
        g_string_truncate (helper->heldScripts, 0);
        helper->resend = TRUE;
        return;
    }

    if (helper->heldScripts->len > 0)
        g_string_append_c (helper->heldScripts, ',');
    appendJsonString (helper->heldScripts, script, size);
    evaluateHeldScripts (helper);
}

static void dropHeldScripts (Helper* helper)
{
    g_string_truncate (helper->heldScripts, 0);
    helper->resend = FALSE;
    helper->pageReady = FALSE;
}

/* ------------------------------------------------------------------------- */
/* The page's resources, from the editor. */

static void finishRequest (WebKitURISchemeRequest* request, int status, const char* mimeType, GBytes* body)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes (body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (body));
    webkit_uri_scheme_response_set_status (response, (guint) status, NULL);
    webkit_uri_scheme_response_set_content_type (response, mimeType);
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

static void finishNotFound (WebKitURISchemeRequest* request)
{
    GBytes* empty = g_bytes_new (NULL, 0);
    finishRequest (request, 404, "text/plain", empty);
    g_bytes_unref (empty);
}

static void onPageRequest (WebKitURISchemeRequest* request, gpointer data)
{
    Helper* helper = (Helper*) data;
    const char* path = NULL;
    size_t pathSize = 0;

    /* Only the page's own addresses go to the editor. */
    if (! pageAddressPath (webkit_uri_scheme_request_get_uri (request), &path, &pathSize))
    {
        finishNotFound (request);
        return;
    }

    const unsigned long id = ++helper->lastRequest;
    g_hash_table_insert (helper->requests, GSIZE_TO_POINTER ((gsize) id), g_object_ref (request));
    gchar* payload = g_strdup_printf ("%lu %.*s", id, (int) pathSize, path);
    tellParent (viewRequest, payload);
    g_free (payload);
}

static void answerRequest (Helper* helper, const ViewFrame* frame)
{
    unsigned long id = 0;
    int status = 0;
    const char* mime = NULL;
    const unsigned char* body = NULL;
    size_t mimeSize = 0, bodySize = 0;
    if (! viewParseResource (frame->payload, frame->size, &id, &status, &mime, &mimeSize, &body, &bodySize))
        return;

    WebKitURISchemeRequest* request = g_hash_table_lookup (helper->requests, GSIZE_TO_POINTER ((gsize) id));
    if (request == NULL)
        return;

    gchar* mimeType = g_strndup (mime, mimeSize);
    GBytes* bytes = g_bytes_new (body, bodySize);
    finishRequest (request, status, mimeType, bytes);
    g_bytes_unref (bytes);
    g_free (mimeType);
    g_hash_table_remove (helper->requests, GSIZE_TO_POINTER ((gsize) id));
}

/* ------------------------------------------------------------------------- */
/* Frames from the editor. */

static void loadPage (Helper* helper, const ViewFrame* frame)
{
    gchar* address = g_strndup ((const char*) frame->payload, frame->size);
    const char* path = NULL;
    size_t pathSize = 0;
    if (strlen (address) == frame->size && pageAddressPath (address, &path, &pathSize))
    {
        helper->pageRequested = TRUE;
        webkit_web_view_load_uri (helper->view, address);
    }
    else
        tellFailure ("load", "not an address of the page");
    g_free (address);
}

/** Takes one frame; FALSE when the editor sent what it never sends. */
static gboolean handleFrame (Helper* helper, const ViewFrame* frame)
{
    switch (frame->kind)
    {
        case viewQuit: quit (helper); return TRUE;
        case viewLoad: loadPage (helper, frame); return TRUE;
        case viewEval: holdScript (helper, (const char*) frame->payload, frame->size); return TRUE;
        case viewResource: answerRequest (helper, frame); return TRUE;
        default: return FALSE;
    }
}

static gboolean onParentInput (GIOChannel* channel, GIOCondition condition, gpointer data)
{
    (void) channel;
    Helper* helper = (Helper*) data;

    if ((condition & G_IO_IN) != 0)
    {
        guint8 chunk[readChunk];
        const ssize_t n = read (helper->channelIn, chunk, sizeof (chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;

        if (n > 0)
        {
            g_byte_array_append (helper->received, chunk, (guint) n);

            size_t offset = 0;
            for (;;)
            {
                ViewFrame frame;
                size_t used = 0;
                const ViewFrameStatus status = viewFrameRead (helper->received->data + offset,
                                                              helper->received->len - offset, &frame, &used);
                if (status == viewFrameIncomplete)
                    break;
                if (status == viewFrameRefused || ! handleFrame (helper, &frame))
                {
                    tellFailure ("channel", "the editor sent what is not a frame of this channel");
                    quit (helper);
                    return G_SOURCE_REMOVE;
                }
                offset += used;
            }
            g_byte_array_remove_range (helper->received, 0, (guint) offset);
            return G_SOURCE_CONTINUE;
        }
    }

    /* End of input or an error: the editor is gone. */
    quit (helper);
    return G_SOURCE_REMOVE;
}

/* ------------------------------------------------------------------------- */
/* The page's events, to the editor. */

static void onPageEvents (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager;
    (void) data;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    gchar* text = jsc_value_to_string (value);
    const size_t size = strlen (text);
    if (size <= (size_t) viewFrameMaxPayload)
        tellParentBytes (viewEvent, text, size);
    g_free (text);
}

/* ------------------------------------------------------------------------- */
/* Showing the page. */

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
    tellParent (viewLoaded, NULL);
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

static void onPageReady (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager;
    (void) result;
    Helper* helper = (Helper*) data;
    if (! helper->pageLoading || helper->pageReady)
        return;
    helper->pageReady = TRUE;
    tellParent (viewReady, NULL);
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
        /* Scripts for the page that is going are not for the one coming. */
        dropHeldScripts (helper);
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

/** The page goes nowhere but its own addresses: a link or a script that
    navigates elsewhere is ignored, and so is a request for a new window. */
static gboolean onDecidePolicy (WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data)
{
    (void) view;
    (void) data;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action (
        WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    const char* path = NULL;
    size_t pathSize = 0;
    if (uri != NULL && (pageAddressPath (uri, &path, &pathSize) || strcmp (uri, "about:blank") == 0))
        return FALSE;
    webkit_policy_decision_ignore (decision);
    return TRUE;
}

/** A crashed page would leave the window blank; load it again a few times. */
static void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    Helper* helper = (Helper*) data;
    tellFailure ("page", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
    dropHeldScripts (helper);
    helper->evaluating = FALSE;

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

    Helper helper;
    memset (&helper, 0, sizeof (helper));
    helper.loop = g_main_loop_new (NULL, FALSE);
    helper.channelIn = channelIn;
    helper.received = g_byte_array_new();
    helper.requests = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, g_object_unref);
    helper.heldScripts = g_string_new (NULL);

    g_unix_signal_add (SIGTERM, onQuitSignal, &helper);
    g_unix_signal_add (SIGINT, onQuitSignal, &helper);
    g_unix_signal_add (SIGHUP, onQuitSignal, &helper);

    /* The page's first frame and readiness are reported from a world of its
       own; its events come through a handler of the page's world. */
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* watcher = webkit_user_script_new_for_world (pageWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                  watchWorld, NULL, NULL);
    webkit_user_content_manager_add_script (content, watcher);
    webkit_user_script_unref (watcher);
    g_signal_connect (content, "script-message-received::painted", G_CALLBACK (onPagePainted), &helper);
    g_signal_connect (content, "script-message-received::ready", G_CALLBACK (onPageReady), &helper);
    g_signal_connect (content, "script-message-received::quellor", G_CALLBACK (onPageEvents), &helper);
    webkit_user_content_manager_register_script_message_handler_in_world (content, "painted", watchWorld);
    webkit_user_content_manager_register_script_message_handler_in_world (content, "ready", watchWorld);
    webkit_user_content_manager_register_script_message_handler (content, "quellor");

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, QUELLOR_PAGE_SCHEME, onPageRequest, &helper, NULL);
    helper.view = newPageView (context, content);

    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), &helper);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), &helper);
    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), &helper);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), &helper);

    /* The editor may start this program before it asks for the page. An
       empty page meanwhile has WebKit start its page and network processes,
       which is most of the wait, so the real page then loads into a process
       that is already running. */
    webkit_web_view_load_html (helper.view, "<!doctype html><html style=\"background:#1c1b1d\"></html>",
                               QUELLOR_PAGE_ROOT);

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

    gchar* plugId = g_strdup_printf ("%lu", (unsigned long) gtk_plug_get_id (GTK_PLUG (helper.plug)));
    tellParent (viewPlug, plugId);
    g_free (plugId);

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
        helper.view = NULL;
        for (int i = 0; i < 100 && g_main_context_iteration (NULL, FALSE); ++i)
        {}
    }

    if (helper.paintWait != 0)
        g_source_remove (helper.paintWait);
    g_hash_table_destroy (helper.requests);
    g_byte_array_unref (helper.received);
    g_string_free (helper.heldScripts, TRUE);
    g_object_unref (context);
    g_object_unref (content);
    g_io_channel_unref (input);
    g_main_loop_unref (helper.loop);
    return exitDone;
}
