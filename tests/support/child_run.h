// Runs a piece of a test in a forked child, for code that ends its process on success.
#pragma once

#include <functional>

namespace nimbrel::test {

// The child's exit status (-1 when it did not exit normally). `body` returns the status the
// child ends with when the code under test returns.
int run_in_child(const std::function<int()>& body);

} // namespace nimbrel::test
