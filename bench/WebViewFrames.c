/*  quellor-webview-frames: what the built page costs in the system web view
    the editor uses, made as the view helper makes it (editor/webview/PageView.h).

    Loads the page from a file, with no native side, so its demo programme
    moves the meters the way a live feed does. Prints when the page first
    painted, how far apart its frames came while the meters moved, and how
    much processor time the page's process used per second of that.

    Usage: quellor-webview-frames <page.html> [seconds]   (default 5 seconds)
    Needs a display; bench/webview-frames.sh gives it one.
*/

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "editor/webview/PageView.h"

/* Records every frame the page draws and its first paint, from the very
   start of the document, before any of the page's own script runs. */
static const char* recorder =
    "(() => {"
    "  const frames = []; let first = null, from = 0;"
    "  const tick = (t) => { frames.push(t); requestAnimationFrame(tick); };"
    "  requestAnimationFrame(tick);"
    "  new PerformanceObserver((list) => {"
    "    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') first = e.startTime;"
    "  }).observe({ type: 'paint', buffered: true });"
    "  window.__framesFrom = () => { from = frames.length; };"
    "  window.__framesReport = () => {"
    "    const t = frames.slice(from), gaps = [];"
    "    for (let i = 1; i < t.length; i++) gaps.push(t[i] - t[i - 1]);"
    "    gaps.sort((a, b) => a - b);"
    "    const mean = gaps.reduce((s, g) => s + g, 0) / Math.max(1, gaps.length);"
    "    const p95 = gaps.length ? gaps[Math.floor(gaps.length * 0.95)] : 0;"
    "    return (first === null ? 'none' : first.toFixed(0)) + ' ' + gaps.length + ' ' + mean.toFixed(1) + ' ' + p95.toFixed(1);"
    "  };"
    "})();";

typedef struct
{
    WebKitWebView* view;
    GMainLoop* loop;
    unsigned seconds;
    long cpuAtStart; /* clock ticks of the page's process when measuring began */
    int status;
} Bench;

/** Processor time, in clock ticks, of this program's WebKit page processes. */
static long pageProcessTicks (void)
{
    DIR* proc = opendir ("/proc");
    if (proc == NULL)
        return -1;

    long total = 0;
    struct dirent* entry;
    while ((entry = readdir (proc)) != NULL)
    {
        if (! isdigit ((unsigned char) entry->d_name[0]))
            continue;
        char path[300];
        snprintf (path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = fopen (path, "r");
        if (file == NULL)
            continue;
        char line[1024];
        const size_t length = fread (line, 1, sizeof line - 1, file);
        fclose (file);
        line[length] = '\0';

        /* pid (comm) state ppid ... utime stime are fields 14 and 15; the
           name may hold spaces, so the fields are counted after its ')'. */
        const char* open = strchr (line, '(');
        const char* close = strrchr (line, ')');
        if (open == NULL || close == NULL || strncmp (open + 1, "WebKitWebProces", 15) != 0)
            continue;
        int parent = 0;
        unsigned long user = 0, system = 0;
        if (sscanf (close + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &parent, &user, &system) == 3
            && parent == (int) getpid())
            total += (long) (user + system);
    }
    closedir (proc);
    return total;
}

static void onReport (GObject* source, GAsyncResult* result, gpointer data)
{
    Bench* bench = (Bench*) data;
    const long ticks = pageProcessTicks() - bench->cpuAtStart;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    if (value == NULL)
    {
        fprintf (stderr, "webview-frames: the page gave no report: %s\n", error != NULL ? error->message : "");
        g_clear_error (&error);
        bench->status = 1;
    }
    else
    {
        char* text = jsc_value_to_string (value);
        char first[32] = "none";
        int frames = 0;
        double mean = 0, p95 = 0;
        if (sscanf (text, "%31s %d %lf %lf", first, &frames, &mean, &p95) == 4)
        {
            printf ("first paint: %s ms after the navigation started\n", first);
            printf ("frames while the meters moved: %d in %u s, %.1f ms apart on average, %.1f ms at the 95th percentile\n",
                    frames, bench->seconds, mean, p95);
            printf ("page process: %.2f s of processor time per second\n",
                    (double) ticks / (double) sysconf (_SC_CLK_TCK) / bench->seconds);
        }
        else
        {
            fprintf (stderr, "webview-frames: unexpected report \"%s\"\n", text);
            bench->status = 1;
        }
        g_free (text);
        g_object_unref (value);
    }
    g_main_loop_quit (bench->loop);
}

static gboolean onMeasured (gpointer data)
{
    Bench* bench = (Bench*) data;
    webkit_web_view_evaluate_javascript (bench->view, "__framesReport()", -1, NULL, NULL, NULL, onReport, bench);
    return G_SOURCE_REMOVE;
}

static gboolean onWarmedUp (gpointer data)
{
    Bench* bench = (Bench*) data;
    webkit_web_view_evaluate_javascript (bench->view, "__framesFrom()", -1, NULL, NULL, NULL, NULL, NULL);
    bench->cpuAtStart = pageProcessTicks();
    g_timeout_add_seconds (bench->seconds, onMeasured, bench);
    return G_SOURCE_REMOVE;
}

static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void) view;
    /* A second for the first frames and the demo programme to get going. */
    if (event == WEBKIT_LOAD_FINISHED)
        g_timeout_add_seconds (1, onWarmedUp, data);
}

static gboolean onLoadFailed (WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    (void) view;
    (void) event;
    Bench* bench = (Bench*) data;
    fprintf (stderr, "webview-frames: cannot load %s: %s\n", uri, error != NULL ? error->message : "");
    bench->status = 1;
    g_main_loop_quit (bench->loop);
    return TRUE;
}

int main (int argc, char** argv)
{
    Bench bench = { NULL, NULL, 5, 0, 0 };
    if (argc < 2 || argc > 3 || (argc == 3 && (bench.seconds = (unsigned) strtoul (argv[2], NULL, 10)) == 0))
    {
        fprintf (stderr, "usage: quellor-webview-frames <page.html> [seconds]\n");
        return 2;
    }
    char* absolute = realpath (argv[1], NULL);
    if (absolute == NULL)
    {
        fprintf (stderr, "webview-frames: no such page: %s\n", argv[1]);
        return 2;
    }

    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
    {
        fprintf (stderr, "webview-frames: cannot open the display\n");
        return 3;
    }

    /* The view as the helper makes it. */
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new (recorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    bench.view = newPageView (context, content);

    bench.loop = g_main_loop_new (NULL, FALSE);
    g_signal_connect (bench.view, "load-changed", G_CALLBACK (onLoadChanged), &bench);
    g_signal_connect (bench.view, "load-failed", G_CALLBACK (onLoadFailed), &bench);

    /* The editor's own size. */
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 1344, 672);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (bench.view));
    gtk_widget_show_all (window);

    gchar* uri = g_filename_to_uri (absolute, NULL, NULL);
    webkit_web_view_load_uri (bench.view, uri);
    g_main_loop_run (bench.loop);

    g_free (uri);
    free (absolute);
    gtk_widget_destroy (window);
    g_object_unref (context);
    g_object_unref (content);
    g_main_loop_unref (bench.loop);
    return bench.status;
}
