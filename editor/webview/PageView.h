/*  The web view the editor's page is shown in, made one way for the view
    helper and for the benchmark that measures the page there.
*/

#ifndef QUELLOR_PAGE_VIEW_H
#define QUELLOR_PAGE_VIEW_H

#include <webkit2/webkit2.h>

/** A view with its own ephemeral context (no cookies, cache or storage
    written anywhere), drawing in software (the same picture on every machine,
    Xvfb included) on the page's own dark surface, so loading never flashes
    white. The caller owns the context and the content manager. */
static inline WebKitWebView* newPageView (WebKitWebContext* context, WebKitUserContentManager* content)
{
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                         "user-content-manager", content, "settings", settings, NULL));
    g_object_unref (settings);

    GdkRGBA background = { 0x1c / 255.0, 0x1b / 255.0, 0x1d / 255.0, 1.0 };
    webkit_web_view_set_background_color (view, &background);
    return view;
}

#endif
