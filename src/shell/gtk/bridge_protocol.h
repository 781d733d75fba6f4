// What the two halves of the command bridge agree on: the program (UI process) and its
// web-process extension, which WebKit loads into every web process of the shell's context.
//
// A call travels as a user message from the web page's process to the web view that shows the
// page: the extension adds the calling document's origin as the engine has it, WebKit tells the
// program which web view it came from. Nothing in the message is the page's own word but the
// request text.
#pragma once

#include <cstdint>

namespace nimbrel::gtk::bridge {

// The extension's folder beside the executable, and its file there.
inline constexpr char kExtensionsFolder[] = "web-extensions";
inline constexpr char kExtensionFile[] = "nimbrel-bridge.so";

// Raised whenever the messages below change shape: an extension of another build installs
// nothing (pages then get no commands) rather than speaking a language the program misreads.
inline constexpr std::uint32_t kProtocol = 2;

// The initialisation data the program hands the extension: (protocol, largest request in bytes).
inline constexpr char kInitialisationType[] = "(ut)";

// The function the extension gives the main world of every frame, which the page interface
// (interface.js) takes before any of the page's own scripts run. It takes the request text and
// answers a promise that settles with the answer's value, or fails with the refusal's. Given a
// function instead (the interface does so once, first), it keeps it, weakly, as the document's
// receiver of events: called with (event name, payload as JSON text, handler numbers as JSON
// text).
inline constexpr char kSendFunction[] = "__nimbrelPost";

// The extension's own script world, where it reads each document's origin; pages cannot reach
// it, so nothing a page redefines changes what is read there.
inline constexpr char kScriptWorld[] = "nimbrel-bridge";

// A call: (origin of the calling document, the document's identifier, request text as UTF-8
// bytes). The identifier is the extension's name for the document, unique among every web
// process's documents: the program keeps the document's event handlers by it.
inline constexpr char kCallMessage[] = "nimbrel-bridge-call";
inline constexpr char kCallType[] = "(ssay)";
// Its answer: (admitted and answered, the answer or the refusal as JSON text).
inline constexpr char kAnswerMessage[] = "nimbrel-bridge-answer";
inline constexpr char kAnswerType[] = "(bs)";

// An event for one document, from the program to the page that shows it: (the document's
// identifier, event name, payload as JSON text, the document's handler numbers as JSON text).
// The extension hands it to that document's receiver while the document is its frame's current
// one, and to no other document.
inline constexpr char kEventMessage[] = "nimbrel-bridge-event";
inline constexpr char kEventType[] = "(ssss)";

// A page's command request is small; anything larger is refused before it leaves the page.
inline constexpr std::uint64_t kMaxRequestBytes = 16 * 1024 * 1024;

} // namespace nimbrel::gtk::bridge
