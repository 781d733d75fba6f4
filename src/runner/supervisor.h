// The supervisor thread's body: the startup update step, the runner start, then the periodic
// update checks. Never returns.
#pragma once

namespace nimbrel {

class App;

void supervisor_main(App& app);

} // namespace nimbrel
