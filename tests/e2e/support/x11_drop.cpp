/*
 * Plays the source of an XDND drag against another window. Drag::enter claims the selection and
 * announces the drag, hold keeps it alive, and drop waits for acceptance, sends the drop and waits
 * for the finish message. Both hold and drop read events through State::take, which answers data
 * requests and notes statuses as it goes, so the target gets its data only while one of them runs.
 * One position message is outstanding at a time: the next waits until an XdndStatus has answered
 * the last.
 */
#include "x11_drop.h"

#include "web_test.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <optional>
#include <poll.h>

namespace nimbrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Closing the connection also destroys the drag's source window and gives up the selection, so
// neither needs a cleanup of its own.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

} // namespace

// The source's side of one drag: its connection and window, and where the drag stands.
struct Drag::State {
    DisplayPtr display;
    DropOffer offer;
    Window source = 0;
    Atom type = None;
    Time time = CurrentTime;
    // The drag's point in root window coordinates, as the position message wants it; the offer
    // holds it in the window's own.
    long root_x = 0;
    long root_y = 0;
    bool awaiting_status = false;
    // Follows the latest status, so a target that took the drag can still turn it down before the
    // drop.
    bool accepted = false;
    // Once set, no more positions are sent and the destructor sends no XdndLeave.
    bool dropped = false;

    Atom atom(const char* name) const { return XInternAtom(display.get(), name, False); }

    // Takes at most five values, the room a format 32 message has; the ones left out stay 0. With
    // an empty event mask the X server delivers the message to the client that created the window.
    void send(const char* message, std::initializer_list<long> values) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = offer.window;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        std::ranges::copy(values, event.xclient.data.l);
        XSendEvent(display.get(), offer.window, False, NoEventMask, &event);
        XFlush(display.get());
    }

    // The point is packed with x in the upper 16 bits and y in the lower: (300, 200) becomes 300 *
    // 65536 + 200 = 19661000. This needs a y from 0 to 65535, or its bits would run into x.
    void move() {
        send("XdndPosition", {static_cast<long>(source), 0, (root_x << 16) | root_y,
                              static_cast<long>(time), static_cast<long>(atom("XdndActionCopy"))});
        awaiting_status = true;
    }

    // Handles one event: requests for the data are answered, the target's status is noted.
    // True when `wanted` takes it.
    bool handle(const XEvent& event, Atom wanted) {
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
            return false;
        }
        if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
            // Bit 0 of the second value is the target's yes or no.
            accepted = (event.xclient.data.l[1] & 1) != 0;
            awaiting_status = false;
        }
        // No message has the type None, so passing None as `wanted` drains the whole queue for its
        // side effects.
        return event.type == ClientMessage && event.xclient.message_type == wanted;
    }

    // Reads what has arrived without waiting; the next event of `wanted`, if one came.
    std::optional<XClientMessageEvent> take(Atom wanted) {
        // Stops at the first wanted message and leaves later events queued for the next call.
        while (XPending(display.get()) > 0) {
            XEvent event{};
            XNextEvent(display.get(), &event);
            if (handle(event, wanted)) {
                return event.xclient;
            }
        }
        return std::nullopt;
    }

    // Waits for `done`, pumping meanwhile; false when the tests' patience runs out first.
    bool wait(const std::function<bool()>& done, const std::function<void()>& pump) {
        // `done` is asked before the clock, so a condition that already holds succeeds at once. It
        // has to empty Xlib's queue itself, because poll sees just the bytes still in the socket.
        const auto deadline = Clock::now() + kPatience;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            pollfd readable{.fd = ConnectionNumber(display.get()), .events = POLLIN, .revents = 0};
            // Returns after 5 ms even when the X server is silent, so that `pump` keeps running
            // and an in-process target can answer.
            poll(&readable, 1, 5);
            if (pump) {
                pump();
            }
        }
        return true;
    }

    void answer(const XSelectionRequestEvent& request) const {
        // A requestor that names no property gets the data under the target's own atom, the
        // convention for older clients.
        const Atom property = request.property != None ? request.property : request.target;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // The reply starts as a refusal; a target that is neither the offered type nor TARGETS
        // leaves it so.
        reply.xselection.property = None;
        if (request.target == type) {
            // The data must be in place before the notification goes out, since the requestor
            // reads the property on receiving it.
            XChangeProperty(display.get(), request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offer.data.data()),
                            static_cast<int>(offer.data.size()));
            reply.xselection.property = property;
        } else if (request.target == atom("TARGETS")) {
            // Format 32 data is handed to Xlib as longs, the size of an Atom, and the length 2
            // counts atoms, not bytes.
            const Atom targets[] = {atom("TARGETS"), type};
            XChangeProperty(display.get(), request.requestor, property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(targets), 2);
            reply.xselection.property = property;
        }
        XSendEvent(display.get(), request.requestor, False, NoEventMask, &reply);
        XFlush(display.get());
    }

    // The target's XDND version from its XdndAware property, or nothing when the window does not
    // have exactly one such value.
    std::optional<long> advertised_version() const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display.get(), offer.window, atom("XdndAware"), 0, 1, False, XA_ATOM,
                               &actual, &format, &count, &remaining, &data) != Success ||
            data == nullptr) {
            return std::nullopt;
        }
        std::optional<long> version;
        if (count == 1 && format == 32) {
            version = static_cast<long>(*reinterpret_cast<Atom*>(data));
        }
        XFree(data);
        return version;
    }

    // The selection and the messages carry a server time: the stamp of a property change.
    bool stamp_time() {
        // Property events must be selected before the change, or its notification would not
        // arrive. What is written does not matter, just the time the server puts on it.
        XSelectInput(display.get(), source, PropertyChangeMask);
        XChangeProperty(display.get(), source, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("drag"), 4);
        XFlush(display.get());
        std::optional<Time> stamp;
        wait(
            [&] {
                XEvent event{};
                while (!stamp &&
                       XCheckTypedWindowEvent(display.get(), source, PropertyNotify, &event)) {
                    stamp = event.xproperty.time;
                }
                return stamp.has_value();
            },
            {});
        time = stamp.value_or(CurrentTime);
        return stamp.has_value();
    }
};

// The steps build on each other: the time stamp is needed to own the selection, and the selection
// is owned before XdndEnter because the target may ask for data from then on. On an early error no
// Drag exists yet, so no XdndLeave is sent.
std::expected<Drag, std::string> Drag::enter(DropOffer offer) {
    auto state = std::make_unique<State>();
    state->display.reset(XOpenDisplay(nullptr));
    if (!state->display) {
        return std::unexpected("cannot open the display");
    }
    state->offer = std::move(offer);
    Display* display = state->display.get();
    const auto version = state->advertised_version();
    if (!version) {
        return std::unexpected("the window takes no drops");
    }
    const Window root = DefaultRootWindow(display);
    state->source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    state->type = state->atom(state->offer.type.c_str());
    if (!state->stamp_time()) {
        return std::unexpected("no time stamp from the X server");
    }
    XSetSelectionOwner(display, state->atom("XdndSelection"), state->source, state->time);
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, state->offer.window, root, state->offer.x, state->offer.y,
                          &root_x, &root_y, &child);
    state->root_x = root_x;
    state->root_y = root_y;
    // The version sits in the top byte, capped at 5: a target that advertises 4 gets 4 << 24. Bit
    // 0 stays clear, which says that the types are all listed in the message itself.
    state->send("XdndEnter", {static_cast<long>(state->source), std::min(*version, 5L) << 24,
                              static_cast<long>(state->type), 0, 0});
    state->move();
    return Drag(std::move(state));
}

Drag::Drag(std::unique_ptr<State> state) : m_state(std::move(state)) {
}

// Defaulted here, not in the header, because unique_ptr needs the complete State to destroy one.
Drag::Drag(Drag&&) noexcept = default;
Drag& Drag::operator=(Drag&&) noexcept = default;

Drag::~Drag() {
    // A moved-from Drag has no state and sends nothing.
    if (m_state && !m_state->dropped) {
        m_state->send("XdndLeave", {static_cast<long>(m_state->source), 0, 0, 0, 0});
    }
}

void Drag::hold() {
    // Reading first lets a status that has just arrived free the next move within the same call.
    m_state->take(None);
    if (!m_state->awaiting_status && !m_state->dropped) {
        m_state->move();
    }
}

std::expected<DropOutcome, std::string> Drag::drop(const std::function<void()>& pump) {
    State& state = *m_state;
    // The drop follows the target's answer to the last move, once that answer takes it.
    if (!state.wait(
            [&] {
                state.take(None);
                if (state.awaiting_status) {
                    return false;
                }
                // A refusal is answered with a new position, which asks again: status no, move,
                // status yes, then the drop.
                if (!state.accepted) {
                    state.move();
                }
                return state.accepted;
            },
            pump)) {
        return std::unexpected("the target never took the drag");
    }
    state.send("XdndDrop",
               {static_cast<long>(state.source), 0, static_cast<long>(state.time), 0, 0});
    state.dropped = true;
    std::optional<XClientMessageEvent> finished;
    if (!state.wait(
            [&] {
                // The target's requests for the data, which come between the drop and this
                // message, are answered inside take.
                finished = state.take(state.atom("XdndFinished"));
                return finished.has_value();
            },
            pump)) {
        return std::unexpected("the target never finished the drop");
    }
    return DropOutcome{.accepted = state.accepted, .completed = (finished->data.l[1] & 1) != 0};
}

} // namespace nimbrel::test
