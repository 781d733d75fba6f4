// The program's half of the command bridge: calls arrive as user messages from the web-process
// extension (bridge_extension.cpp) and are answered the same way.
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/gtk_shell.h"

#include <cstring>
#include <memory>
#include <utility>

namespace nimbrel::gtk {
namespace {

void send_answer(WebKitUserMessage* call, bool admitted, const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    webkit_user_message_send_reply(
        call, webkit_user_message_new(bridge::kAnswerMessage,
                                      g_variant_new(bridge::kAnswerType, admitted, text.c_str())));
}

// The one answer a call gets. Settling may be asked for from any thread; it happens on the
// event-loop thread.
class Answer {
public:
    explicit Answer(WebKitUserMessage* call)
        : m_call(GObjectPtr<WebKitUserMessage>::retain(call)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    // A call that every holder dropped unanswered still gets an answer, on the event-loop
    // thread, so the page's promise does not wait for ever.
    ~Answer() {
        if (m_settled) {
            return;
        }
        g_main_context_invoke(
            nullptr,
            [](gpointer call) -> gboolean {
                send_answer(static_cast<WebKitUserMessage*>(call), false,
                            "the command gave no answer");
                g_object_unref(call);
                return G_SOURCE_REMOVE;
            },
            m_call.release());
    }

    void settle(bool admitted, const nlohmann::json& value) {
        if (!std::exchange(m_settled, true)) {
            send_answer(m_call.get(), admitted, value);
        }
    }

private:
    GObjectPtr<WebKitUserMessage> m_call;
    bool m_settled = false;
};

} // namespace

gboolean GtkShell::receive_call(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    if (std::strcmp(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) {
        return FALSE;
    }
    auto* shell = static_cast<GtkShell*>(self);
    auto answer = std::make_shared<Answer>(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kCallType))) {
        answer->settle(false, "invalid command request: a message of an unknown shape");
        return TRUE;
    }
    // Who is calling is taken from the engine alone: the web view the message came from, and
    // the calling document's origin as the extension read it in its own script world, with
    // the extension's name for that document.
    const char* origin = nullptr;
    const char* document = nullptr;
    g_variant_get_child(parameters, 0, "&s", &origin);
    g_variant_get_child(parameters, 1, "&s", &document);
    GVariant* request = g_variant_get_child_value(parameters, 2);
    gsize size = 0;
    const auto* body = static_cast<const char*>(g_variant_get_fixed_array(request, &size, 1));
    const std::string body_text = size <= bridge::kMaxRequestBytes && body != nullptr
                                      ? std::string(body, size)
                                      : std::string();
    g_variant_unref(request);
    WebWindow* window = shell->find(view);
    const std::string caller_window = window != nullptr ? window->label() : "";

    CommandCall call;
    call.resolve = [shell, answer](nlohmann::json value) {
        shell->on_loop([answer, value = std::move(value)] { answer->settle(true, value); });
    };
    call.reject = [shell, answer](std::string error) {
        shell->on_loop([answer, error = std::move(error)] { answer->settle(false, error); });
    };
    shell->m_bridge.handle({.window = caller_window, .origin = origin, .document = document},
                           body_text, std::move(call));
    return TRUE;
}

} // namespace nimbrel::gtk
