// Opening the display at start, with room for an X server that is resetting.
#pragma once

namespace nimbrel::gtk {

// Initialises GTK and opens the default display. An X server resets itself when its last client
// leaves (an Xvfb on a headless node, or the instant the previous version of this program ended
// during an update), and a connection that arrives during the reset is accepted and then closed
// unanswered. So a failed first attempt is retried for a few seconds before giving up. False
// when no display could be opened.
bool open_display();

} // namespace nimbrel::gtk
