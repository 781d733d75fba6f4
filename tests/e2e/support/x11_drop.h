// Drags data onto a window and drops it there as another program does: the XDND protocol
// (version 5) spoken from an X connection of its own, so that the window's toolkit sees a real
// drag and drop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace nimbrel::test {

struct DropOffer {
    unsigned long window = 0; // the top-level X window dragged over
    int x = 0;                // where, in the window's coordinates
    int y = 0;
    std::string type; // one MIME type, e.g. "text/uri-list"
    std::string data; // what the target reads for it
};

struct DropOutcome {
    bool accepted = false;  // the target's last status before the drop said it takes it
    bool completed = false; // its finish message said it performed the drop
};

class Drag {
public:
    // Opens a connection of its own and enters the window at the offer's point. An error when
    // the display cannot be opened or the window takes no drops.
    static std::expected<Drag, std::string> enter(DropOffer offer);
    Drag(Drag&&) noexcept;
    Drag& operator=(Drag&&) noexcept;
    ~Drag();

    // Answers what the target asked for meanwhile (its data included) and moves over the point
    // again each time the target has answered the last move, as a hand holding a drag never
    // quite keeps still. Call it while waiting for the page, beside the GLib loop's own pumping;
    // it does not block.
    void hold();
    // Drops once the target takes the drag, and waits for the target to finish; `pump` runs
    // while waiting (the GLib loop of an in-process target) and must not block for long. An
    // error when the target does not answer within the tests' patience.
    std::expected<DropOutcome, std::string> drop(const std::function<void()>& pump);

private:
    struct State;
    explicit Drag(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace nimbrel::test
