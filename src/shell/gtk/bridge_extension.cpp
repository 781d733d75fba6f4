// The command bridge's web-process half: a WebKit web-process extension, loaded by WebKit into
// every web process of the shell's context from the folder beside the executable.
//
// Each new document gets, in its main world, the send function of bridge_protocol.h. The
// function is bound to that document when the engine clears the window object for it: the
// document's origin is read then, in a script world of this extension's own (the page cannot
// reach it, so nothing a page redefines in its own world changes what is read), and kept with
// the function. A call sends that origin and the request text to the web view showing the page;
// the program finds the calling window from the web view. So:
// - a page cannot speak for another origin: the origin never comes from its arguments;
// - a frame of another origin has its own function, bound to its own origin, and cannot reach
//   its parent's (the engine keeps cross-origin windows apart);
// - a function kept after its frame navigated elsewhere still speaks for the document it was
//   made for, not for the frame's next document.
//
// Runs on the web process's main thread only. Built without sanitizers: it is loaded into
// WebKit's own process.
#include "shell/gtk/bridge_protocol.h"

#include <cstring>
#include <memory>
#include <string>
#include <webkit/webkit-web-process-extension.h>

namespace {

using namespace nimbrel::gtk::bridge;

// Lives as long as the web process.
struct Extension {
    WebKitWebProcessExtension* extension;
    WebKitScriptWorld* world; // the extension's own script world
    std::uint64_t max_request;
};

// What a document's send function speaks for.
struct Binding {
    const Extension* extension;
    guint64 page_id;
    std::string origin; // as the engine serialises it; "null" for an opaque origin
};

// One call's promise, until its answer comes.
class Pending {
public:
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        g_clear_object(&m_resolve);
        g_clear_object(&m_reject);
    }

    static void capture(JSCValue* resolve, JSCValue* reject, gpointer self) {
        auto* pending = static_cast<Pending*>(self);
        pending->m_resolve = JSC_VALUE(g_object_ref(resolve));
        pending->m_reject = JSC_VALUE(g_object_ref(reject));
    }

    // Settles with the value of `json` (the program's answer or refusal).
    void settle(bool admitted, const char* json) {
        JSCContext* context = jsc_value_get_context(m_resolve);
        JSCValue* value = jsc_value_new_from_json(context, json);
        if (value == nullptr) {
            jsc_context_clear_exception(context);
            fail("the command bridge gave an unreadable answer");
            return;
        }
        call(admitted ? m_resolve : m_reject, value);
    }

    // Fails with a text of the transport's own.
    void fail(const std::string& text) {
        const std::string message = "the command bridge could not be reached: " + text;
        call(m_reject, jsc_value_new_string(jsc_value_get_context(m_reject), message.c_str()));
    }

private:
    static void call(JSCValue* function, JSCValue* value) {
        JSCValue* ignored = jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE);
        g_clear_object(&ignored);
        g_object_unref(value);
    }

    JSCValue* m_resolve = nullptr;
    JSCValue* m_reject = nullptr;
};

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    WebKitUserMessage* answer =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
    if (answer == nullptr) {
        pending->fail(error != nullptr ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (std::strcmp(webkit_user_message_get_name(answer), kAnswerMessage) != 0 ||
        parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerType))) {
        pending->fail("an answer of an unknown shape");
    } else {
        gboolean admitted = FALSE;
        const char* json = nullptr;
        g_variant_get(parameters, "(b&s)", &admitted, &json);
        pending->settle(admitted != FALSE, json);
    }
    g_object_unref(answer);
}

// The send function: one argument, the request text. Answers a promise.
JSCValue* send(GPtrArray* arguments, gpointer data) {
    const auto* binding = static_cast<const Binding*>(data);
    JSCContext* context = jsc_context_get_current();
    auto pending = std::make_unique<Pending>();
    JSCValue* promise = jsc_value_new_promise(context, &Pending::capture, pending.get());

    JSCValue* request = arguments->len == 1 ? JSC_VALUE(arguments->pdata[0]) : nullptr;
    if (request == nullptr || !jsc_value_is_string(request)) {
        pending->fail("expected one request text");
        return promise;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(request);
    if (g_bytes_get_size(bytes) > binding->extension->max_request) {
        g_bytes_unref(bytes);
        pending->fail("the request is larger than the bridge takes");
        return promise;
    }
    WebKitWebPage* page =
        webkit_web_process_extension_get_page(binding->extension->extension, binding->page_id);
    if (page == nullptr) {
        g_bytes_unref(bytes);
        pending->fail("the page is gone");
        return promise;
    }
    GVariant* parameters =
        g_variant_new("(s@ay)", binding->origin.c_str(),
                      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters),
                                         nullptr, on_answer, pending.release());
    return promise;
}

// The document's origin as the engine has it, read in the extension's own world.
std::string document_origin(WebKitFrame* frame, WebKitScriptWorld* world) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* value = jsc_context_get_value(context, "origin");
    std::string origin;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        origin = text;
        g_free(text);
    }
    g_object_unref(value);
    g_object_unref(context);
    return origin;
}

void on_window_object_cleared(WebKitScriptWorld* main_world, WebKitWebPage* page,
                              WebKitFrame* frame, gpointer data) {
    const auto* extension = static_cast<const Extension*>(data);
    auto* binding = new Binding{.extension = extension,
                                .page_id = webkit_web_page_get_id(page),
                                .origin = document_origin(frame, extension->world)};
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, main_world);
    JSCValue* function = jsc_value_new_function_variadic(
        context, kSendFunction, G_CALLBACK(send), binding,
        [](gpointer done) { delete static_cast<Binding*>(done); }, JSC_TYPE_VALUE);
    // Defined, not assigned: no setter a script left on the window's prototypes sees it. Not
    // writable, so a page's assignment does not replace it; configurable, so that a window
    // object the engine keeps for the next document of the same origin gets that document's.
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kSendFunction, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function);
    jsc_context_clear_exception(context);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                       const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    guint32 protocol = 0;
    guint64 max_request = 0;
    if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(kInitialisationType))) {
        g_variant_get(data, kInitialisationType, &protocol, &max_request);
    }
    if (protocol != kProtocol) {
        // Another build's program: its pages get no send function, so no commands.
        g_warning("nimbrel-bridge: the program speaks another bridge protocol; pages get no "
                  "commands");
        return;
    }
    auto* state = new Extension{.extension = extension,
                                .world = webkit_script_world_new_with_name(kScriptWorld),
                                .max_request = max_request};
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), state);
}
