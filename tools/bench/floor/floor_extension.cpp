// Web-process side of the third round-trip floor: gives every frame `__floorSend(text)`, which
// sends the text with the frame's address (as the engine knows it, not as the page says) to the
// program as a user message and returns a promise of the program's reply. This is the floor of
// a bridge that learns the caller's origin from the engine without going through fetch().
#include <webkit/webkit-web-process-extension.h>

namespace {

struct Pending {
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
};

struct SendData {
    WebKitWebPage* page;
    WebKitFrame* frame;
};

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        const char* text = nullptr;
        g_variant_get_child(params, 1, "&s", &text);
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(pending->resolve), text);
        JSCValue* ignored =
            jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
        g_clear_object(&ignored);
        g_object_unref(value);
    } else {
        JSCValue* ignored =
            jsc_value_function_call(pending->reject, G_TYPE_STRING, "no reply", G_TYPE_NONE);
        g_clear_object(&ignored);
    }
    if (reply) {
        g_object_unref(reply);
    }
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

void executor(JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->resolve = JSC_VALUE(g_object_ref(resolve));
    pending->reject = JSC_VALUE(g_object_ref(reject));
}

JSCValue* floor_send(const char* text, gpointer data) {
    auto* send = static_cast<SendData*>(data);
    auto* pending = new Pending;
    JSCValue* promise = jsc_value_new_promise(jsc_context_get_current(), executor, pending);
    GVariant* params = g_variant_new("(ss)", webkit_frame_get_uri(send->frame), text ? text : "");
    webkit_web_page_send_message_to_view(send->page, webkit_user_message_new("echo", params),
                                         nullptr, on_reply, pending);
    return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* send = new SendData{page, frame};
    JSCValue* function = jsc_value_new_function(
        context, "__floorSend", G_CALLBACK(floor_send), send,
        [](gpointer data) { delete static_cast<SendData*>(data); }, JSC_TYPE_VALUE, 1,
        G_TYPE_STRING);
    jsc_context_set_value(context, "__floorSend", function);
    g_object_unref(function);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
