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
// Each document has an identifier of the extension's, sent with its calls; the program hands
// the document's events back under it, and they reach that document's receiver (the page
// interface's, kept weakly) while it is its frame's current document, and no other.
//
// Runs on the web process's main thread only. Built without sanitizers: it is loaded into
// WebKit's own process.
#include "shell/gtk/bridge_protocol.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <webkit/webkit-web-process-extension.h>

namespace {

using namespace nimbrel::gtk::bridge;

struct Binding;

// Lives as long as the web process.
struct Extension {
    WebKitWebProcessExtension* extension;
    WebKitScriptWorld* world; // the extension's own script world
    std::uint64_t max_request;
    // Begins every document identifier of this process: random, so that no two processes
    // (a web view's next one, after a process swap) name two documents alike.
    std::string process_tag;
    std::uint64_t next_document = 1;
    // Every document whose send function is alive, by identifier.
    std::map<std::string, Binding*, std::less<>> documents;
    // Each frame's current document, by the frame's identifier.
    std::map<guint64, std::string> current;
};

// What a document's send function speaks for.
struct Binding {
    Binding(Extension* owner, guint64 page, guint64 frame, std::string document_origin)
        : extension(owner), page_id(page), frame_id(frame), origin(std::move(document_origin)),
          document(owner->process_tag + "-" + std::to_string(owner->next_document++)) {
        extension->documents.emplace(document, this);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() {
        extension->documents.erase(document);
        if (const auto found = extension->current.find(frame_id);
            found != extension->current.end() && found->second == document) {
            extension->current.erase(found);
        }
        g_clear_object(&receiver);
    }

    Extension* extension;
    guint64 page_id;
    guint64 frame_id;
    std::string origin; // as the engine serialises it; "null" for an opaque origin
    std::string document;
    JSCWeakValue* receiver = nullptr; // the interface's, for events; never keeps it alive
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

// The send function: one argument, the request text. Answers a promise. Given the document's
// event receiver instead, keeps the first one.
JSCValue* send(GPtrArray* arguments, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    JSCContext* context = jsc_context_get_current();
    if (arguments->len == 1 && jsc_value_is_function(JSC_VALUE(arguments->pdata[0]))) {
        if (binding->receiver == nullptr) {
            binding->receiver = jsc_weak_value_new(JSC_VALUE(arguments->pdata[0]));
        }
        return jsc_value_new_undefined(context);
    }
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
        g_variant_new("(ss@ay)", binding->origin.c_str(), binding->document.c_str(),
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
    auto* extension = static_cast<Extension*>(data);
    auto* binding = new Binding(extension, webkit_web_page_get_id(page), webkit_frame_get_id(frame),
                                document_origin(frame, extension->world));
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, main_world);
    // A window object the engine keeps for the next document (the first document of a frame,
    // about:blank, followed by one of its origin) keeps its interface too, with the send
    // function and event receiver it took: that document stays the frame's current one.
    JSCValue* window = jsc_context_get_global_object(context);
    if (!jsc_value_object_has_property(window, "nimbrel") ||
        !extension->current.contains(binding->frame_id)) {
        extension->current[binding->frame_id] = binding->document;
    }
    g_object_unref(window);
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

// An event for one document (kEventMessage): handed to its receiver while it is its frame's
// current document in this page.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), kEventMessage) != 0) {
        return FALSE;
    }
    const auto* extension = static_cast<const Extension*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEventType))) {
        return TRUE;
    }
    const char* document = nullptr;
    const char* event = nullptr;
    const char* payload = nullptr;
    const char* handlers = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &document, &event, &payload, &handlers);
    const auto found = extension->documents.find(std::string_view(document));
    if (found == extension->documents.end()) {
        return TRUE; // gone
    }
    const Binding* binding = found->second;
    const auto current = extension->current.find(binding->frame_id);
    if (binding->page_id != webkit_web_page_get_id(page) || binding->receiver == nullptr ||
        current == extension->current.end() || current->second != binding->document) {
        return TRUE;
    }
    JSCValue* receiver = jsc_weak_value_get_value(binding->receiver);
    if (receiver == nullptr) {
        return TRUE;
    }
    JSCValue* ignored = jsc_value_function_call(receiver, G_TYPE_STRING, event, G_TYPE_STRING,
                                                payload, G_TYPE_STRING, handlers, G_TYPE_NONE);
    jsc_context_clear_exception(jsc_value_get_context(receiver));
    g_clear_object(&ignored);
    g_object_unref(receiver);
    return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer data) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), data);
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
    char tag[33];
    std::snprintf(tag, sizeof tag, "%08x%08x%08x%08x", g_random_int(), g_random_int(),
                  g_random_int(), g_random_int());
    auto* state = new Extension{.extension = extension,
                                .world = webkit_script_world_new_with_name(kScriptWorld),
                                .max_request = max_request,
                                .process_tag = tag,
                                .documents = {},
                                .current = {}};
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), state);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), state);
}
